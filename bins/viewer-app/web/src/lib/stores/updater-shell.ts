// The shell's application-version, updater and process operations, reached
// through the page bridge; none of them exists outside the application window.
import { ipcBridge, type IpcBridge } from '$lib/ipc/bridge';
import type { DownloadEvent, FoundUpdate, UpdaterShell } from './updater.svelte';

interface CheckAnswer {
  available: boolean;
  version?: string;
  body?: string | null;
}

function shellOver(bridge: IpcBridge): UpdaterShell {
  return {
    appVersion: () => bridge.invoke<string>('app.version'),
    async check(): Promise<FoundUpdate | null> {
      const answer = await bridge.invoke<CheckAnswer | null>('updater.check');
      if (!answer?.available || typeof answer.version !== 'string') return null;
      return {
        version: answer.version,
        body: answer.body ?? null,
        async downloadAndInstall(onEvent: (event: DownloadEvent) => void) {
          const progress = new bridge.Channel();
          progress.onmessage = (message) => onEvent(message as DownloadEvent);
          await bridge.invoke('updater.download_and_install', { onEvent: progress });
        }
      };
    },
    relaunch: () => bridge.invoke<void>('process.restart')
  };
}

export async function updaterShell(): Promise<UpdaterShell | null> {
  const bridge = await ipcBridge();
  return bridge === null ? null : shellOver(bridge);
}
