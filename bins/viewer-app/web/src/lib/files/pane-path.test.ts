import { describe, expect, it } from 'vitest';
import { joinPath, parentPath } from './pane-path';

describe('joinPath', () => {
  it.each([
    ['C:\\Users', 'a.txt', 'C:\\Users\\a.txt'],
    ['C:\\', 'a.txt', 'C:\\a.txt'],
    ['C:', 'a.txt', 'C:\\a.txt'],
    ['/home/me', 'a.txt', '/home/me/a.txt'],
    ['/', 'a.txt', '/a.txt'],
    ['relative', 'a.txt', 'relative/a.txt']
  ])('%s + %s', (folder, name, joined) => expect(joinPath(folder, name)).toBe(joined));
});

describe('parentPath', () => {
  it.each([
    ['C:\\Users\\me', 'C:\\Users'],
    ['C:\\Users', 'C:\\'],
    ['C:\\Users\\', 'C:\\'],
    ['C:\\', 'C:'],
    ['/home/me', '/home'],
    ['/home', '/home'],
    ['/home/me/', '/home']
  ])('%s goes up to %s', (path, parent) => expect(parentPath(path)).toBe(parent));
});
