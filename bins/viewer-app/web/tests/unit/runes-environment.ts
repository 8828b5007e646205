// Node, but with modules transformed for the browser, so that `.svelte.ts`
// stores compile with Svelte's client runtime: effects run and derived state
// reacts. Unit tests of stores need no DOM.
import type { Environment } from 'vitest/environments';
import { builtinEnvironments } from 'vitest/environments';

export default <Environment>{
  ...builtinEnvironments.node,
  name: 'runes',
  transformMode: 'web'
};
