import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';
import path from 'node:path';

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  // The unit tests' fake core runs the bridge script that the native build embeds.
  server: { fs: { allow: ['.', path.resolve(import.meta.dirname, '../native/platform/shell/src')] } },
  // Unit tests run stores with Svelte's client runtime, so effects and derived state react.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  build: {
    // The shell embeds every output file; keep the bundle free of source maps.
    sourcemap: false
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // A small CI machine under load runs some tests several times slower than a quiet one;
    // a generous limit costs nothing when a test passes.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // Tests of rune stores (*.svelte.test.ts) need the client build of their modules.
    environmentMatchGlobs: [['src/**/*.svelte.test.ts', './tests/unit/runes-environment.ts']],
    // Loaded through Vite, so the test and the stores share Svelte's client runtime.
    server: { deps: { inline: [/\/svelte\//] } }
  }
});
