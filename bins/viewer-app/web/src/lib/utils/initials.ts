/**
 * Initials for an avatar: split at whitespace, "@" and "."; none gives "?",
 * one part its first two characters, more the first character of the first two.
 */
export function initials(text: string | null | undefined): string {
  const parts = (text ?? '').trim().split(/[\s@.]+/).filter((p) => p !== '');
  if (parts.length === 0) return '?';
  if (parts.length === 1) return Array.from(parts[0]).slice(0, 2).join('').toUpperCase();
  return (Array.from(parts[0])[0] + Array.from(parts[1])[0]).toUpperCase();
}
