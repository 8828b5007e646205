// The editable fields of a policy, their defaults, and the one check the page
// makes before a save: a number field holds a whole number. The ranges are the
// conductor's to enforce (the fields only offer them); a fraction is no value
// these fields can take at all.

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

/** The number fields of the copy that hold no whole number, in the order the page shows them. */
export function notWholeNumbers(copy: PolicyCopy): NumberField[] {
  const fields: NumberField[] = ['password_min_length', 'ad_hoc_password_rotation_seconds', 'idle_disconnect_seconds'];
  return fields.filter((field) => {
    const value = copy[field];
    return value !== undefined && value !== null && !Number.isInteger(value);
  });
}
