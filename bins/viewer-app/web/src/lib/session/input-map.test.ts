import { describe, expect, test, vi } from 'vitest';
import type { InputEvent } from '$lib/ipc/contract.gen';
import { SessionInput, toWireButton, toWireKey, type KeyLike } from './input-map';

function setup({ active = true, typing = false } = {}) {
  const sent: InputEvent[] = [];
  const input = new SessionInput({
    send: (e) => sent.push(e),
    isActive: () => active,
    rect: () => ({ left: 100, top: 50, width: 200, height: 100 }),
    typingInPage: () => typing
  });
  return { input, sent };
}

const key = (type: 'keydown' | 'keyup', code: string, key: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  type,
  code,
  key,
  shiftKey: false,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  repeat: false,
  preventDefault: vi.fn(),
  ...mods
});
const mouse = (clientX: number, clientY: number, button = 0) => ({ clientX, clientY, button, preventDefault: vi.fn() });
const NONE = { shift: false, ctrl: false, alt: false, meta: false };

describe('wire names', () => {
  test.each([
    ['KeyA', 'KeyA'],
    ['Digit7', 'Digit7'],
    ['F12', 'F12'],
    ['MetaLeft', 'MetaLeft'],
    ['Backquote', 'Backquote'],
    ['F13', null],
    ['Numpad1', null],
    ['PrintScreen', null],
    ['Keya', null]
  ])('%s → %s', (code, name) => expect(toWireKey(code)).toBe(name));

  test('buttons 0–4 have names, others none', () => {
    expect([0, 1, 2, 3, 4, 5].map(toWireButton)).toEqual(['left', 'middle', 'right', 'back', 'forward', null]);
  });
});

describe('keys', () => {
  test('"a" is typed as text, then the key is released', () => {
    const { input, sent } = setup();
    const down = key('keydown', 'KeyA', 'a');
    input.key(down);
    input.key(key('keyup', 'KeyA', 'a'));
    expect(down.preventDefault).toHaveBeenCalled();
    expect(sent).toEqual([
      { kind: 'TypeChar', text: 'a' },
      { kind: 'Key', key: 'KeyA', pressed: false, mods: NONE, repeat: false }
    ]);
  });

  test('Ctrl+C goes as keys with ctrl; Meta stays meta here (no Command mapping)', () => {
    const { input, sent } = setup();
    input.key(key('keydown', 'ControlLeft', 'Control', { ctrlKey: true }));
    input.key(key('keydown', 'KeyC', 'c', { ctrlKey: true }));
    input.key(key('keydown', 'MetaLeft', 'Meta', { metaKey: true }));
    expect(sent.map((e) => e.kind === 'Key' && [e.key, e.mods.ctrl, e.mods.meta])).toEqual([
      ['ControlLeft', true, false],
      ['KeyC', true, false],
      ['MetaLeft', false, true]
    ]);
  });

  test('releasing a held Shift sends its release twice: stale rule, then its own', () => {
    const { input, sent } = setup();
    input.key(key('keydown', 'ShiftLeft', 'Shift', { shiftKey: true }));
    input.key(key('keydown', 'KeyA', 'A', { shiftKey: true }));
    input.key(key('keyup', 'ShiftLeft', 'Shift'));
    expect(sent).toEqual([
      { kind: 'Key', key: 'ShiftLeft', pressed: true, mods: { ...NONE, shift: true }, repeat: false },
      { kind: 'TypeChar', text: 'A' },
      { kind: 'Key', key: 'ShiftLeft', pressed: false, mods: NONE, repeat: false },
      { kind: 'Key', key: 'ShiftLeft', pressed: false, mods: NONE, repeat: false }
    ]);
  });

  test.each([
    { what: 'an inactive tab', active: false, typing: false },
    { what: 'a focused page field', active: true, typing: true }
  ])('nothing is forwarded for $what', ({ active, typing }) => {
    const { input, sent } = setup({ active, typing });
    const down = key('keydown', 'KeyA', 'a');
    input.key(down);
    expect(sent).toEqual([]);
    expect(down.preventDefault).not.toHaveBeenCalled();
  });

  test('keys without a wire name stay with the web view', () => {
    const { input, sent } = setup();
    const f13 = key('keydown', 'F13', 'F13');
    input.key(f13);
    expect(sent).toEqual([]);
    expect(f13.preventDefault).not.toHaveBeenCalled();
  });

  test('losing focus with Alt held releases every held key and button at the last position', () => {
    const { input, sent } = setup();
    input.key(key('keydown', 'AltLeft', 'Alt', { altKey: true }));
    input.mouseDown(mouse(200, 100, 0));
    sent.length = 0;
    input.releaseHeldInput();
    expect(sent).toEqual([
      { kind: 'MouseButton', button: 'left', pressed: false, x: 0.5, y: 0.5 },
      { kind: 'Key', key: 'AltLeft', pressed: false, mods: NONE, repeat: false }
    ]);
    expect([input.heldKeys.size, input.heldButtons.size]).toEqual([0, 0]);
  });
});

describe('mouse', () => {
  test('positions are fractions of the picture, clamped', () => {
    const { input, sent } = setup();
    input.mouseMove(mouse(150, 75));
    input.mouseMove(mouse(0, 500));
    expect(sent).toEqual([
      { kind: 'MouseMove', x: 0.25, y: 0.25 },
      { kind: 'MouseMove', x: 0, y: 1 }
    ]);
  });

  test('a release without a press is not sent; back and forward keep the web view from navigating', () => {
    const { input, sent } = setup();
    input.mouseUp(mouse(100, 50, 0));
    const back = mouse(100, 50, 3);
    input.mouseDown(back);
    input.mouseUp(mouse(100, 50, 3));
    input.mouseDown(mouse(100, 50, 7));
    expect(back.preventDefault).toHaveBeenCalled();
    expect(sent.map((e) => e.kind === 'MouseButton' && [e.button, e.pressed])).toEqual([
      ['back', true],
      ['back', false]
    ]);
  });

  test('the context menu releases held buttons; the later release sends nothing', () => {
    const { input, sent } = setup();
    input.mouseDown(mouse(300, 150, 2));
    const menu = mouse(300, 150, 2);
    input.contextMenu(menu);
    input.mouseUp(mouse(300, 150, 2));
    expect(menu.preventDefault).toHaveBeenCalled();
    expect(sent).toEqual([
      { kind: 'MouseButton', button: 'right', pressed: true, x: 1, y: 1 },
      { kind: 'MouseButton', button: 'right', pressed: false, x: 1, y: 1 }
    ]);
  });

  test('wheel deltas go unchanged', () => {
    const { input, sent } = setup();
    const wheel = { ...mouse(200, 100), deltaX: 0, deltaY: 10 };
    input.wheel(wheel);
    expect(wheel.preventDefault).toHaveBeenCalled();
    expect(sent).toEqual([{ kind: 'MouseScroll', dx: 0, dy: 10, x: 0.5, y: 0.5 }]);
  });
});
