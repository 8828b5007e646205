import { describe, expect, it } from 'vitest';
import type { DirEntry, DirEntryKind } from '$lib/ipc/contract.gen';
import { actionableSelection, localEntry, localEntryKind, sortEntries } from './pane-entries';

const entry = (name: string, kind: DirEntryKind, size = 0, modified = 100): DirEntry => ({
  name,
  kind,
  size,
  modified_unix_seconds: modified,
  is_hidden: false,
  is_readonly: false
});

const listing = [
  entry('b.txt', 'File', 10, 300),
  entry('Zeta', 'Directory', 0, 50),
  entry('a.txt', 'File', 500, -1),
  entry('alpha', 'Directory', 0, 400),
  entry('C.txt', 'File', 10, 200)
];

const names = (entries: DirEntry[]) => entries.map((e) => e.name);

describe('sortEntries', () => {
  it.each([
    ['name', 'asc', ['alpha', 'Zeta', 'a.txt', 'b.txt', 'C.txt']],
    ['name', 'desc', ['Zeta', 'alpha', 'C.txt', 'b.txt', 'a.txt']],
    ['size', 'desc', ['Zeta', 'alpha', 'a.txt', 'C.txt', 'b.txt']],
    ['modified', 'asc', ['Zeta', 'alpha', 'C.txt', 'b.txt', 'a.txt']],
    ['modified', 'desc', ['alpha', 'Zeta', 'b.txt', 'C.txt', 'a.txt']]
  ] as const)('by %s %s keeps folders first and unknown times last', (column, direction, expected) => {
    expect(names(sortEntries(listing, column, direction))).toEqual(expected);
  });
});

describe('actionableSelection', () => {
  it('keeps only listed files and folders', () => {
    const entries = [entry('f', 'File'), entry('d', 'Directory'), entry('link', 'Symlink'), entry('dev', 'Other')];
    const selected = new Set(['f', 'd', 'link', 'dev', 'gone']);
    expect(names(actionableSelection(entries, selected))).toEqual(['f', 'd']);
  });
});

describe('local entries', () => {
  it('take the host shape, with unknown status as size 0 and time -1', () => {
    const info = { isFile: true, isDirectory: false, isSymlink: false, size: 1536, mtime: 1_700_000_000_999, atime: null, birthtime: null, readonly: true, mode: 0 };
    expect(localEntry('.rc', localEntryKind(info), info)).toEqual({
      name: '.rc', kind: 'File', size: 1536, modified_unix_seconds: 1_700_000_000, is_hidden: true, is_readonly: false
    });
    expect(localEntry('x', 'Other', null)).toMatchObject({ size: 0, modified_unix_seconds: -1, is_hidden: false });
    expect(localEntryKind({ isDirectory: true, isSymlink: true, isFile: false })).toBe('Directory');
    expect(localEntryKind({ isDirectory: false, isSymlink: true, isFile: true })).toBe('Symlink');
  });
});
