// The editable fields of a policy, their defaults, and the rules the page
// checks before a save: the conductor would refuse the numbers otherwise, and
// the user should see why before anything is sent.

export const POLICY_DEFAULTS = {
  name: '',
  description: null as string | null,
  password_min_length: 8,
  password_require_complexity: false,
  ad_hoc_password_rotation_seconds: 0,
  remove_remote_wallpaper: false,
  show_remote_cursor: true,
  idle_disconnect_seconds: 0,
  allow_clipboard: true,
  allow_file_transfer: true,
  restrict_file_transfer_to_home: true,
  allow_input_blocking: true,
  allow_audio: true,
  allow_blackout: true,
  code_mode_access: 'anonymous' as string,
  rotate_code_on_disconnect: false,
  rotate_password_on_disconnect: false,
  lock_host_on_disconnect: false,
  blackout_window_classes: null as string | null,
  blackout_title_patterns: null as string | null,
  is_default: false
};

export type PolicyField = keyof typeof POLICY_DEFAULTS;
export const POLICY_FIELDS = Object.keys(POLICY_DEFAULTS) as PolicyField[];

export type BooleanField = {
  [K in PolicyField]: (typeof POLICY_DEFAULTS)[K] extends boolean ? K : never;
}[PolicyField];
export type NumberField = 'password_min_length' | 'ad_hoc_password_rotation_seconds' | 'idle_disconnect_seconds';

export const MIN_PASSWORD_LENGTH = 4;
export const MAX_PASSWORD_LENGTH = 32;

/** A stored policy: its id, when it last changed, and whichever of the fields it holds. */
export type Policy = { id: string; updated_at?: string | null } & Partial<Record<PolicyField, unknown>>;

/** The working copy: the fields the stored policy holds, as edited; an absent field stays absent. */
export type PolicyCopy = Partial<Record<PolicyField, unknown>>;

export function copyOf(policy: Policy | null): PolicyCopy {
  const copy: PolicyCopy = {};
  if (policy === null) return { ...POLICY_DEFAULTS };
  for (const field of POLICY_FIELDS) if (field in policy) copy[field] = policy[field];
  return copy;
}

/** What a control shows: the copy's value, or the default when it is null or absent. */
export function shown<F extends PolicyField>(copy: PolicyCopy, field: F): (typeof POLICY_DEFAULTS)[F] {
  const value = copy[field];
  return (value === null || value === undefined ? POLICY_DEFAULTS[field] : value) as (typeof POLICY_DEFAULTS)[F];
}

/** The typed text of a number field as stored: an emptied field is 0. */
export function typedNumber(text: string): number {
  return text.trim() === '' ? 0 : Number(text);
}

export type NumberProblem = { field: NumberField; rule: 'length' | 'seconds' };

/** The number fields of the copy that the conductor would refuse, in the order the page shows them. */
export function numberProblems(copy: PolicyCopy): NumberProblem[] {
  const problems: NumberProblem[] = [];
  const present = (f: NumberField) => copy[f] !== undefined && copy[f] !== null;
  const length = copy.password_min_length;
  if (present('password_min_length') && !(Number.isInteger(length) && (length as number) >= MIN_PASSWORD_LENGTH && (length as number) <= MAX_PASSWORD_LENGTH)) {
    problems.push({ field: 'password_min_length', rule: 'length' });
  }
  for (const field of ['ad_hoc_password_rotation_seconds', 'idle_disconnect_seconds'] as const) {
    const value = copy[field];
    if (present(field) && !(Number.isInteger(value) && (value as number) >= 0)) problems.push({ field, rule: 'seconds' });
  }
  return problems;
}
