import { expect, test } from 'vitest';
import { flushSync } from 'svelte';
import { gateOnSignIn } from './auth-gate.svelte';

test('the gate goes to sign-in when first shown signed out, and on every later sign-out', () => {
  for (const startSignedIn of [false, true]) {
    const auth = $state({ isAuthed: startSignedIn });
    const visited: string[] = [];
    const stop = $effect.root(() => gateOnSignIn(auth, (path) => visited.push(path)));
    flushSync();
    expect(visited).toEqual(startSignedIn ? [] : ['/app/auth']);
    auth.isAuthed = true;
    flushSync();
    auth.isAuthed = false;
    flushSync();
    expect(visited).toEqual(startSignedIn ? ['/app/auth'] : ['/app/auth', '/app/auth']);
    stop();
  }
});
