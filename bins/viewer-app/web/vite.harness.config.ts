// A bare page that mounts shared components and exposes page modules to the
// page tests, outside the router. Built beside the app, never shipped.
import path from 'node:path';
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';

const here = import.meta.dirname;

export default defineConfig({
  root: path.join(here, 'tests/harness'),
  base: '/',
  plugins: [tailwindcss(), svelte()],
  resolve: {
    alias: {
      $lib: path.join(here, 'src/lib'),
      // The session store navigates; here the harness records where to.
      '$app/navigation': path.join(here, 'tests/harness/app-navigation.ts')
    }
  },
  build: {
    // Beside the app's output of the same build tree (see svelte.config.js).
    outDir: process.env.KR_WEB_OUT ? path.resolve(process.env.KR_WEB_OUT, 'harness') : path.join(here, 'build-harness'),
    emptyOutDir: true,
    sourcemap: false
  },
  logLevel: 'warn'
});
