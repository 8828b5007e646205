import { describe, expect, test } from 'vitest';
import { createFakeBridge } from './fake-bridge';
import type { Answer } from './fake-core';

type Row = { name: string; extra: Record<string, unknown>; refused: string | null };

/** Calls `command` with `base` and each row's arguments: a refused call is a violation, any other is answered. */
function checkRows(command: string, base: Record<string, unknown>, answer: Answer, answered: unknown) {
  return async ({ extra, refused }: Row) => {
    const fake = createFakeBridge({ answers: { [command]: answer } });
    const call = fake.bridge.invoke(command as 'fs.write', { ...base, ...extra } as never);
    if (refused === null) {
      await expect(call).resolves.toEqual(answered);
      expect(fake.core.violations).toEqual([]);
    } else {
      await expect(call).rejects.toMatchObject({ message: expect.stringContaining(refused) });
      expect(fake.core.violations).toHaveLength(1);
    }
  };
}

describe('fake core: an upload chunk carries its bytes in exactly one form', () => {
  test.each<Row>([
    { name: 'a byte list', extra: { bytes: [0, 1, 255] }, refused: null },
    { name: 'base64 text', extra: { bytes_b64: 'AAH/' }, refused: null },
    { name: 'base64 with padding', extra: { bytes_b64: 'AAE=' }, refused: null },
    { name: 'empty base64', extra: { bytes_b64: '' }, refused: null },
    { name: 'a held ref', extra: { bytes_ref: 7 }, refused: null },
    { name: 'held ref 0', extra: { bytes_ref: 0 }, refused: null },
    { name: 'list and base64', extra: { bytes: [1], bytes_b64: 'AQ==' }, refused: 'give either bytes or bytes_b64, not both' },
    { name: 'list and ref', extra: { bytes: [1], bytes_ref: 7 }, refused: 'give one of bytes, bytes_b64 and bytes_ref, not two' },
    { name: 'base64 and ref', extra: { bytes_b64: 'AQ==', bytes_ref: 7 }, refused: 'give one of bytes, bytes_b64 and bytes_ref, not two' },
    { name: 'all three', extra: { bytes: [1], bytes_b64: 'AQ==', bytes_ref: 7 }, refused: 'give one of bytes, bytes_b64 and bytes_ref, not two' },
    { name: 'neither', extra: {}, refused: 'missing required key bytes or bytes_b64' },
    { name: 'a ref that is no whole number', extra: { bytes_ref: 1.5 }, refused: 'args.bytes_ref: expected uint' },
    { name: 'a ref given as text', extra: { bytes_ref: '7' }, refused: 'args.bytes_ref: expected uint' },
    { name: 'base64 without its padding', extra: { bytes_b64: 'AAE' }, refused: 'invalid base64' },
    { name: 'base64 with unused bits set', extra: { bytes_b64: 'AAF=' }, refused: 'invalid base64' },
    { name: 'base64 outside the alphabet', extra: { bytes_b64: 'AA-_' }, refused: 'invalid base64' }
  ])('$name', checkRows('multi_file_upload_chunk', { sessionId: 's', transferId: 1, offset: 0 }, { result: null }, null));
});

describe('fake core: a local write takes base64 text or a held ref, never both', () => {
  test.each<Row>([
    { name: 'base64 text', extra: { data_b64: 'AAH/' }, refused: null },
    { name: 'a held ref', extra: { data_ref: 3 }, refused: null },
    { name: 'both', extra: { data_b64: 'AAH/', data_ref: 3 }, refused: 'give exactly one of data_b64 and data_ref' },
    { name: 'neither', extra: {}, refused: 'give exactly one of data_b64 and data_ref' },
    { name: 'a negative ref', extra: { data_ref: -1 }, refused: 'args.data_ref: expected uint' }
  ])('$name', checkRows('fs.write', { rid: 1 }, { result: 3 }, 3));
});
