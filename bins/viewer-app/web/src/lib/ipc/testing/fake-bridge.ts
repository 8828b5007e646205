// A bridge for unit tests of stores: the shipped bridge script over the fake
// core, in Node, with no browser. Hand `source` to a store factory.
import bridgeScript from '../../../../../native/platform/shell/src/bridge.js?raw';
import { buildBridge, type IpcBridge } from '../bridge-record';
import type { NativeIpc } from '../native-global';
import { FakeCore, type Answer } from './fake-core';

export interface FakeBridge {
  bridge: IpcBridge;
  /** What store factories take: resolves to the bridge. */
  source: () => Promise<IpcBridge>;
  core: FakeCore;
  /** The argument objects of every call of the command so far. */
  calls(command: string): Array<Record<string, unknown>>;
}

export function createFakeBridge(options: { answers?: Record<string, Answer> } = {}): FakeBridge {
  const win: Record<string, unknown> = {};
  const core = new FakeCore(win, bridgeScript, options.answers);
  const bridge = buildBridge(win.__KESTROVA_IPC__ as NativeIpc);
  return {
    bridge,
    source: async () => bridge,
    core,
    calls: (command) => core.calls.filter((c) => c.command === command).map((c) => c.args)
  };
}
