// Bundled into every page that runs with the fake core (see fake-core.ts):
// installs the fake message handler and the shipped bridge script before any
// page script runs. Answers computed from the arguments are asked of the test
// process through an exposed binding.
import { FakeCore, type Answer } from '../../src/lib/ipc/testing/fake-core';

type Remote = (command: string, args: unknown) => Promise<{ result: unknown } | { error: string }>;

const w = window as unknown as Record<string, unknown>;

/** An answer that the test process computes from the arguments. */
function remoteAnswer(command: string): Answer {
  return async (args) => {
    const out = await (w.__krFakeCoreRemote as Remote)(command, args);
    if ('error' in out) throw out.error;
    return out.result;
  };
}

w.__krRemoteAnswer = remoteAnswer;
w.__krInstallFakeCore = (bridgeScript: string, answers: Record<string, Answer>, remote: string[]) => {
  const all: Record<string, Answer> = { ...answers };
  for (const command of remote) all[command] = remoteAnswer(command);
  w.__krFakeCore = new FakeCore(window, bridgeScript, all);
};
