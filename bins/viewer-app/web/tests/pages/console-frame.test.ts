// The organisation console's routes in the built app: each one sits in the
// application frame with its title.
import { each, expect, test } from './fixtures';
import type { AccountUser } from './conductor-accounts';
import { ConductorConsole } from './conductor-console';
import { accountPages } from './account-pages';

const app = accountPages();
let ada: AccountUser;

const EVERY_CONSOLE_KEY = ['org.manage', 'users.manage', 'groups.manage', 'roles.manage', 'policies.manage', 'deployments.manage', 'devices.manage', 'audit.view'];

test.beforeEach(() => {
  ada = app.accounts.addUser({ email: 'ada@example.com' });
  const org = app.accounts.addOrg('Acme', { [ada.id]: EVERY_CONSOLE_KEY });
  new ConductorConsole(app.conductor, app.accounts, org);
});

each([
  { path: '/app/admin/settings', title: 'Org settings', subtitle: 'Acme' },
  { path: '/app/admin/devices', title: 'All devices', subtitle: 'Acme' },
  { path: '/app/admin/users', title: 'Users', subtitle: 'Acme' },
  { path: '/app/admin/groups', title: 'Groups', subtitle: 'Acme' },
  { path: '/app/admin/roles', title: 'Roles', subtitle: 'Acme' },
  { path: '/app/admin/policies', title: 'Policies', subtitle: 'Acme' },
  { path: '/app/admin/deployments', title: 'Deployment', subtitle: 'Acme' },
  // The audit log spans organisations and says so instead.
  { path: '/app/admin/audit', title: 'Audit log', subtitle: /^Unified timeline of session and authentication events/ }
])('$path shows the frame with the sidebar, its title and subtitle', async ({ path, title, subtitle }) => {
  const { page, goto } = await app.open({ signedInAs: ada });
  await goto(path);
  await expect(page.locator('main h1')).toHaveText(title);
  await expect(page.getByTestId('sidebar')).toBeVisible();
  await expect(page.locator('main header p')).toHaveText(subtitle);
  // The way back is there.
  await expect(page.getByTestId('sidebar').locator('a[href="/app/devices"]')).toBeVisible();
});
