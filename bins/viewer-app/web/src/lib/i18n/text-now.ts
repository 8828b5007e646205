// A message for code that runs outside components (errors raised by modules):
// in the current locale, or in English while no locale is set yet (start-up,
// unit tests in Node).
import { IntlMessageFormat } from 'intl-messageformat';
import { get } from 'svelte/store';
import { locale } from 'svelte-i18n';
import english from './locales/en';
import { t, type MessageKey, type TranslateOptions } from './index';

export function textNow(key: MessageKey, values?: TranslateOptions['values']): string {
  if (get(locale)) return t(key, { values });
  const text = key.split('.').reduce<unknown>((node, part) => (node as Record<string, unknown>)[part], english) as string;
  return String(new IntlMessageFormat(text, 'en').format(values as Record<string, string | number>));
}
