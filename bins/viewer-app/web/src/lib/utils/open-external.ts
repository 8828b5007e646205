// Outside addresses open in the system browser through the shell; where that
// is not possible, in a new browsing window without access to this one.
import { ipcBridge } from '$lib/ipc/bridge';

export async function openExternal(url: string): Promise<void> {
  const bridge = await ipcBridge();
  if (bridge !== null) {
    try {
      await bridge.invoke('opener.open_url', { url });
      return;
    } catch {
      console.warn('openUrl failed, falling back to window.open');
    }
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
