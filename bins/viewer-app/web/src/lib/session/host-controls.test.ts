import { describe, expect, it } from 'vitest';
import type { MonitorInfo } from '$lib/ipc/contract.gen';
import { comboEvents, displayChoices, hostFamily, keyCombos } from './host-controls';

const flags = (events: ReturnType<typeof comboEvents>) =>
  events.map((e) => (e.kind === 'Key' ? [e.key, e.pressed, Object.keys(e.mods).filter((m) => e.mods[m as 'ctrl'])] : null));

describe('key combinations', () => {
  it('Task Manager presses ctrl then shift, taps Escape, and releases in reverse', () => {
    expect(flags(comboEvents(['ctrl', 'shift'], 'Escape'))).toEqual([
      ['ControlLeft', true, ['ctrl']],
      ['ShiftLeft', true, ['shift', 'ctrl']],
      ['Escape', true, ['shift', 'ctrl']],
      ['Escape', false, ['shift', 'ctrl']],
      ['ShiftLeft', false, ['ctrl']],
      ['ControlLeft', false, []]
    ]);
  });

  it('a modifier sent as the key itself sets no flag', () => {
    expect(flags(comboEvents([], 'MetaLeft'))).toEqual([['MetaLeft', true, []], ['MetaLeft', false, []]]);
  });

  it('a macOS host gets only the shared keys and its own two', () => {
    expect(hostFamily('h264_videotoolbox')).toBe('macos');
    expect(hostFamily(undefined)).toBe('windows');
    expect(keyCombos('macos').map((c) => c.key)).toEqual(['Escape', 'Tab', 'Delete', 'Tab', 'Space']);
    expect(keyCombos('windows')).toHaveLength(13);
  });
});

describe('host display choices', () => {
  const monitor = (over: Partial<MonitorInfo>): MonitorInfo => ({
    id: 'm', name: 'M', width: 2560, height: 1440, is_primary: true, is_selected: false, available_modes: [], ...over
  });

  it('a reference monitor with modes replaces the fixed list and marks its own size', () => {
    const modes = [{ width: 2560, height: 1440 }, { width: 1280, height: 720 }];
    const { choices, marked } = displayChoices([monitor({ available_modes: modes })], null);
    expect(choices.map((c) => c.label)).toEqual(['2560 × 1440', '1280 × 720']);
    expect(marked?.label).toBe('2560 × 1440');
  });

  it('without modes the fixed list starts with the native entry, marked while there is no resolution', () => {
    const { choices, marked } = displayChoices([monitor({})], null);
    expect(choices[0]).toEqual({ label: 'Native (restore)', width: 0, height: 0 });
    expect(marked).toBe(choices[0]);
    expect(displayChoices(undefined, { width: 1366, height: 768 }).marked?.label).toBe('1366 × 768');
  });
});
