// A message for code that runs outside components (errors raised by modules),
// in the current locale. Before the page has set a locale (start-up, unit tests
// that set none) the key stands in for the text.
import { get } from 'svelte/store';
import { locale } from 'svelte-i18n';
import { t, type MessageKey, type TranslateOptions } from './index';

export function textNow(key: MessageKey, values?: TranslateOptions['values']): string {
  return get(locale) ? t(key, { values }) : key;
}
