import { describe, expect, test, vi } from 'vitest';
import type { InputEvent } from '$lib/ipc/contract.gen';
import { SessionInput, toWireButton, toWireKey, type KeyLike } from './input-map';

function setup({ active = true, typing = false, mac = false } = {}) {
  const sent: InputEvent[] = [];
  const input = new SessionInput(
    {
      send: (e) => sent.push(e),
      isActive: () => active,
      rect: () => ({ left: 100, top: 50, width: 200, height: 100 }),
      typingInPage: () => typing
    },
    { mac }
  );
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

  test.each([
    { mac: false, mode: 0, deltas: [10, -10], sent: [10, -10] },
    { mac: true, mode: 0, deltas: [10, -49], sent: [30, -147] },
    { mac: true, mode: 0, deltas: [60, -50], sent: [60, -50] },
    { mac: true, mode: 0, deltas: [0, 0], sent: [0, 0] },
    { mac: true, mode: 1, deltas: [3, 10], sent: [3, 10] }
  ])('wheel (mac $mac, mode $mode) $deltas → $sent', ({ mac, mode, deltas, sent: expected }) => {
    const { input, sent } = setup({ mac });
    const wheel = { ...mouse(200, 100), deltaX: deltas[0], deltaY: deltas[1], deltaMode: mode };
    input.wheel(wheel);
    expect(wheel.preventDefault).toHaveBeenCalled();
    expect(sent).toEqual([{ kind: 'MouseScroll', dx: expected[0], dy: expected[1], x: 0.5, y: 0.5 }]);
  });
});

describe('on macOS', () => {
  // Events in the order the web view delivers them; `mods` flags are those it reports.
  type Step = ['down' | 'up', string, string, Partial<KeyLike>?] | ['click'] | ['blur'];
  const CTRL = { ...NONE, ctrl: true };
  const keyEvent = (key: string, pressed: boolean, mods = NONE) => ({ kind: 'Key', key, pressed, mods, repeat: false });

  test.each<{ what: string; steps: Step[]; sent: unknown[] }>([
    {
      what: 'Command+C is Control+C, Control let go with Command',
      steps: [
        ['down', 'MetaLeft', 'Meta', { metaKey: true }],
        ['down', 'KeyC', 'c', { metaKey: true }],
        ['up', 'KeyC', 'c', { metaKey: true }],
        ['up', 'MetaLeft', 'Meta']
      ],
      sent: [keyEvent('ControlLeft', true, CTRL), keyEvent('KeyC', true, CTRL), keyEvent('KeyC', false, CTRL), keyEvent('ControlLeft', false)]
    },
    {
      what: 'the right Command key becomes the right Control key',
      steps: [
        ['down', 'MetaRight', 'Meta', { metaKey: true }],
        ['down', 'KeyV', 'v', { metaKey: true }],
        ['up', 'MetaRight', 'Meta']
      ],
      sent: [keyEvent('ControlRight', true, CTRL), keyEvent('KeyV', true, CTRL), keyEvent('ControlRight', false)]
    },
    {
      what: 'Command alone is a Meta tap at its release; repeats add nothing',
      steps: [
        ['down', 'MetaLeft', 'Meta', { metaKey: true }],
        ['down', 'MetaLeft', 'Meta', { metaKey: true, repeat: true }],
        ['up', 'MetaLeft', 'Meta']
      ],
      sent: [keyEvent('MetaLeft', true), keyEvent('MetaLeft', false)]
    },
    {
      what: 'Command+Shift+4 is left to the system after releasing what it pressed',
      steps: [
        ['down', 'MetaLeft', 'Meta', { metaKey: true }],
        ['down', 'ShiftLeft', 'Shift', { metaKey: true, shiftKey: true }],
        ['down', 'Digit4', '$', { metaKey: true, shiftKey: true }],
        ['up', 'MetaLeft', 'Meta', { shiftKey: true }]
      ],
      sent: [
        keyEvent('ControlLeft', true, CTRL),
        keyEvent('ShiftLeft', true, { ...CTRL, shift: true }),
        keyEvent('ControlLeft', false),
        keyEvent('ShiftLeft', false)
      ]
    },
    {
      what: 'Command-click is Control-click',
      steps: [['down', 'MetaLeft', 'Meta', { metaKey: true }], ['click'], ['up', 'MetaLeft', 'Meta']],
      sent: [
        keyEvent('ControlLeft', true, CTRL),
        { kind: 'MouseButton', button: 'left', pressed: true, x: 0.5, y: 0.5 },
        keyEvent('ControlLeft', false)
      ]
    },
    {
      what: 'a Command whose release was missed is dropped at the next key without Meta',
      steps: [
        ['down', 'MetaLeft', 'Meta', { metaKey: true }],
        ['down', 'KeyC', 'c', { metaKey: true }],
        ['down', 'KeyX', 'x'],
        ['up', 'MetaLeft', 'Meta']
      ],
      sent: [keyEvent('ControlLeft', true, CTRL), keyEvent('KeyC', true, CTRL), keyEvent('ControlLeft', false), { kind: 'TypeChar', text: 'x' }]
    },
    {
      what: 'a pending Command is forgotten with the focus, no tap follows',
      steps: [['down', 'MetaLeft', 'Meta', { metaKey: true }], ['blur'], ['up', 'MetaLeft', 'Meta']],
      sent: []
    },
    {
      what: 'Meta reported without a Command key seen still counts as Control',
      steps: [['down', 'KeyA', 'a', { metaKey: true }]],
      sent: [keyEvent('KeyA', true, CTRL)]
    }
  ])('$what', ({ steps, sent: expected }) => {
    const { input, sent } = setup({ mac: true });
    for (const step of steps) {
      if (step[0] === 'click') input.mouseDown(mouse(200, 100, 0));
      else if (step[0] === 'blur') input.releaseHeldInput();
      else input.key(key(step[0] === 'down' ? 'keydown' : 'keyup', step[1], step[2], step[3]));
    }
    expect(sent).toEqual(expected);
  });

  test('the screenshot chord keeps its default; Command keys lose theirs', () => {
    const { input } = setup({ mac: true });
    const command = key('keydown', 'MetaLeft', 'Meta', { metaKey: true });
    const chord = key('keydown', 'Digit3', '#', { metaKey: true, shiftKey: true });
    input.key(command);
    input.key(chord);
    expect(command.preventDefault).toHaveBeenCalled();
    expect(chord.preventDefault).not.toHaveBeenCalled();
  });

  test('elsewhere the same chord is an ordinary key with meta', () => {
    const { input, sent } = setup({ mac: false });
    input.key(key('keydown', 'Digit4', '$', { metaKey: true, shiftKey: true }));
    expect(sent).toEqual([keyEvent('Digit4', true, { ...NONE, shift: true, meta: true })]);
  });
});
