import { describe, expect, test, vi } from 'vitest';
import { createUnauthorizedReaction } from './unauthorized';

function setup(path = '/app/devices') {
  let release: () => void = () => {};
  const deps = {
    invalidate: vi.fn(() => new Promise<void>((r) => (release = r))),
    navigate: vi.fn(async () => {}),
    currentPath: () => path
  };
  return { react: createUnauthorizedReaction(deps), deps, release: () => release() };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('unauthorised reaction', () => {
  test.each([
    { reason: 'token expired', url: '/app/auth?reason=token%20expired' },
    // Without a reason the sign-in page must still say that the session ended.
    { reason: null, url: '/app/auth?reason=unauthorized' },
    { reason: '', url: '/app/auth?reason=unauthorized' },
    { reason: 'a&b=c', url: '/app/auth?reason=a%26b%3Dc' }
  ])('reason $reason goes to $url', async ({ reason, url }) => {
    const { react, deps, release } = setup();
    react(reason);
    release();
    await settle();
    expect(deps.invalidate).toHaveBeenCalledTimes(1);
    expect(deps.navigate).toHaveBeenCalledWith(url);
  });

  test('runs once at a time, and again after it finished', async () => {
    const { react, deps, release } = setup();
    react('a');
    react('b');
    release();
    await settle();
    expect(deps.invalidate).toHaveBeenCalledTimes(1);
    react('c');
    release();
    await settle();
    expect(deps.navigate).toHaveBeenLastCalledWith('/app/auth?reason=c');
  });

  test('does nothing while the sign-in page shows', async () => {
    const { react, deps } = setup('/app/auth');
    react('token expired');
    await settle();
    expect(deps.invalidate).not.toHaveBeenCalled();
  });
});
