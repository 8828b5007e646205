// The sessions page's full screen through the shell window, remembering what
// the window was before so that leaving restores it.
import type { Shell } from '$lib/ipc/shell';

export class WindowFullscreen {
  #wasFullscreen = false;
  #wasMaximized = false;
  readonly #shell: () => Promise<Shell | null>;

  constructor(shell: () => Promise<Shell | null>) {
    this.#shell = shell;
  }

  /** False when there is no shell window or it refused. */
  async enter(): Promise<boolean> {
    try {
      const shell = await this.#shell();
      if (shell === null) return false;
      const win = shell.window;
      this.#wasFullscreen = await win.isFullscreen().catch(() => false);
      if (!this.#wasFullscreen) {
        this.#wasMaximized = await win.isMaximized().catch(() => false);
        await win.setFullscreen(true);
      }
      return true;
    } catch (err) {
      console.warn('window full screen failed', err);
      return false;
    }
  }

  async leave(): Promise<boolean> {
    const wasFullscreen = this.#wasFullscreen;
    const wasMaximized = this.#wasMaximized;
    this.#wasFullscreen = false;
    this.#wasMaximized = false;
    try {
      const shell = await this.#shell();
      if (shell === null) return false;
      // Full screen entered by other means stays.
      if (!wasFullscreen) {
        await shell.window.setFullscreen(false);
        if (wasMaximized) await shell.window.maximize().catch((err: unknown) => console.warn('maximize after full screen failed', err));
      }
      return true;
    } catch (err) {
      console.warn('leaving window full screen failed', err);
      return false;
    }
  }
}
