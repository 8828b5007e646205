// Folder navigation for paths of either system: the separator is read from the path.
export { joinPath } from './paths';

/** A drive root keeps its separator ("C:\"); a folder right below "/" has nowhere to go. */
export function parentPath(path: string): string {
  const stripped = path.replace(/[\\/]+$/, '');
  const at = Math.max(stripped.lastIndexOf('/'), stripped.lastIndexOf('\\'));
  if (at <= 0) return stripped;
  if (stripped[at - 1] === ':') return stripped.slice(0, at + 1);
  return stripped.slice(0, at);
}
