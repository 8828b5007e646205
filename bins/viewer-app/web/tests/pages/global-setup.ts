// Serves the built app and the built page harness for the whole run, after
// checking that both are newer than every source they are built from: a stale
// build would test yesterday's page.
import path from 'node:path';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { startStaticServer } from './static-server';

const web = path.resolve(import.meta.dirname, '../..');
/** This build tree's output, as scripts/web-test builds it (KR_WEB_OUT). */
export const PAGE_BUILD = path.resolve(web, process.env.KR_WEB_OUT ?? '.out/page-tests');

const SOURCES = ['src', 'static', 'tests/harness', 'svelte.config.js', 'vite.config.ts', 'vite.harness.config.ts', 'package-lock.json'];

/** The newest file under the given paths, with its time. */
function newest(paths: string[]): { file: string; mtime: number } {
  let best = { file: '', mtime: 0 };
  const visit = (p: string) => {
    const stat = statSync(p);
    if (stat.isDirectory()) for (const name of readdirSync(p)) visit(path.join(p, name));
    else if (stat.mtimeMs > best.mtime) best = { file: p, mtime: stat.mtimeMs };
  };
  for (const p of paths) if (existsSync(p)) visit(p);
  return best;
}

function checkFresh(output: string, stampFile: string): void {
  const stamp = path.join(output, stampFile);
  const hint = `build it with: KR_WEB_OUT=${path.relative(web, PAGE_BUILD)} npm run build && npm run build:harness (scripts/web-test does)`;
  if (!existsSync(stamp)) throw new Error(`no built output in ${output}; ${hint}`);
  const source = newest(SOURCES.map((s) => path.join(web, s)));
  if (source.mtime > statSync(stamp).mtimeMs) {
    throw new Error(`the build in ${output} is older than ${path.relative(web, source.file)}; ${hint}`);
  }
}

export default async function globalSetup() {
  const appDir = path.join(PAGE_BUILD, 'app');
  const harnessDir = path.join(PAGE_BUILD, 'harness');
  checkFresh(appDir, '_app/version.json');
  checkFresh(harnessDir, 'index.html');
  const app = await startStaticServer(appDir);
  const harness = await startStaticServer(harnessDir);
  // Workers inherit the runner's environment.
  process.env.KR_APP_URL = app.url;
  process.env.KR_HARNESS_URL = harness.url;
  return async () => {
    await app.close();
    await harness.close();
  };
}
