// Message keys as a type, taken from the English catalogue by the compiler:
// a misspelled key fails the type check instead of showing up as raw text.
import type catalogue from './locales/en';

type Leaves<T, Prefix extends string = ''> = {
  [K in keyof T & string]: T[K] extends string ? `${Prefix}${K}` : Leaves<T[K], `${Prefix}${K}.`>;
}[keyof T & string];

/** Every key of the English catalogue, e.g. "nav.sign_out", "permissions.descriptions.audit_view". */
export type MessageKey = Leaves<typeof catalogue>;
