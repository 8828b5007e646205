// The console lists' search: the typed text trimmed and lower-cased, kept
// when any of a record's fields contains it.

export function searchNeedle(text: string): string {
  return text.trim().toLowerCase();
}

/** True for an empty search, or when one of the fields (absent counts as empty) contains it, ignoring case. */
export function matchesSearch(text: string, ...fields: (string | null | undefined)[]): boolean {
  const needle = searchNeedle(text);
  return needle === '' || fields.some((f) => (f ?? '').toLowerCase().includes(needle));
}

/** The first present error, in the order given. */
export function firstError(...errors: (string | null | undefined)[]): string | null {
  return errors.find((e) => e !== null && e !== undefined && e !== '') ?? null;
}

/** The message of a failed call as the pages show it. */
export function errorMessage(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}
