// The page calls the conductor at the origin fixed in its build; in page tests
// the browser context hands those calls to a fake conductor on 127.0.0.1.
import type { BrowserContext } from '@playwright/test';
import { rurevaravOrigin } from '../../src/lib/api/build-settings';
import type { FakeConductor } from './fake-conductor';

export async function routeConductor(context: BrowserContext, conductor: FakeConductor): Promise<void> {
  await context.route(`${rurevaravOrigin}/**`, async (route) => {
    const url = new URL(route.request().url());
    try {
      const response = await route.fetch({ url: conductor.url + url.pathname + url.search, maxRedirects: 0, timeout: 60_000 });
      await route.fulfill({ response });
    } catch {
      // The page gave up (a time-out) or the test ended while the conductor held the call.
      await route.abort().catch(() => {});
    }
  });
}
