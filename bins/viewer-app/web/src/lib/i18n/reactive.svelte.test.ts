import { afterAll, beforeAll, expect, test } from 'vitest';
import { flushSync } from 'svelte';
import { initLocale, setLocale, t, tr } from './index';

beforeAll(() => initLocale());
afterAll(() => setLocale('en'));

test('a label derived in a store follows a locale switch; t() does not', async () => {
  class Labels {
    readonly cancel = $derived(tr('common.cancel'));
    readonly once = t('common.cancel');
  }
  let labels!: Labels;
  const seen: string[] = [];
  const stop = $effect.root(() => {
    labels = new Labels();
    $effect(() => {
      seen.push(labels.cancel);
    });
  });
  flushSync();
  await setLocale('cs');
  flushSync();
  expect(seen).toEqual(['Cancel', 'Zrušit']);
  expect(labels.once).toBe('Cancel');
  stop();
});

test('a misspelled key fails the type check', () => {
  // @ts-expect-error not a key of the English catalogue
  expect(tr('common.cancle')).toBe('common.cancle');
});
