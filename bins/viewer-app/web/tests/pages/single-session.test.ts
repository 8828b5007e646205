// The single-session route in the built app, signed in, on the fake core.
import { expect, test } from './fixtures';
import type { Browser } from '@playwright/test';
import { accountPages } from './account-pages';

const pages = accountPages();

test('an unknown session id fills the window without the frame and shows no error', async () => {
  const ada = pages.accounts.addUser({ email: 'ada@example.com', display_name: 'Ada' });
  const { page, goto } = await pages.open({ signedInAs: ada });
  await goto('/app/sessions/no-such-session');
  const view = page.getByTestId('single-session');
  await view.waitFor();
  const viewport = page.viewportSize()!;
  await expect.poll(async () => ((box) => [box?.width, box?.height])(await view.boundingBox())).toEqual([viewport.width, viewport.height]);
  await expect(page.getByTestId('session-canvas')).toHaveCount(1);
  await expect(page.getByRole('navigation')).toHaveCount(0);
  // No text at all: neither an error nor the sessions page's "no sessions" notice.
  await expect(view).toHaveText('');
});
