// The shell's application-version, updater and process operations, reached
// through the page bridge; none of them exists outside the application window.
import { ipcBridge, type IpcBridge } from '$lib/ipc/bridge';
import type { UpdateDownloadEvent } from '$lib/ipc/contract.gen';
import type { DownloadEvent, FoundUpdate, UpdaterShell } from './updater.svelte';

function shellOver(bridge: IpcBridge): UpdaterShell {
  return {
    appVersion: () => bridge.invoke('app.version'),
    async check(): Promise<FoundUpdate | null> {
      const answer = await bridge.invoke('updater.check');
      if (!answer.available || answer.version === null) return null;
      return {
        version: answer.version,
        body: answer.body,
        async downloadAndInstall(onEvent: (event: DownloadEvent) => void) {
          const progress = bridge.channel<UpdateDownloadEvent>((message) => onEvent(message as DownloadEvent));
          try {
            await bridge.invoke('updater.download_and_install', { onEvent: progress });
          } finally {
            progress.close();
          }
        }
      };
    },
    relaunch: async () => {
      await bridge.invoke('process.restart');
    }
  };
}

export async function updaterShell(): Promise<UpdaterShell | null> {
  const bridge = await ipcBridge();
  return bridge === null ? null : shellOver(bridge);
}
