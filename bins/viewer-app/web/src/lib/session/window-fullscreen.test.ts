import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Shell } from '$lib/ipc/shell';
import { WindowFullscreen } from './window-fullscreen';

/** A shell window whose answers (or refusals) a row chooses; records the calls in order. */
function fakeWindow(state: { fullscreen?: boolean | Error; maximized?: boolean | Error; refuse?: 'set_fullscreen' | 'maximize' }) {
  const calls: string[] = [];
  const answer = (name: string, value: () => boolean | Error | undefined) => async () => {
    calls.push(name);
    const now = value();
    if (now instanceof Error) throw now;
    return now ?? false;
  };
  const window = {
    isFullscreen: answer('isFullscreen', () => state.fullscreen),
    isMaximized: answer('isMaximized', () => state.maximized),
    setFullscreen: async (value: boolean) => {
      calls.push(`setFullscreen(${value})`);
      if (state.refuse === 'set_fullscreen') throw new Error('window refused');
    },
    maximize: async () => {
      calls.push('maximize');
      if (state.refuse === 'maximize') throw new Error('window refused');
    }
  };
  const screen = new WindowFullscreen(async () => ({ window }) as unknown as Shell);
  return { screen, calls };
}

afterEach(() => vi.restoreAllMocks());

describe('entering and leaving the window full screen', () => {
  it.each([
    {
      name: 'a plain window goes full screen and comes back plain',
      window: {},
      enter: ['isFullscreen', 'isMaximized', 'setFullscreen(true)'],
      leave: ['setFullscreen(false)']
    },
    {
      name: 'a maximised window is maximised again afterwards',
      window: { maximized: true },
      enter: ['isFullscreen', 'isMaximized', 'setFullscreen(true)'],
      leave: ['setFullscreen(false)', 'maximize']
    },
    {
      name: 'a window already full screen by other means stays full screen',
      window: { fullscreen: true, maximized: true },
      enter: ['isFullscreen'],
      leave: []
    },
    {
      name: 'a failed full-screen query counts as not full screen',
      window: { fullscreen: new Error('no answer'), maximized: true },
      enter: ['isFullscreen', 'isMaximized', 'setFullscreen(true)'],
      leave: ['setFullscreen(false)', 'maximize']
    },
    {
      name: 'a failed maximised query counts as not maximised',
      window: { maximized: new Error('no answer') },
      enter: ['isFullscreen', 'isMaximized', 'setFullscreen(true)'],
      leave: ['setFullscreen(false)']
    }
  ])('$name', async (row) => {
    const { screen, calls } = fakeWindow(row.window);
    expect(await screen.enter()).toBe(true);
    expect(calls).toEqual(row.enter);
    calls.length = 0;
    expect(await screen.leave()).toBe(true);
    expect(calls).toEqual(row.leave);
  });

  it('each round sees the window as it is when that round begins', async () => {
    const state: { maximized: boolean } = { maximized: true };
    const { screen, calls } = fakeWindow(state);
    await screen.enter();
    await screen.leave();
    state.maximized = false;
    calls.length = 0;
    await screen.enter();
    await screen.leave();
    expect(calls).toEqual(['isFullscreen', 'isMaximized', 'setFullscreen(true)', 'setFullscreen(false)']);
  });

  it('a window that cannot be maximised again is only warned about', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { screen, calls } = fakeWindow({ maximized: true, refuse: 'maximize' });
    await screen.enter();
    expect(await screen.leave()).toBe(true);
    expect(calls.at(-1)).toBe('maximize');
    expect(warn).toHaveBeenCalledOnce();
  });
});

describe('when the window cannot do it', () => {
  it('outside the application window both report "not possible" without a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const screen = new WindowFullscreen(async () => null);
    expect(await screen.enter()).toBe(false);
    expect(await screen.leave()).toBe(false);
    expect(warn).not.toHaveBeenCalled();
  });

  it('a refused full screen is "not possible", with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { screen } = fakeWindow({ refuse: 'set_fullscreen' });
    expect(await screen.enter()).toBe(false);
    expect(await screen.leave()).toBe(false);
    expect(warn).toHaveBeenCalledTimes(2);
  });
});
