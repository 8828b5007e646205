// The fake conductor answers a page on another origin: preflights for
// authorised JSON calls, scripted routes, and 404 {error} for the rest.
import { expect, test } from './fixtures';
import type { Browser } from '@playwright/test';
import { openHarness } from './browser';
import { startFakeConductor, type FakeConductor } from './fake-conductor';

let browser: Browser;
let conductor: FakeConductor;
test.beforeAll(async ({ browser: shared }) => {
  browser = shared;
  conductor = await startFakeConductor();
});
test.afterAll(async () => {
  await conductor?.close();
});

test.describe('fake conductor', () => {
  test('a signed-in JSON call from the page passes its preflight and reaches the scripted route', async () => {
    conductor.route('POST', '/api/v1/orgs', (req) => ({ status: 201, body: { id: 'org-1', name: (req.body as any).name } }));
    const { page, context } = await openHarness(browser);
    const out = await page.evaluate(async (base) => {
      const call = async (path: string, init: RequestInit) => {
        const res = await fetch(base + path, init);
        return { status: res.status, body: await res.json() };
      };
      const headers = { authorization: 'Bearer tok', 'content-type': 'application/json' };
      return {
        created: await call('/api/v1/orgs', { method: 'POST', headers, body: JSON.stringify({ name: 'Acme' }) }),
        unknown: await call('/api/v1/nothing', { headers })
      };
    }, conductor.url);
    expect(out.created).toEqual({ status: 201, body: { id: 'org-1', name: 'Acme' } });
    expect(out.unknown).toEqual({ status: 404, body: { error: 'not found' } });
    const post = conductor.requests.find((r) => r.method === 'POST');
    expect(post?.headers.authorization).toBe('Bearer tok');
    expect(post?.body).toEqual({ name: 'Acme' });
    await context.close();
  });
});
