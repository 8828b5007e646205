import { describe, expect, test } from 'vitest';
import { manifestText, parseManifest } from './transfer-manifest';
import type { TransferRecord } from './transfer-record';

const download = (extra: Record<string, unknown> = {}) => ({
  id: 7, sessionId: 's1', direction: 'download', srcPath: '/h/f', destPath: '/l/in/f', name: 'f',
  totalBytes: 10, transferredBytes: 4, state: 'paused', startedAt: 1, ackedOffset: 0, pressureLevel: 0, ...extra
});

describe('the manifest', () => {
  test('keeps a download\'s folder and its partial, and gives them back', () => {
    const rec = download({ partialPath: '/l/in/f.7.partial', within: '/l/in', state: 'running' }) as TransferRecord;
    expect(parseManifest(manifestText([rec]))).toEqual([{ ...rec, state: 'paused' }]);
  });

  test('loads an entry of an older manifest, which has no folder', () => {
    expect(parseManifest(JSON.stringify({ version: 1, entries: [download()] }))).toEqual([download()]);
  });

  test.each([
    ['a folder that is not a text', { within: 42 }],
    ['a partial that is not a text', { partialPath: ['/etc/passwd'] }]
  ])('leaves out an entry with %s', (_, extra) => {
    expect(parseManifest(JSON.stringify({ version: 1, entries: [download(extra), download({ id: 8 })] })).map((e) => e.id)).toEqual([8]);
  });
});
