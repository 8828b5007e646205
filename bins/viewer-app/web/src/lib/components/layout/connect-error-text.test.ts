import { describe, expect, test } from 'vitest';
import { cleanConnectError } from './connect-error-text';

describe('cleanConnectError', () => {
  test.each([
    ['502 Bad Gateway: relay unreachable', 'relay unreachable'],
    ['  403 Forbidden:   no access  ', 'no access'],
    ['Relay Error: host offline', 'host offline'],
    ['404 Not Found: RELAY ERROR:  gone ', 'gone'],
    ['relay error:', ''],
    // Only a leading prefix goes; a code inside the text stays.
    ['host said 500 Internal Error: x', 'host said 500 Internal Error: x'],
    ['12 Short: y', '12 Short: y'],
    ['wrong password', 'wrong password']
  ])('%j → %j', (raw, shown) => {
    expect(cleanConnectError(raw)).toBe(shown);
  });
});
