export type TransferDirection = 'upload' | 'download' | 'crossHost' | 'copy';
export type TransferState = 'starting' | 'running' | 'paused' | 'completed' | 'failed' | 'cancelled';

/** One file transfer; replaced by a changed copy on every change. */
export interface TransferRecord {
  id: number;
  sessionId: string;
  targetDeviceId?: string;
  destSessionId?: string;
  destDeviceId?: string;
  direction: TransferDirection;
  srcPath: string;
  destPath: string;
  name: string;
  totalBytes: number;
  transferredBytes: number;
  state: TransferState;
  startedAt: number;
  ackedOffset: number;
  pressureLevel: number;
  mtimeUnixSeconds?: number;
  /** Downloads: the file the bytes go to until the download completes. */
  partialPath?: string;
  /**
   * Downloads: the folder the user chose; the core writes, renames and removes
   * nothing outside it and follows no link beneath it. Kept in the manifest, so
   * a download resumed after a restart stays as confined as it started.
   */
  within?: string;
  error?: string;
}

export const isTerminal = (state: TransferState): boolean => state === 'completed' || state === 'failed' || state === 'cancelled';
