import { afterEach, describe, expect, test, vi } from 'vitest';
import { ipcBridge, requireBridge, NEEDS_APPLICATION, resetIpcBridgeForTesting } from './bridge';

afterEach(() => {
  vi.unstubAllGlobals();
  resetIpcBridgeForTesting();
});

describe('ipcBridge', () => {
  test('without a window there is no bridge, and native features say they need the application', async () => {
    expect(await ipcBridge()).toBeNull();
    await expect(requireBridge()).rejects.toThrow(NEEDS_APPLICATION);
  });

  test('a window without the injected object has no bridge', async () => {
    vi.stubGlobal('window', {});
    expect(await ipcBridge()).toBeNull();
    expect(await ipcBridge()).toBeNull();
  });

  test('a malformed injected object warns once and counts as absent', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.stubGlobal('window', { __KESTROVA_IPC__: { invoke: 1 } });
    expect(await ipcBridge()).toBeNull();
    expect(await ipcBridge()).toBeNull();
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });

  test('invoke passes an empty object when no arguments are given; listen resolves to an unsubscribe', async () => {
    const invoke = vi.fn(async () => 42);
    const unlisten = vi.fn();
    const listen = vi.fn(() => unlisten);
    vi.stubGlobal('window', { __KESTROVA_IPC__: { invoke, listen, Channel: class {} } });
    const bridge = await ipcBridge();
    expect(bridge).not.toBeNull();
    expect(await bridge!.invoke('auth_state')).toBe(42);
    expect(invoke).toHaveBeenCalledWith('auth_state', {});
    const stop = await bridge!.listen('x', () => {});
    stop();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});
