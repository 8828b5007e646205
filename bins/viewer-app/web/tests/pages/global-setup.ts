// Starts one static server over the built output for the whole page suite.
import path from 'node:path';
import { existsSync } from 'node:fs';
import type { TestProject } from 'vitest/node';
import { startStaticServer } from './static-server';

declare module 'vitest' {
  export interface ProvidedContext {
    appUrl: string;
  }
}

export default async function setup(project: TestProject) {
  const root = path.resolve(import.meta.dirname, '../../build');
  if (!existsSync(path.join(root, 'index.html'))) {
    throw new Error(`no built front end in ${root}: run "npm run build" first`);
  }
  const server = await startStaticServer(root);
  project.provide('appUrl', server.url);
  return () => server.close();
}
