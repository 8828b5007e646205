import { describe, expect, test } from 'vitest';
import { createFakeBridge } from './fake-bridge';

describe('fake core: an upload chunk carries its bytes in exactly one form', () => {
  const base = { sessionId: 's', transferId: 1, offset: 0 };
  test.each([
    { name: 'a byte list', extra: { bytes: [0, 1, 255] }, refused: null },
    { name: 'base64 text', extra: { bytes_b64: 'AAH/' }, refused: null },
    { name: 'base64 with padding', extra: { bytes_b64: 'AAE=' }, refused: null },
    { name: 'empty base64', extra: { bytes_b64: '' }, refused: null },
    { name: 'both', extra: { bytes: [1], bytes_b64: 'AQ==' }, refused: 'not both' },
    { name: 'neither', extra: {}, refused: 'missing required key bytes or bytes_b64' },
    { name: 'base64 without its padding', extra: { bytes_b64: 'AAE' }, refused: 'invalid base64' },
    { name: 'base64 with unused bits set', extra: { bytes_b64: 'AAF=' }, refused: 'invalid base64' },
    { name: 'base64 outside the alphabet', extra: { bytes_b64: 'AA-_' }, refused: 'invalid base64' }
  ])('$name', async ({ extra, refused }) => {
    const fake = createFakeBridge({ answers: { multi_file_upload_chunk: { result: null } } });
    const call = fake.bridge.invoke('multi_file_upload_chunk', { ...base, ...extra });
    if (refused === null) {
      await expect(call).resolves.toBeNull();
      expect(fake.core.violations).toEqual([]);
    } else {
      await expect(call).rejects.toMatchObject({ message: expect.stringContaining(refused) });
      expect(fake.core.violations).toHaveLength(1);
    }
  });
});
