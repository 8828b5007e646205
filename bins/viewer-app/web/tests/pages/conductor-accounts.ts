// Accounts, sign-in and organisations of the fake conductor, kept as state so
// that a page test drives the same flow as against the real service. It is as
// strict as the service: signed-in routes need a live bearer token, JSON
// bodies need their content type and their fields, and refusals carry {error}
// (and {reason} for a rejected token).
import { randomUUID } from 'node:crypto';
import type { ConductorReply, ConductorRequest, FakeConductor } from './fake-conductor';

export interface AccountUser {
  id: string;
  email: string;
  password: string;
  display_name: string | null;
  phone: string | null;
  avatar_url: string | null;
  email_verified: boolean;
  totp_enabled: boolean;
  can_create_org: boolean;
  /** The one-time code the user's authenticator shows while one-time codes are on. */
  totp_code: string;
}

export interface AccountOrg {
  id: string;
  name: string;
  logo_url: string | null;
  created_at: string;
  /** Member id → permission keys. */
  members: Map<string, string[]>;
  owners: Set<string>;
}

interface TokenState {
  userId: string;
  /** Set when the service no longer takes the token. */
  rejected: string | null;
}

const EVERY_PERMISSION = [
  'org.manage',
  'org.delete',
  'users.manage',
  'groups.manage',
  'roles.manage',
  'policies.manage',
  'deployments.manage',
  'devices.manage',
  'devices.rename',
  'audit.view',
  'sessions.connect_ad_hoc'
];

class Refusal extends Error {
  constructor(
    readonly status: number,
    readonly error: string,
    readonly reason?: string
  ) {
    super(error);
  }
}

const refuse = (status: number, error: string, reason?: string): never => {
  throw new Refusal(status, error, reason);
};

const expiresIn = (hours: number) => new Date(Date.now() + hours * 3_600_000).toISOString();

type Fields = Record<string, 'text' | 'text?' | 'nullable'>;

/** The JSON body with the given fields, or a refusal as the service gives one. */
function body(req: ConductorRequest, fields: Fields): Record<string, unknown> {
  if (!String(req.headers['content-type'] ?? '').startsWith('application/json')) {
    refuse(415, 'expected a JSON body (content-type application/json)');
  }
  const value = req.body;
  if (typeof value !== 'object' || value === null || Array.isArray(value)) refuse(400, 'invalid JSON body');
  const record = value as Record<string, unknown>;
  for (const [name, kind] of Object.entries(fields)) {
    const field = record[name];
    const ok =
      kind === 'text' ? typeof field === 'string' : kind === 'text?' ? field === undefined || typeof field === 'string' : field === null || typeof field === 'string';
    if (!ok) refuse(400, `invalid field ${name}`);
  }
  return record;
}

export class ConductorAccounts {
  readonly users = new Map<string, AccountUser>();
  readonly orgs = new Map<string, AccountOrg>();
  readonly tokens = new Map<string, TokenState>();
  readonly #partials = new Map<string, string>();
  readonly #pendingEmail = new Map<string, { userId: string; email: string }>();

  constructor(private readonly conductor: FakeConductor) {
    const on = (method: string, path: string, handler: (req: ConductorRequest) => ConductorReply) =>
      conductor.route(method, path, (req) => this.#answer(() => handler(req)));

    on('POST', '/auth/signup', (req) => {
      const { email, password } = body(req, { email: 'text', password: 'text' });
      if ((password as string).length < 10) refuse(400, 'password must be at least 10 characters');
      if (this.#byEmail(email as string)) refuse(409, 'an account with this email already exists');
      this.addUser({ email: email as string, password: password as string, email_verified: false });
      return { status: 201, body: { status: 'verification_sent' } };
    });
    on('POST', '/auth/login', (req) => {
      const { email, password } = body(req, { email: 'text', password: 'text' });
      const user = this.#byEmail(email as string);
      if (!user || user.password !== password) refuse(401, 'invalid email or password');
      if (user!.totp_enabled) {
        const partial = randomUUID();
        this.#partials.set(partial, user!.id);
        return { body: { needs_totp: true, partial_token: partial, expires_at: expiresIn(0.1) } };
      }
      return { body: this.#signIn(user!) };
    });
    on('POST', '/auth/totp/verify', (req) => {
      const { partial_token, code } = body(req, { partial_token: 'text', code: 'text' });
      const userId = this.#partials.get(partial_token as string) ?? refuse(401, 'sign-in expired, start again');
      const user = this.users.get(userId as string)!;
      if (code !== user.totp_code) refuse(401, 'invalid one-time code');
      this.#partials.delete(partial_token as string);
      return { body: this.#signIn(user) };
    });
    on('POST', '/auth/logout', (req) => {
      const [token] = this.#caller(req);
      this.tokens.delete(token);
      return { status: 204 };
    });
    on('GET', '/api/v1/me', (req) => ({ body: this.view(this.#caller(req)[1]) }));
    on('PATCH', '/api/v1/me', (req) => {
      const user = this.#caller(req)[1];
      const patch = body(req, { display_name: 'nullable', phone: 'nullable', avatar_url: 'nullable' });
      const avatar = patch.avatar_url as string | null;
      if (avatar !== null && !/^(data:image\/|https:\/\/)/.test(avatar)) refuse(400, 'avatar_url must be an image data URL or an https URL');
      Object.assign(user, patch);
      return { body: this.view(user) };
    });
    on('DELETE', '/api/v1/me', (req) => {
      const user = this.#caller(req)[1];
      const { current_password } = body(req, { current_password: 'text' });
      if (current_password !== user.password) refuse(403, 'current password is incorrect');
      const soleOwner = [...this.orgs.values()].filter((o) => o.owners.size === 1 && o.owners.has(user.id)).map((o) => o.name);
      if (soleOwner.length > 0) refuse(409, `SOLE_OWNER:${JSON.stringify({ sole_owner_of: soleOwner })}`);
      this.users.delete(user.id);
      for (const [token, state] of this.tokens) if (state.userId === user.id) this.tokens.delete(token);
      return { status: 204 };
    });
    on('POST', '/api/v1/me/change-password', (req) => {
      const user = this.#caller(req)[1];
      const { current_password, new_password } = body(req, { current_password: 'text', new_password: 'text' });
      if (current_password !== user.password) refuse(403, 'current password is incorrect');
      if ((new_password as string).length < 10) refuse(400, 'password must be at least 10 characters');
      user.password = new_password as string;
      return { status: 204 };
    });
    on('POST', '/api/v1/me/change-email', (req) => {
      const user = this.#caller(req)[1];
      const { current_password, new_email } = body(req, { current_password: 'text', new_email: 'text' });
      if (current_password !== user.password) refuse(403, 'current password is incorrect');
      if (this.#byEmail(new_email as string)) refuse(409, 'an account with this email already exists');
      const token = randomUUID();
      this.#pendingEmail.set(token, { userId: user.id, email: new_email as string });
      return { body: { token, new_email } };
    });
    on('POST', '/api/v1/me/confirm-email-change', (req) => {
      const user = this.#caller(req)[1];
      const { token } = body(req, { token: 'text' });
      const pending = this.#pendingEmail.get(token as string);
      if (!pending || pending.userId !== user.id) refuse(400, 'unknown or expired email change');
      this.#pendingEmail.delete(token as string);
      user.email = pending!.email;
      return { body: this.view(user) };
    });
    on('POST', '/api/v1/me/totp/enroll-init', (req) => {
      this.#caller(req);
      return { body: { secret_base32: 'JBSWY3DPEHPK3PXP', qr_png_base64: 'iVBORw0KGgo=' } };
    });
    on('POST', '/api/v1/me/totp/enroll-verify', (req) => {
      const user = this.#caller(req)[1];
      const { code } = body(req, { secret_base32: 'text', code: 'text' });
      if (code !== user.totp_code) refuse(400, 'invalid one-time code');
      user.totp_enabled = true;
      return { body: this.view(user) };
    });
    on('POST', '/api/v1/me/totp/disable', (req) => {
      const user = this.#caller(req)[1];
      const { current_password, code } = body(req, { current_password: 'text', code: 'text' });
      if (current_password !== user.password) refuse(403, 'current password is incorrect');
      if (code !== user.totp_code) refuse(400, 'invalid one-time code');
      user.totp_enabled = false;
      return { body: this.view(user) };
    });
    on('GET', '/api/v1/orgs', (req) => {
      const user = this.#caller(req)[1];
      return { body: [...this.orgs.values()].filter((o) => o.members.has(user.id)).map(({ id, name, logo_url, created_at }) => ({ id, name, logo_url, created_at })) };
    });
    on('POST', '/api/v1/orgs', (req) => {
      const user = this.#caller(req)[1];
      const { name } = body(req, { name: 'text' });
      if (!user.can_create_org) refuse(403, 'you may not create organizations');
      if ((name as string).trim() === '') refuse(400, 'name must not be empty');
      const org = this.addOrg(name as string, { [user.id]: EVERY_PERMISSION }, [user.id]);
      return { status: 201, body: { id: org.id, name: org.name } };
    });
  }

  addUser(fields: Partial<AccountUser> & { email: string }): AccountUser {
    const user: AccountUser = {
      id: randomUUID(),
      password: 'correct horse battery',
      display_name: null,
      phone: null,
      avatar_url: null,
      email_verified: true,
      totp_enabled: false,
      can_create_org: false,
      totp_code: '246810',
      ...fields
    };
    this.users.set(user.id, user);
    return user;
  }

  /** An organisation with its members' permission keys; owners default to none. */
  addOrg(name: string, members: Record<string, string[]>, owners: string[] = []): AccountOrg {
    const org: AccountOrg = {
      id: randomUUID(),
      name,
      logo_url: null,
      created_at: '2026-01-05T10:00:00Z',
      members: new Map(Object.entries(members)),
      owners: new Set(owners)
    };
    this.orgs.set(org.id, org);
    this.conductor.route('GET', `/api/v1/orgs/${org.id}/me/permissions`, (req) =>
      this.#answer(() => {
        const user = this.#caller(req)[1];
        const keys = this.orgs.get(org.id)?.members.get(user.id) ?? refuse(404, 'organization not found');
        return { body: { permissions: keys } };
      })
    );
    return org;
  }

  /** A token for the user as a sign-in would give it. */
  issueToken(user: AccountUser): string {
    return this.#signIn(user).token;
  }

  /** From now on the service refuses every token it gave out, with this reason. */
  rejectTokens(reason: string): void {
    for (const state of this.tokens.values()) state.rejected = reason;
  }

  view(user: AccountUser) {
    const { id, email, display_name, phone, avatar_url, email_verified, totp_enabled, can_create_org } = user;
    return { id, email, display_name, phone, avatar_url, email_verified, totp_enabled, can_create_org };
  }

  #signIn(user: AccountUser) {
    const token = `tok-${randomUUID()}`;
    this.tokens.set(token, { userId: user.id, rejected: null });
    return { token, expires_at: expiresIn(24), user: this.view(user) };
  }

  #byEmail(email: string): AccountUser | undefined {
    return [...this.users.values()].find((u) => u.email.toLowerCase() === email.toLowerCase());
  }

  /** The caller's token and user; a missing, unknown or rejected token is a 401 with its reason. */
  #caller(req: ConductorRequest): [string, AccountUser] {
    const header = String(req.headers.authorization ?? '');
    if (!header.startsWith('Bearer ')) refuse(401, 'authentication required', 'missing token');
    const token = header.slice('Bearer '.length);
    const state = this.tokens.get(token) ?? refuse(401, 'authentication required', 'invalid token');
    if (state!.rejected) refuse(401, 'your session has ended', state!.rejected);
    const user = this.users.get(state!.userId) ?? refuse(401, 'authentication required', 'account deleted');
    return [token, user!];
  }

  #answer(run: () => ConductorReply): ConductorReply {
    try {
      return run();
    } catch (err) {
      if (!(err instanceof Refusal)) throw err;
      return { status: err.status, body: err.reason === undefined ? { error: err.error } : { error: err.error, reason: err.reason } };
    }
  }
}
