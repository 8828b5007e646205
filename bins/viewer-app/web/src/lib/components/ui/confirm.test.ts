import { describe, expect, test } from 'vitest';
import { confirmDialog, requestConfirm } from './confirm.svelte';

describe('requestConfirm', () => {
  test('confirm resolves true and closes; cancel resolves false', async () => {
    const first = requestConfirm({ message: 'Delete it?' });
    expect(confirmDialog.open).toBe(true);
    expect(confirmDialog.destructive).toBe(true);
    confirmDialog.confirm();
    expect(confirmDialog.open).toBe(false);
    await expect(first).resolves.toBe(true);

    const second = requestConfirm({ message: 'Again?', destructive: false, confirmLabel: 'Go' });
    expect(confirmDialog.destructive).toBe(false);
    expect(confirmDialog.confirmLabel).toBe('Go');
    confirmDialog.cancel();
    await expect(second).resolves.toBe(false);
  });

  test('a second request settles the first with false and keeps its own options', async () => {
    const first = requestConfirm({ message: 'One', title: 'First' });
    const second = requestConfirm({ message: 'Two' });
    await expect(first).resolves.toBe(false);
    expect(confirmDialog.open).toBe(true);
    expect(confirmDialog.message).toBe('Two');
    expect(confirmDialog.title).toBeUndefined();
    confirmDialog.confirm();
    await expect(second).resolves.toBe(true);
  });

  test('the dialog state changes only through its methods', () => {
    void requestConfirm({ message: 'Delete it?' });
    for (const field of ['open', 'message', 'title', 'confirmLabel', 'cancelLabel', 'destructive']) {
      expect(() => Object.assign(confirmDialog, { [field]: undefined }), field).toThrow(TypeError);
    }
    expect([confirmDialog.open, confirmDialog.message]).toEqual([true, 'Delete it?']);
    confirmDialog.cancel();
  });

  test('answering with nothing waiting does no harm', () => {
    confirmDialog.confirm();
    confirmDialog.cancel();
    expect(confirmDialog.open).toBe(false);
  });
});
