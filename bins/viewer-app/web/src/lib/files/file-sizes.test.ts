import { describe, expect, it } from 'vitest';
import { formatListSize, formatPaneSize, transferPercent } from './file-sizes';

describe('size formats', () => {
  it.each([
    [0, '0 B', '0 B'],
    [1023, '1023 B', '1023 B'],
    [1536, '1.5 KB', '2 KB'],
    [1024 * 1024 - 1, '1024.0 KB', '1024 KB'],
    [1.25 * 1024 * 1024, '1.3 MB', '1.3 MB'],
    [3 * 1024 ** 3, '3.00 GB', '3.00 GB']
  ])('%d bytes: pane %s, lists %s', (bytes, pane, list) => {
    expect(formatPaneSize(bytes)).toBe(pane);
    expect(formatListSize(bytes)).toBe(list);
  });
});

describe('transferPercent', () => {
  it.each([
    [0, 0, 0],
    [500, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [5, 4, 100]
  ])('%d of %d is %d %%', (done, total, percent) => expect(transferPercent(done, total)).toBe(percent));
});
