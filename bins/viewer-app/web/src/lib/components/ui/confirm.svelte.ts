// The page-wide confirmation asked before destructive actions. One request
// waits at a time: a new request settles the previous one with false.

export interface ConfirmOptions {
  message: string;
  title?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
}

export class ConfirmDialogState {
  // The request on show, or null while the dialog is closed.
  #shown = $state<ConfirmOptions | null>(null);
  #pending: ((answer: boolean) => void) | null = null;

  get open(): boolean {
    return this.#shown !== null;
  }
  get message(): string {
    return this.#shown?.message ?? '';
  }
  get title(): string | undefined {
    return this.#shown?.title;
  }
  get confirmLabel(): string | undefined {
    return this.#shown?.confirmLabel;
  }
  get cancelLabel(): string | undefined {
    return this.#shown?.cancelLabel;
  }
  get destructive(): boolean {
    return this.#shown?.destructive ?? true;
  }

  request(options: ConfirmOptions): Promise<boolean> {
    this.#settle(false);
    this.#shown = { ...options };
    return new Promise<boolean>((resolve) => {
      this.#pending = resolve;
    });
  }

  confirm(): void {
    this.#shown = null;
    this.#settle(true);
  }

  cancel(): void {
    this.#shown = null;
    this.#settle(false);
  }

  #settle(answer: boolean): void {
    const pending = this.#pending;
    this.#pending = null;
    pending?.(answer);
  }
}

export const createConfirmDialog = () => new ConfirmDialogState();
export const confirmDialog = createConfirmDialog();

/** Opens the confirmation dialog; resolves true when confirmed, false when cancelled or replaced. */
export function requestConfirm(options: ConfirmOptions): Promise<boolean> {
  return confirmDialog.request(options);
}
