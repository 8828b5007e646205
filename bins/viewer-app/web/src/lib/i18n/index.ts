// Message catalogues and the page's locale. Texts are looked up by key
// ("nav.sign_out") along the locale's chain, ending in English; a key that no
// catalogue holds yields its default text, else the key itself.
import { get, type Readable } from 'svelte/store';
import type { MessageKey } from './keys';
import { _, init, isLoading, locale, register, unwrapFunctionStore } from 'svelte-i18n';

export const FALLBACK_LOCALE = 'en';
export const LOCALE_STORAGE_KEY = 'kestrova.locale';

export const SUPPORTED_LOCALES = [
  { code: 'en', labelKey: 'lang.english' },
  { code: 'cs', labelKey: 'lang.czech' }
] as const;

export type LocaleCode = (typeof SUPPORTED_LOCALES)[number]['code'];

export interface TranslateOptions {
  values?: Record<string, string | number | boolean | Date | null | undefined>;
  default?: string;
  locale?: string;
}

// Each catalogue is its own module, loaded the first time its locale (or one
// that falls back to it) becomes current.
register('en', () => import('./locales/en'));
register('cs', () => import('./locales/cs'));

export type { MessageKey } from './keys';
export { tr } from './reactive.svelte';

type Lookup = (key: MessageKey, options?: TranslateOptions) => string;

/** The text of one message as a store; `$translate(key)` in components follows the locale. */
export const translate = _ as unknown as Readable<Lookup>;
/** The same lookup, reading the current locale at call time (not reactive). */
export const t: Lookup = unwrapFunctionStore(_);
/**
 * For keys built from data (a server event name appended to a section prefix):
 * not checked by the type checker, so a missing one comes back as the key.
 */
export const tDynamic: (key: string, options?: TranslateOptions) => string = unwrapFunctionStore(_);
/** The current locale code, or null before `initLocale`. */
export const currentLocale = locale;
/** Raised while a locale switch has waited more than 200 ms for its catalogue. */
export const localeLoading = isLoading;

export function isSupportedLocale(code: unknown): code is LocaleCode {
  return SUPPORTED_LOCALES.some((l) => l.code === code);
}

function storedLocale(): string | null {
  try {
    return localStorage.getItem(LOCALE_STORAGE_KEY);
  } catch {
    return null;
  }
}

function browserLanguage(): string {
  if (typeof navigator === 'undefined') return FALLBACK_LOCALE;
  return navigator.languages?.[0] || navigator.language || FALLBACK_LOCALE;
}

/** The stored choice when supported, else the browser language's first two letters when supported, else English. */
export function chooseInitialLocale(stored: string | null, language: string): LocaleCode {
  if (isSupportedLocale(stored)) return stored;
  const short = language.slice(0, 2).toLowerCase();
  return isSupportedLocale(short) ? short : FALLBACK_LOCALE;
}

let initialised: Promise<void> | undefined;

/** Chooses the initial locale and resolves once its catalogues are loaded. Not written back to storage. */
export function initLocale(): Promise<void> {
  initialised ??= (async () => {
    const initial = chooseInitialLocale(storedLocale(), browserLanguage());
    await init({
      fallbackLocale: FALLBACK_LOCALE,
      initialLocale: initial,
      // A missing key is not an error: its default or the key is shown.
      warnOnMissingMessages: false
    });
    // Loading the current locale also loads its fallback's catalogue.
  })();
  return initialised;
}

/** Switches to a supported locale once its catalogue is loaded, and remembers the choice. */
export async function setLocale(code: string): Promise<void> {
  if (!isSupportedLocale(code)) {
    console.warn(`setLocale: unsupported locale ${code}; ignoring`);
    return;
  }
  await locale.set(code);
  try {
    localStorage.setItem(LOCALE_STORAGE_KEY, code);
  } catch {
    // Storage disabled or full: the switch holds for this load only.
  }
}

/** The current locale code (null before `initLocale`). */
export function getLocale(): string | null {
  return get(locale) ?? null;
}
