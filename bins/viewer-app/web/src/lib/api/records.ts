// The conductor's records as far as the client and its own callers read them.
// Pages describe the records they show themselves.

export interface UserRecord {
  id: string;
  email: string;
  display_name: string | null;
  phone: string | null;
  avatar_url: string | null;
  email_verified: boolean;
  totp_enabled: boolean;
  can_create_org?: boolean;
}

export interface SignInResult {
  token: string;
  expires_at: string;
  user: UserRecord;
}

export interface TotpChallenge {
  needs_totp: true;
  partial_token: string;
  expires_at: string;
}

export type LoginAnswer = SignInResult | TotpChallenge;

export interface Organization {
  id: string;
  name: string;
  logo_url?: string | null;
  created_at?: string;
}

export interface MyPermissions {
  permissions: string[];
}

export interface RelayPick {
  relay_addr: string;
  relay: { tls_fingerprint: string; [key: string]: unknown };
}

export interface CodePresence {
  online: string[];
  in_session?: string[];
}

export interface TotpEnrollment {
  secret_base32: string;
  qr_png_base64: string;
}

export interface PendingEmailChange {
  token: string;
  new_email: string;
}

export interface AuditFilters {
  since?: string | null;
  until?: string | null;
  kind?: string | null;
  org_id?: string | null;
  user_id?: string | null;
  limit?: number | null;
}
