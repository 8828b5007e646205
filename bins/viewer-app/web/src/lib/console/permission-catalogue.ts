// The organisation's permission catalogue as the roles and members consoles
// show it: grouped by category, groups in locale order of their key, entries
// in the conductor's order, texts from the message catalogue where it has them.

export interface PermissionEntry {
  id: string;
  name: string;
  category: string;
  description: string | null;
}

export interface PermissionGroup {
  category: string;
  heading: string;
  entries: { entry: PermissionEntry; description: string }[];
}

/** Looks a key up; a missing key comes back as the key itself. */
export type KeyLookup = (key: string) => string;

export function categoryHeading(category: string, lookup: KeyLookup): string {
  const key = `permissions.categories.${category}`;
  const text = lookup(key);
  return text === key ? category : text;
}

export function permissionDescription(entry: PermissionEntry, lookup: KeyLookup): string {
  const key = `permissions.descriptions.${entry.name.replaceAll('.', '_')}`;
  const text = lookup(key);
  return text === key ? (entry.description ?? '') : text;
}

export function groupPermissions(entries: readonly PermissionEntry[], lookup: KeyLookup, locale?: string): PermissionGroup[] {
  const byCategory = new Map<string, PermissionEntry[]>();
  for (const entry of entries) {
    const list = byCategory.get(entry.category);
    if (list) list.push(entry);
    else byCategory.set(entry.category, [entry]);
  }
  return [...byCategory.keys()]
    .sort((a, b) => a.localeCompare(b, locale))
    .map((category) => ({
      category,
      heading: categoryHeading(category, lookup),
      entries: byCategory.get(category)!.map((entry) => ({ entry, description: permissionDescription(entry, lookup) }))
    }));
}
