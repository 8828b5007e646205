// The page-wide confirmation asked before destructive actions. One request
// waits at a time: a new request settles the previous one with false.

export interface ConfirmOptions {
  message: string;
  title?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
}

class ConfirmDialogState {
  open = $state(false);
  message = $state('');
  title = $state<string | undefined>(undefined);
  confirmLabel = $state<string | undefined>(undefined);
  cancelLabel = $state<string | undefined>(undefined);
  destructive = $state(true);
  #pending: ((answer: boolean) => void) | null = null;

  request(options: ConfirmOptions): Promise<boolean> {
    this.#settle(false);
    this.message = options.message;
    this.title = options.title;
    this.confirmLabel = options.confirmLabel;
    this.cancelLabel = options.cancelLabel;
    this.destructive = options.destructive ?? true;
    this.open = true;
    return new Promise<boolean>((resolve) => {
      this.#pending = resolve;
    });
  }

  confirm(): void {
    this.open = false;
    this.#settle(true);
  }

  cancel(): void {
    this.open = false;
    this.#settle(false);
  }

  #settle(answer: boolean): void {
    const pending = this.#pending;
    this.#pending = null;
    pending?.(answer);
  }
}

export const confirmDialog = new ConfirmDialogState();

/** Opens the confirmation dialog; resolves true when confirmed, false when cancelled or replaced. */
export function requestConfirm(options: ConfirmOptions): Promise<boolean> {
  return confirmDialog.request(options);
}
