import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  build: {
    // The shell embeds every output file; keep the bundle free of source maps.
    sourcemap: false
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node'
  }
});
