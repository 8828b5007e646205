// A few page tests on WebKitGTK itself, the engine of the application window,
// to catch what Chromium forgives. The page runs as in an ordinary browser
// here (no bridge); the bridge in the real window has the shell's tests.
import { test as base } from '@playwright/test';
import { WebKitSession } from './webdriver';

const test = base.extend<object, { webkit: WebKitSession }>({
  webkit: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      const session = await WebKitSession.start();
      await use(session);
      await session.close();
    },
    { scope: 'worker' }
  ]
});

const app = () => process.env.KR_APP_URL!;

test('"/" signed out starts the app and lands on the sign-in form', async ({ webkit }) => {
  await webkit.goto(`${app()}/`);
  await webkit.waitFor('return location.pathname', '/app/auth');
  await webkit.waitFor('return document.querySelector("#email") !== null', true);
  await webkit.waitFor('return document.documentElement.lang', 'en');
});

test('an unknown path shows the 404 page', async ({ webkit }) => {
  await webkit.goto(`${app()}/app/nowhere`);
  await webkit.waitFor('return document.querySelector("h1")?.textContent ?? null', '404');
});
