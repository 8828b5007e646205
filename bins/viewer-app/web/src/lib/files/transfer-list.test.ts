import { describe, expect, it } from 'vitest';
import { splitTransfers, transferSessionLabel, type LabelledSession, type TransferRow } from './transfer-list';

const row = (id: number, state: TransferRow['state'], startedAt: number): TransferRow => ({
  id, sessionId: 's', direction: 'upload', srcPath: '/a', destPath: 'C:\\a', name: 'a', totalBytes: 1, transferredBytes: 0, state, startedAt
});

describe('splitTransfers', () => {
  it('splits by state, newest first then higher id first', () => {
    const { active, recent } = splitTransfers([row(1, 'running', 10), row(2, 'completed', 20), row(3, 'paused', 30), row(4, 'starting', 10), row(5, 'failed', 5), row(6, 'cancelled', 20)]);
    expect(active.map((r) => r.id)).toEqual([3, 4, 1]);
    expect(recent.map((r) => r.id)).toEqual([6, 2, 5]);
  });
});

describe('transferSessionLabel', () => {
  const texts = { background: '(background)', closed: '(closed)', unknown: '(unknown)' };
  const sessions: LabelledSession[] = [
    { id: 'live', targetDeviceId: 'dev-live', targetLabel: 'Office PC' },
    { id: 'bg', targetDeviceId: null, targetLabel: 'Laptop', runningInBackground: true },
    { id: 'reopened', targetDeviceId: 'abcd1234ffff', targetLabel: 'Lab box' }
  ];
  it.each([
    ['its own session', { sessionId: 'live' }, 'Office PC'],
    ['a background session', { sessionId: 'bg' }, 'Laptop (background)'],
    ['a new session to the same device', { sessionId: 'old', targetDeviceId: 'abcd1234ffff' }, 'Lab box'],
    ['a closed device session', { sessionId: 'old', targetDeviceId: 'abcd1234eeee5678' }, '(closed) abcd1234…'],
    ['a closed code session', { sessionId: 'old' }, '(unknown)']
  ])('%s', (_, transfer, label) => expect(transferSessionLabel(transfer, sessions, texts)).toBe(label));
});
