// Serves the built app and the built page harness for the whole page suite.
import path from 'node:path';
import { existsSync } from 'node:fs';
import type { TestProject } from 'vitest/node';
import { startStaticServer } from './static-server';

declare module 'vitest' {
  export interface ProvidedContext {
    appUrl: string;
    harnessUrl: string;
  }
}

const web = path.resolve(import.meta.dirname, '../..');

function outputDir(name: string, script: string): string {
  const dir = path.join(web, name);
  if (!existsSync(path.join(dir, 'index.html'))) {
    throw new Error(`no built output in ${dir}: run "npm run ${script}" first`);
  }
  return dir;
}

export default async function setup(project: TestProject) {
  const app = await startStaticServer(outputDir('build', 'build'));
  const harness = await startStaticServer(outputDir('build-harness', 'build:harness'));
  project.provide('appUrl', app.url);
  project.provide('harnessUrl', harness.url);
  return async () => {
    await app.close();
    await harness.close();
  };
}
