// Both catalogues hold every key, every English placeholder reappears in the
// Czech text, and every message compiles under its locale's plural rules.
import { describe, expect, test } from 'vitest';
import { IntlMessageFormat } from 'intl-messageformat';
import en from './locales/en';
import cs from './locales/cs';

const CZECH_LACKS = ['devices.badge_updater_stopped', 'devices.badge_updater_stopped_tooltip'];

// Sections in catalogue order with their number of messages.
const SECTIONS: [string, number][] = [
  ['lang', 2], ['nav', 35], ['transfers', 12], ['common', 32], ['sessions', 157],
  ['file_dialog', 23], ['devices', 95], ['support', 17], ['auth', 22], ['anon', 10],
  ['admin_common', 8], ['settings', 21], ['users', 90], ['groups', 38], ['profile', 68],
  ['admin_devices', 46], ['permissions', 20], ['audit', 40], ['policies', 56], ['roles', 27],
  ['deployments', 48], ['ui', 49]
];

function flatten(node: unknown, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(node as Record<string, unknown>)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string') out.set(path, value);
    else for (const [k, v] of flatten(value, path)) out.set(k, v);
  }
  return out;
}

type Element = { type: number; value?: string; options?: Record<string, { value: Element[] }> };

/** The argument names a message uses, plural branches included. */
function argumentsOf(elements: Element[], into = new Set<string>()): Set<string> {
  for (const el of elements) {
    // 1 argument, 2 number, 3 date, 4 time, 5 select, 6 plural
    if (el.type >= 1 && el.type <= 6 && el.value) into.add(el.value);
    for (const option of Object.values(el.options ?? {})) argumentsOf(option.value, into);
  }
  return into;
}

function pluralCategories(elements: Element[]): string[] {
  const plural = elements.find((el) => el.type === 6);
  return plural ? Object.keys(plural.options ?? {}).sort() : [];
}

const english = flatten(en);
const czech = flatten(cs);

describe('catalogues', () => {
  test('English has every section in order with its number of messages', () => {
    expect(Object.keys(en)).toEqual(SECTIONS.map(([name]) => name));
    for (const [name, count] of SECTIONS) {
      expect([...english.keys()].filter((k) => k.startsWith(`${name}.`)), name).toHaveLength(count);
    }
  });

  test('Czech has the same keys, less the two it leaves to English', () => {
    const expected = [...english.keys()].filter((k) => !CZECH_LACKS.includes(k)).sort();
    expect([...czech.keys()].sort()).toEqual(expected);
  });

  test('every message compiles, and every English placeholder appears in its Czech text', () => {
    for (const [key, text] of english) {
      const enArgs = argumentsOf(new IntlMessageFormat(text, 'en', undefined, { ignoreTag: true }).getAst() as Element[]);
      const czText = czech.get(key);
      if (czText === undefined) continue;
      const csArgs = argumentsOf(new IntlMessageFormat(czText, 'cs', undefined, { ignoreTag: true }).getAst() as Element[]);
      for (const arg of enArgs) expect(csArgs.has(arg), `${key}: {${arg}}`).toBe(true);
    }
  });

  test('plural messages use one/other in English and one/few/other in Czech', () => {
    const plurals = [...english].filter(([, text]) => text.includes(', plural,')).map(([key]) => key);
    expect(plurals.sort()).toEqual(['groups.attach_roles_action', 'groups.member_count', 'transfers.n_transfers']);
    for (const key of plurals) {
      const enAst = new IntlMessageFormat(english.get(key)!, 'en').getAst() as Element[];
      const csAst = new IntlMessageFormat(czech.get(key)!, 'cs').getAst() as Element[];
      expect(pluralCategories(enAst), key).toEqual(['one', 'other']);
      expect(pluralCategories(csAst), key).toEqual(['few', 'one', 'other']);
    }
  });
});
