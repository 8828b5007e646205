import { expect, test } from 'vitest';
import { isMacPlatform } from './platform';

test.each([
  ['MacIntel', 'anything', true],
  ['Linux x86_64', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', false],
  ['', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', true],
  ['', 'Mozilla/5.0 (X11; Linux x86_64)', false],
  ['Win32', '', false]
])('platform %j, agent %j → mac %s', (platform, agent, mac) => expect(isMacPlatform(platform, agent)).toBe(mac));
