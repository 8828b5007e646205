import { describe, expect, test } from 'vitest';
import { chunkBytes, type ChunkEvent } from './chunk-bytes';

// The bridge drops a payload that breaks the contract's types, but the store's
// own check must not lean on that: a length that is no byte count is refused here too.
describe('a chunk event carries its bytes in exactly one usable form', () => {
  const base = { session_id: 's1', transfer_id: 1, offset: 8, eof: false };
  test.each([
    [{ bytes_ref: 3, length: 4 }, { ref: 3, length: 4 }],
    [{ bytes_ref: 0, length: 0 }, { ref: 0, length: 0 }],
    [{ bytes_b64: 'AAE=' }, { b64: 'AAE=', length: 2 }],
    [{ bytes_b64: '' }, { b64: '', length: 0 }],
    [{ bytes_b64: 'AAE' }, 'chunk at offset 8 is not base64'],
    [{ bytes_ref: 3 }, 'chunk at offset 8 names held bytes without their length'],
    [{ bytes_ref: 3, length: 1.5 }, 'chunk at offset 8 names held bytes without their length'],
    [{ bytes_ref: 3, length: -1 }, 'chunk at offset 8 names held bytes without their length'],
    [{ bytes_ref: 3, length: '4' }, 'chunk at offset 8 names held bytes without their length'],
    [{ bytes_b64: 'AAE=', bytes_ref: 3, length: 2 }, 'chunk at offset 8 carries its bytes both as base64 and by ref'],
    [{ bytes_b64: 'AAE=', length: 2 }, 'chunk at offset 8 gives a length without a ref'],
    [{}, 'chunk at offset 8 carries no bytes']
  ])('%o', (fields, expected) => {
    expect(chunkBytes({ ...base, ...fields } as ChunkEvent)).toEqual(expected);
  });
});
