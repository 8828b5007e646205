// Outside addresses open in the system browser through the shell; where that
// is not possible, in a new browsing window without access to this one.
import { shell } from '$lib/ipc/shell';

export async function openExternal(url: string): Promise<void> {
  const sh = await shell();
  if (sh !== null) {
    try {
      await sh.openUrl(url);
      return;
    } catch {
      console.warn('openUrl failed, falling back to window.open');
    }
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
