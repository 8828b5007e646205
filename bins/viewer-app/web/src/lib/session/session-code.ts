// The nine-digit session code, as typed into the code dialog and the
// anonymous page.
import type { Translate } from '$lib/devices/updater-badge';

export const CODE_DIGITS = 9;

export type DialogCode = { ok: true; digits: string; label: string } | { ok: false; error: string };

/** The dialog drops every separator; anything but nine digits is refused. */
export function readDialogCode(text: string, t: Translate): DialogCode {
  const digits = text.replace(/\D/g, '');
  if (digits.length !== CODE_DIGITS) return { ok: false, error: t('ui.session_code_invalid') };
  return { ok: true, digits, label: t('ui.session_code_label', { values: { group1: digits.slice(0, 3), group2: digits.slice(3, 6), group3: digits.slice(6) } }) };
}

/** The anonymous page drops only white space. */
export function pageCode(text: string): string | null {
  const code = text.replace(/\s/g, '');
  return /^[0-9]{9}$/.test(code) ? code : null;
}
