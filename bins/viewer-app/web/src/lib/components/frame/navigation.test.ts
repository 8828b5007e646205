import { describe, expect, test } from 'vitest';
import { navSections, sessionsBadge, transfersBadge } from './navigation';

const headings = (keys: string[]) => navSections((k) => keys.includes(k)).map((s) => s.headingKey);

describe('navigation by permission', () => {
  test.each([
    { keys: [], shown: ['nav.home'] },
    { keys: ['org.manage'], shown: ['nav.home', 'nav.organization'] },
    { keys: ['users.manage'], shown: ['nav.home', 'nav.users_section'] },
    { keys: ['policies.manage'], shown: ['nav.home', 'nav.deployment_section'] },
    { keys: ['deployments.manage'], shown: ['nav.home', 'nav.deployment_section'] },
    { keys: ['audit.view', 'groups.manage'], shown: ['nav.home', 'nav.admin_section'] }
  ])('$keys', ({ keys, shown }) => {
    expect(headings(keys)).toEqual(shown);
  });

  test('the deployment section keeps both entries for either key', () => {
    const [, deployment] = navSections((k) => k === 'policies.manage');
    expect(deployment.entries.map((e) => e.href)).toEqual(['/app/admin/deployments', '/app/admin/policies']);
  });
});

describe('count badges', () => {
  test('sessions count tabs that ever connected', () => {
    expect(sessionsBadge([{ everConnected: true }, { everConnected: false }, { everConnected: true }])).toEqual({ count: 2, warn: false });
  });

  test.each([
    { states: ['running', 'starting', 'done', 'failed', 'cancelled'], badge: { count: 2, warn: false } },
    { states: ['paused', 'running', 'done'], badge: { count: 2, warn: true } },
    { states: ['done'], badge: { count: 0, warn: false } }
  ])('transfers $states', ({ states, badge }) => {
    expect(transfersBadge(states.map((state) => ({ state })))).toEqual(badge);
  });
});
