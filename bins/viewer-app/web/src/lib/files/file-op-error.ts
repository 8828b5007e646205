import type { FileOpErrorCode } from '$lib/ipc/contract.gen';

/** A remote file operation that failed; `code` is "Other" for failures of the page or the core. */
export class FileOpError extends Error {
  override readonly name = 'FileOpError';
  constructor(
    readonly code: FileOpErrorCode,
    message: string
  ) {
    super(message);
  }
}
