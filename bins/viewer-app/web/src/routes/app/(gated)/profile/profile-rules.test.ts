import { describe, expect, test } from 'vitest';
import { readSoleOwnerList } from './profile-rules';

describe('readSoleOwnerList', () => {
  test.each([
    { message: 'SOLE_OWNER:{"sole_owner_of":["Acme","Beta"]}', list: ['Acme', 'Beta'] },
    { message: 'SOLE_OWNER:{}', list: [] },
    { message: 'SOLE_OWNER:not json', list: [] },
    { message: 'SOLE_OWNER:{"sole_owner_of":"Acme"}', list: [] },
    { message: 'current password is incorrect', list: null },
    { message: 'sole_owner:{"sole_owner_of":["x"]}', list: null }
  ])('$message', ({ message, list }) => {
    expect(readSoleOwnerList(message)).toEqual(list);
  });
});
