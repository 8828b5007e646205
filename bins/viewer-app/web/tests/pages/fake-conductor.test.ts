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

  test('pattern routes match one segment per name; an exact route wins, and a later pattern over an earlier one', async () => {
    conductor.route('GET', '/api/v1/orgs/:org/roles/:role', (req) => ({ body: { first: req.params } }));
    conductor.route('GET', '/api/v1/orgs/:org/roles/:role', (req) => ({ body: { again: req.params } }));
    conductor.route('GET', '/api/v1/orgs/o1/:thing/special', (req) => ({ body: { later: req.params } }));
    conductor.route('GET', '/api/v1/orgs/o1/roles/fixed', { body: { exact: true } });
    const answers = async (paths: string[]) =>
      Promise.all(
        paths.map(async (path) => {
          const res = await fetch(conductor.url + path);
          return { status: res.status, body: await res.json() };
        })
      );
    const found = await answers(['/api/v1/orgs/o1/roles/r9', '/api/v1/orgs/o1/roles/fixed', '/api/v1/orgs/o1/roles/special']);
    expect(found).toEqual([
      { status: 200, body: { again: { org: 'o1', role: 'r9' } } },
      { status: 200, body: { exact: true } },
      { status: 200, body: { later: { thing: 'roles' } } }
    ]);
    const missing = await answers(['/api/v1/orgs/o1/roles', '/api/v1/orgs/o1/roles/r9/more', '/api/v1/orgs//roles/r9']);
    expect(missing.map((a) => a.status)).toEqual([404, 404, 404]);
  });
});
