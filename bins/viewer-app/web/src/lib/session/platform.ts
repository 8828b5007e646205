// Whether the page runs on macOS, from the web view's platform text or, when
// that is empty, its user agent. Decides the Command key's role and the
// shortcut hints the page shows.
export function isMacPlatform(platform: string, userAgent: string): boolean {
  return /mac/i.test(platform || userAgent);
}

export const runsOnMac = (): boolean =>
  typeof navigator !== 'undefined' && isMacPlatform(navigator.platform ?? '', navigator.userAgent ?? '');
