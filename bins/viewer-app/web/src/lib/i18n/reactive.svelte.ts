// A translate that stays reactive outside components: labels derived in a
// `.svelte.ts` store (`label = $derived(tr('sessions.connecting_to', ...))`)
// follow a locale switch, because `tr` reads rune state that changes with it.
import { _ } from 'svelte-i18n';
import type { MessageKey, TranslateOptions } from './index';

type Formatter = (key: string, options?: TranslateOptions) => string;

// svelte-i18n's store announces every locale or catalogue change, but hands
// out the same function each time; the counter is what readers depend on.
let format: Formatter = () => '';
let changes = $state(0);
_.subscribe((f) => {
  format = f as Formatter;
  changes++;
});

/** The text of one message; inside `$derived`, effects or templates it updates with the locale. */
export function tr(key: MessageKey, options?: TranslateOptions): string {
  void changes;
  return format(key, options);
}
