// Path helpers that take the separator from the path itself, so host paths
// of either system are joined the way that system writes them.

const separatorOf = (path: string): string => (path.includes('\\') || /^[A-Za-z]:$/.test(path) ? '\\' : '/');

export function joinPath(parent: string, name: string): string {
  const sep = separatorOf(parent);
  if (parent === '') return name;
  return parent.endsWith('/') || parent.endsWith('\\') ? parent + name : parent + sep + name;
}

/** `rel` uses "/" between components; a root written with "\" (or a bare drive) gets "\" instead. */
export function joinRelative(root: string, rel: string): string {
  if (rel === '') return root;
  const part = separatorOf(root) === '\\' ? rel.replace(/\//g, '\\') : rel;
  return joinPath(root, part);
}

export function baseName(path: string): string {
  const stripped = path.replace(/[\\/]+$/, '');
  const at = Math.max(stripped.lastIndexOf('/'), stripped.lastIndexOf('\\'));
  return at < 0 ? stripped : stripped.slice(at + 1);
}

/** The last component after "/" or "\", or the whole path when that is empty. */
export function displayName(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? '';
  return last === '' ? path : last;
}
