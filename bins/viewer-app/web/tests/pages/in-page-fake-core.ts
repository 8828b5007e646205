// Bundled into every page that runs with the fake core (see fake-core.ts):
// installs the fake message handler and the shipped bridge script before any
// page script runs. Answers computed from the arguments are asked of the test
// process through an exposed binding.
import { FakeCore, type Answer } from '../../src/lib/ipc/testing/fake-core';
import { installFakeFiles } from '../../src/lib/ipc/testing/fake-files';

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

/** The in-memory local disk and host disks behind the fake core; `local` maps paths to file sizes, texts, or "dir". */
w.__krInstallFakeFiles = (local: Record<string, number | string>) => {
  const files = installFakeFiles(w.__krFakeCore as FakeCore);
  for (const [path, entry] of Object.entries(local)) {
    if (entry === 'dir') files.mkdirs(files.local, path);
    else files.put(files.local, path, typeof entry === 'number' ? new Uint8Array(entry) : new TextEncoder().encode(entry));
  }
  // The file browser's copies from this computer to this computer.
  (w.__krFakeCore as FakeCore).answer('fs.copy_file', (a) => {
    const bytes = files.file(files.local, a.fromPath as string);
    if (bytes === undefined) throw new Error(`No such file or directory (os error 2): ${a.fromPath as string}`);
    files.put(files.local, a.toPath as string, bytes);
    return null;
  });
  w.__krFakeFiles = files;
};
