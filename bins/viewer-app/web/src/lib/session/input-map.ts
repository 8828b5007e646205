// The local keyboard and mouse as the host's input events. Positions are
// fractions of the host picture; keys travel by physical position, typed
// characters as text. Every press sent is remembered, so that all of them can
// be released when the window or the tab loses the user's attention. On macOS
// the host is driven as a PC: Command works as Control, a Command tap stays a
// Meta tap, the system keeps its screenshot chords, and small pixel wheel
// deltas are scaled up.
import type { InputEvent } from '$lib/ipc/contract.gen';

const NAMED_CODES = new Set([
  'Space', 'Enter', 'Tab', 'Backspace', 'Escape', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight',
  'Home', 'End', 'PageUp', 'PageDown', 'Delete', 'Insert', 'ShiftLeft', 'ShiftRight', 'ControlLeft',
  'ControlRight', 'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight', 'CapsLock',
  'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
  'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Semicolon', 'Quote', 'Backquote', 'Backslash',
  'Slash', 'Comma', 'Period'
]);

/** The wire name of a physical key code, or null when the host has no such key. */
export function toWireKey(code: string): string | null {
  if (/^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code)) return code;
  return NAMED_CODES.has(code) ? code : null;
}

const BUTTONS = ['left', 'middle', 'right', 'back', 'forward'];

/** The wire name of a mouse button number, or null. */
export function toWireButton(button: number): string | null {
  return BUTTONS[button] ?? null;
}

export interface PointerLike {
  clientX: number;
  clientY: number;
  button: number;
  preventDefault(): void;
}

export interface WheelLike extends PointerLike {
  deltaX: number;
  deltaY: number;
  /** 0 pixels, 1 lines, 2 pages. */
  deltaMode: number;
}

export interface KeyLike {
  type: string;
  code: string;
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  repeat: boolean;
  preventDefault(): void;
}

export interface InputTarget {
  send(event: InputEvent): void;
  /** Only the active tab's canvas forwards keys. */
  isActive(): boolean;
  /** The picture's rectangle on screen. */
  rect(): { left: number; top: number; width: number; height: number };
  /** True while the page's own text field or list has the focus. */
  typingInPage(): boolean;
}

const NO_MODS = { shift: false, ctrl: false, alt: false, meta: false };
/** With Command and Shift held, the system's screenshot shortcuts. */
export const MAC_SCREENSHOT_CHORDS = new Set(['Digit3', 'Digit4', 'Digit5', 'Digit6']);
// Trackpads report small pixel steps that the host would scroll too slowly.
const MAC_WHEEL_SMALL_PX = 50;
const MAC_WHEEL_FACTOR = 3;
const DOM_DELTA_PIXEL = 0;
const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

type Side = 'Left' | 'Right';

export class SessionInput {
  readonly heldKeys = new Set<string>();
  readonly heldButtons = new Set<string>();
  lastPointer = { x: 0.5, y: 0.5 };
  /** A Command key that is down and not yet forwarded, by side. */
  #pendingCommand: Side | null = null;
  /** The pending Command key has gone to the host as a Control press. */
  #commandAsControl = false;
  readonly #target: InputTarget;
  readonly #mac: boolean;

  constructor(target: InputTarget, { mac = false }: { mac?: boolean } = {}) {
    this.#target = target;
    this.#mac = mac;
  }

  #position(e: PointerLike): { x: number; y: number } {
    const r = this.#target.rect();
    const x = r.width > 0 ? clamp01((e.clientX - r.left) / r.width) : 0.5;
    const y = r.height > 0 ? clamp01((e.clientY - r.top) / r.height) : 0.5;
    this.lastPointer = { x, y };
    return { x, y };
  }

  mouseMove(e: PointerLike): void {
    const { x, y } = this.#position(e);
    this.#target.send({ kind: 'MouseMove', x, y });
  }

  mouseDown(e: PointerLike): void {
    const button = toWireButton(e.button);
    if (button === null) return;
    // The web view would go back or forward in its history.
    if (button === 'back' || button === 'forward') e.preventDefault();
    // Command-click reaches the host as Control-click.
    this.#commandToControl();
    const { x, y } = this.#position(e);
    this.heldButtons.add(button);
    this.#target.send({ kind: 'MouseButton', button, pressed: true, x, y });
  }

  mouseUp(e: PointerLike): void {
    const button = toWireButton(e.button);
    if (button === null) return;
    if (button === 'back' || button === 'forward') e.preventDefault();
    const { x, y } = this.#position(e);
    if (!this.heldButtons.delete(button)) return;
    this.#target.send({ kind: 'MouseButton', button, pressed: false, x, y });
  }

  wheel(e: WheelLike): void {
    e.preventDefault();
    const { x, y } = this.#position(e);
    const scale = (d: number) =>
      this.#mac && e.deltaMode === DOM_DELTA_PIXEL && d !== 0 && Math.abs(d) < MAC_WHEEL_SMALL_PX ? d * MAC_WHEEL_FACTOR : d;
    this.#target.send({ kind: 'MouseScroll', dx: scale(e.deltaX), dy: scale(e.deltaY), x, y });
  }

  /** No local menu; the host has its own. Held buttons are released where the menu opened. */
  contextMenu(e: PointerLike): void {
    e.preventDefault();
    const { x, y } = this.#position(e);
    for (const button of this.heldButtons) this.#target.send({ kind: 'MouseButton', button, pressed: false, x, y });
    this.heldButtons.clear();
  }

  key(e: KeyLike): void {
    if (!this.#target.isActive() || this.#target.typingInPage()) return;
    const down = e.type === 'keydown';
    const isCommand = e.code === 'MetaLeft' || e.code === 'MetaRight';
    // A modifier released while the window did not see it must not stay down on the host.
    if (this.#mac && !isCommand && this.#pendingCommand !== null && !e.metaKey) {
      if (this.#commandAsControl) this.#releaseKeys(`Control${this.#pendingCommand}`);
      this.#forgetCommand();
    }
    if (!e.shiftKey) this.#releaseKeys('ShiftLeft', 'ShiftRight');
    if (!e.altKey) this.#releaseKeys('AltLeft', 'AltRight');
    if (this.#mac && down && e.metaKey && e.shiftKey && MAC_SCREENSHOT_CHORDS.has(e.code)) {
      // The system takes the chord; the host must not keep the keys that led to it.
      this.releaseHeldInput();
      return;
    }
    if (down && !e.ctrlKey && !e.altKey && !e.metaKey && e.key.length === 1) {
      e.preventDefault();
      this.#target.send({ kind: 'TypeChar', text: e.key });
      return;
    }
    const name = toWireKey(e.code);
    if (name === null) return;
    if (this.#mac && isCommand) {
      e.preventDefault();
      this.#commandKey(down, e.repeat, name === 'MetaRight' ? 'Right' : 'Left');
      return;
    }
    let ctrl = e.ctrlKey;
    let meta = e.metaKey;
    if (this.#mac && (this.#pendingCommand !== null || e.metaKey)) {
      this.#commandToControl();
      ctrl = true;
      meta = false;
    }
    e.preventDefault();
    if (down) this.heldKeys.add(name);
    else this.heldKeys.delete(name);
    this.#target.send({
      kind: 'Key',
      key: name,
      pressed: down,
      mods: { shift: e.shiftKey, ctrl, alt: e.altKey, meta },
      repeat: e.repeat
    });
  }

  /** Command waits for the next key: with one it is Control, alone it is a Meta tap. */
  #commandKey(down: boolean, repeat: boolean, side: Side): void {
    if (down) {
      if (repeat) return;
      this.#pendingCommand = side;
      this.#commandAsControl = false;
      return;
    }
    const pending = this.#pendingCommand;
    if (pending === null) return;
    if (this.#commandAsControl) {
      this.#releaseKeys(`Control${pending}`);
    } else {
      const key = `Meta${pending}`;
      this.#target.send({ kind: 'Key', key, pressed: true, mods: { ...NO_MODS }, repeat: false });
      this.#target.send({ kind: 'Key', key, pressed: false, mods: { ...NO_MODS }, repeat: false });
    }
    this.#forgetCommand();
  }

  #commandToControl(): void {
    if (this.#pendingCommand === null || this.#commandAsControl) return;
    this.#commandAsControl = true;
    const key = `Control${this.#pendingCommand}`;
    this.heldKeys.add(key);
    this.#target.send({ kind: 'Key', key, pressed: true, mods: { ...NO_MODS, ctrl: true }, repeat: false });
  }

  #forgetCommand(): void {
    this.#pendingCommand = null;
    this.#commandAsControl = false;
  }

  /** Releases every button and key the host believes held. */
  releaseHeldInput(): void {
    this.#forgetCommand();
    const { x, y } = this.lastPointer;
    for (const button of this.heldButtons) this.#target.send({ kind: 'MouseButton', button, pressed: false, x, y });
    this.heldButtons.clear();
    this.#releaseKeys(...this.heldKeys);
  }

  #releaseKeys(...names: string[]): void {
    for (const key of names) {
      if (!this.heldKeys.delete(key)) continue;
      this.#target.send({ kind: 'Key', key, pressed: false, mods: { ...NO_MODS }, repeat: false });
    }
  }
}
