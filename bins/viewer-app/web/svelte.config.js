import path from 'node:path';
import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// Each build tree gets its own output: the native build sets KR_WEB_OUT to a
// folder of its build directory and the page tests to theirs, so neither
// rewrites what the other embeds or serves. Without it: build/ in the source.
const out = process.env.KR_WEB_OUT ? path.resolve(process.env.KR_WEB_OUT) : undefined;

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // A single-page app: every path the router does not know as a file falls
    // back to the start document, which the native shell serves the same way.
    adapter: adapter({
      pages: out ? path.join(out, 'app') : 'build',
      assets: out ? path.join(out, 'app') : 'build',
      fallback: 'index.html',
      strict: true
    })
  }
};

export default config;
