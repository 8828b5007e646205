// Names and relative paths that a host hands us become local paths; anything
// that could leave the target folder is refused.

/** Why `name` cannot be one component of a local path, or null when it can. */
export function unsafeHostName(name: string): string | null {
  if (name === '' || name === '.' || name === '..') return `refused host file name "${name}"`;
  if (/[\\/\0]/.test(name)) return `refused host file name "${name.replace(/\0/g, '\\0')}": separators or NUL`;
  if (/^[A-Za-z]:/.test(name)) return `refused host file name "${name}": absolute path`;
  return null;
}

/** Why a host relative path ("a/b/c") cannot be placed below a local folder, or null when it can. */
export function unsafeHostRelPath(relPath: string): string | null {
  if (relPath.startsWith('/') || relPath.startsWith('\\') || /^[A-Za-z]:/.test(relPath)) return `refused host path "${relPath}": absolute path`;
  for (const part of relPath.split('/')) {
    const problem = unsafeHostName(part);
    if (problem !== null) return `refused host path "${relPath.replace(/\0/g, '\\0')}"`;
  }
  return null;
}
