// The organisation console of one organisation of the fake conductor, as one
// in-memory model: members (the organisation's members in ConductorAccounts),
// user groups, roles with their permission sets, role assignments, device
// grants, policies and the audit log. What one page changes, the others see:
// the caller's own keys are the keys the test gives the member plus those of
// every role assigned to the member directly or through a group.
// As strict as the service: a live bearer of a member (else 401/404), the
// permission a change needs (403), known ids (404), well-formed JSON bodies
// with exactly the fields the route takes (400, 415), no duplicates (409).
import { randomUUID } from 'node:crypto';
import type { ConductorReply, ConductorRequest, FakeConductor } from './fake-conductor';
import type { AccountOrg, AccountUser, ConductorAccounts } from './conductor-accounts';
import { ConductorDevices, type FakeDevice, type FakePolicy } from './conductor-devices';

export interface ConsolePermission {
  id: string;
  name: string;
  category: string;
  description: string;
}

// Ids differ from names on purpose: a page that mixes them up is refused.
export const PERMISSION_CATALOGUE: ConsolePermission[] = [
  ['org.manage', 'admin', 'Manage the organization'],
  ['org.delete', 'admin', 'Delete the organization'],
  ['org.create', 'admin', 'Create organizations'],
  ['users.manage', 'admin', 'Manage users'],
  ['groups.manage', 'admin', 'Manage groups'],
  ['roles.manage', 'admin', 'Manage roles'],
  ['permissions.manage', 'admin', 'Manage the permission catalog'],
  ['policies.manage', 'admin', 'Manage policies'],
  ['deployments.manage', 'admin', 'Manage deployments'],
  ['audit.view', 'admin', 'View the audit log'],
  ['sessions.connect', 'session', 'Connect'],
  ['sessions.connect_ad_hoc', 'session', 'Connect ad hoc'],
  ['sessions.host_control', 'session', 'Host control'],
  ['devices.register', 'device', 'Register devices'],
  ['devices.delete', 'device', 'Delete devices'],
  ['devices.rename', 'device', 'Rename devices'],
  ['devices.manage', 'device', 'Manage device access']
].map(([name, category, description], i) => ({ id: `perm-${String(i + 1).padStart(2, '0')}`, name, category, description }));

export const permissionId = (name: string): string =>
  PERMISSION_CATALOGUE.find((p) => p.name === name)?.id ?? `unknown permission ${name}`;

export interface ConsoleRole {
  id: string;
  name: string;
  description: string | null;
  is_system: boolean;
  /** Catalogue ids, in the order last set. */
  permissions: string[];
}

export interface ConsoleAssignment {
  id: string;
  role_id: string;
  subject_type: 'user' | 'user_group';
  subject_id: string;
}

export interface ConsoleGroup {
  id: string;
  name: string;
  description: string | null;
  members: string[];
}

export interface ConsoleGrant {
  id: string;
  device_id: string;
  subject_type: 'user' | 'user_group';
  subject_id: string;
}

export interface ConsoleAuditEntry {
  recorded_at: string;
  kind: string;
  auth_event: string | null;
  ok: boolean;
  user_email: string | null;
  device_display_name: string | null;
  device_public_id: string | null;
  ip_addr: string | null;
  organization_name: string | null;
  duration_ms: number | null;
  bytes_forwarded: number | null;
}

/**
 * The stored defaults of a new policy. Written out apart from the page's own defaults
 * (src/lib/console/policy-fields.ts) on purpose: the double must not take the page's word.
 */
export const POLICY_DEFAULTS = {
  description: null,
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
  code_mode_access: 'anonymous',
  rotate_code_on_disconnect: false,
  rotate_password_on_disconnect: false,
  lock_host_on_disconnect: false,
  blackout_window_classes: null,
  blackout_title_patterns: null,
  is_default: false
} as const;

class Refusal extends Error {
  constructor(
    readonly status: number,
    readonly error: string
  ) {
    super(error);
  }
}
export const refuse = (status: number, error: string): never => {
  throw new Refusal(status, error);
};

export type Check = (value: unknown) => boolean;
export const text: Check = (v) => typeof v === 'string';
export const textOrNull: Check = (v) => v === null || typeof v === 'string';
const bool: Check = (v) => typeof v === 'boolean';
const intIn = (min: number, max = Number.MAX_SAFE_INTEGER): Check => (v) => Number.isInteger(v) && (v as number) >= min && (v as number) <= max;
export const oneOf = (...values: string[]): Check => (v) => values.includes(v as string);
// One "@" between other characters, as the service checks an address.
const emailAddress: Check = (v) => typeof v === 'string' && /^[^@\s]+@[^@\s]+$/.test(v.trim());
const textList: Check = (v) => Array.isArray(v) && v.every((x) => typeof x === 'string');

/** An RFC 3339 date-time query parameter as milliseconds; null when absent, refused when unreadable. */
function instant(req: ConductorRequest, name: string): number | null {
  const value = req.query.get(name);
  if (value === null) return null;
  const at = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$/.test(value) ? Date.parse(value) : Number.NaN;
  return Number.isNaN(at) ? refuse(400, `${name} must be an RFC 3339 date-time`) : at;
}

const POLICY_FIELDS: Record<string, Check> = {
  name: text,
  description: textOrNull,
  password_min_length: intIn(4, 32),
  password_require_complexity: bool,
  ad_hoc_password_rotation_seconds: intIn(0),
  remove_remote_wallpaper: bool,
  show_remote_cursor: bool,
  idle_disconnect_seconds: intIn(0),
  allow_clipboard: bool,
  allow_file_transfer: bool,
  restrict_file_transfer_to_home: bool,
  allow_input_blocking: bool,
  allow_audio: bool,
  allow_blackout: bool,
  code_mode_access: oneOf('anonymous', 'member_required', 'disabled'),
  rotate_code_on_disconnect: bool,
  rotate_password_on_disconnect: bool,
  lock_host_on_disconnect: bool,
  blackout_window_classes: textOrNull,
  blackout_title_patterns: textOrNull,
  is_default: bool
};

export interface Caller {
  user: AccountUser;
  keys: Set<string>;
}

export class ConductorConsole {
  readonly roles: ConsoleRole[] = [];
  readonly assignments: ConsoleAssignment[] = [];
  readonly groups: ConsoleGroup[] = [];
  readonly grants: ConsoleGrant[] = [];
  readonly audit: ConsoleAuditEntry[] = [];
  readonly devices: ConductorDevices;
  #next = 0;
  readonly #base: string;

  constructor(
    private readonly conductor: FakeConductor,
    private readonly accounts: ConductorAccounts,
    readonly org: AccountOrg,
    devices?: ConductorDevices
  ) {
    this.devices = devices ?? new ConductorDevices(conductor, accounts, org);
    this.devices.keysOf = (userId) => [...this.keysOf(userId)];
    this.#base = `/api/v1/orgs/${org.id}`;
    this.addRole({ name: 'Owner', description: 'Full access', is_system: true, permissions: PERMISSION_CATALOGUE.map((p) => p.id) });
    this.addRole({ name: 'Member', description: null, is_system: true, permissions: [permissionId('sessions.connect')] });
    this.#routes();
  }

  get policies(): FakePolicy[] {
    return this.devices.policies;
  }

  /** The permission names a member holds: given directly, or through roles assigned to them or their groups. */
  keysOf(userId: string): Set<string> {
    const keys = new Set(this.org.members.get(userId) ?? []);
    const groups = this.groups.filter((g) => g.members.includes(userId)).map((g) => g.id);
    for (const a of this.assignments) {
      const held = (a.subject_type === 'user' && a.subject_id === userId) || (a.subject_type === 'user_group' && groups.includes(a.subject_id));
      if (!held) continue;
      const role = this.roles.find((r) => r.id === a.role_id);
      for (const id of role?.permissions ?? []) {
        const entry = PERMISSION_CATALOGUE.find((p) => p.id === id);
        if (entry) keys.add(entry.name);
      }
    }
    return keys;
  }

  addRole(fields: Partial<ConsoleRole> & { name: string }): ConsoleRole {
    const role: ConsoleRole = { id: this.#id('role'), description: null, is_system: false, permissions: [], ...fields };
    this.roles.push(role);
    return role;
  }

  addGroup(fields: Partial<ConsoleGroup> & { name: string }): ConsoleGroup {
    const group: ConsoleGroup = { id: this.#id('ugrp'), description: null, members: [], ...fields };
    this.groups.push(group);
    return group;
  }

  assign(role: ConsoleRole, subject_type: 'user' | 'user_group', subject_id: string): ConsoleAssignment {
    const assignment: ConsoleAssignment = { id: this.#id('asg'), role_id: role.id, subject_type, subject_id };
    this.assignments.push(assignment);
    return assignment;
  }

  /** A policy as stored; fields left out of `fields` beyond id and name stay absent unless `defaults` is true. */
  addPolicy(fields: Partial<FakePolicy> & { name: string }, defaults = true): FakePolicy {
    const policy = {
      id: this.#id('pol'),
      updated_at: new Date().toISOString(),
      ...(defaults ? POLICY_DEFAULTS : {}),
      ...fields
    } as FakePolicy;
    this.policies.push(policy);
    return policy;
  }

  grant(device: FakeDevice, subject_type: 'user' | 'user_group', subject_id: string): ConsoleGrant {
    const grant: ConsoleGrant = { id: this.#id('grant'), device_id: device.id, subject_type, subject_id };
    this.grants.push(grant);
    return grant;
  }

  memberView(user: AccountUser) {
    return {
      user_id: user.id,
      email: user.email,
      display_name: user.display_name,
      avatar_url: user.avatar_url,
      status: 'active',
      phone: user.phone,
      created_at: '2026-01-05T10:00:00Z',
      totp_enabled: user.totp_enabled,
      org_count: [...this.accounts.orgs.values()].filter((o) => o.members.has(user.id)).length
    };
  }

  #routes() {
    const base = this.#base;
    const on = this.#on.bind(this);

    // The caller's own keys come from the same model as what the pages change.
    on('GET', `${base}/me/permissions`, (_req, caller) => ({ body: { permissions: [...caller.keys] } }));

    on('DELETE', base, (req, caller) => {
      this.#need(caller, 'org.delete');
      const { current_password } = this.#body(req, { current_password: text });
      if (current_password !== caller.user.password) refuse(403, 'current password is incorrect');
      this.accounts.orgs.delete(this.org.id);
      return { status: 204 };
    });

    // Members.
    on('GET', `${base}/members`, () => ({ body: this.#members().map((u) => this.memberView(u)) }));
    on('POST', `${base}/members`, (req, caller) => {
      this.#need(caller, 'users.manage');
      const { email } = this.#body(req, { email: emailAddress });
      const user = [...this.accounts.users.values()].find((u) => u.email.toLowerCase() === (email as string).toLowerCase()) ?? refuse(404, 'no account with this email');
      if (this.org.members.has(user.id)) refuse(409, 'already a member of this organization');
      this.org.members.set(user.id, []);
      return { status: 201, body: this.memberView(user) };
    });
    on('POST', `${base}/members/create`, (req, caller) => {
      this.#need(caller, 'users.manage');
      const { email, display_name, password } = this.#body(req, { email: emailAddress, display_name: textOrNull, password: text });
      if ((password as string).length < 10) refuse(400, 'password must be at least 10 characters');
      if ([...this.accounts.users.values()].some((u) => u.email.toLowerCase() === (email as string).toLowerCase())) refuse(409, 'an account with this email already exists');
      const user = this.accounts.addUser({ email: email as string, display_name: display_name as string | null, password: password as string });
      this.org.members.set(user.id, []);
      return { status: 201, body: this.memberView(user) };
    });
    on('DELETE', `${base}/members/:user`, (req, caller) => {
      this.#need(caller, 'users.manage');
      const user = this.#member(req.params.user);
      this.#forgetMember(user.id);
      return { status: 204 };
    });
    on('DELETE', `${base}/members/:user/account`, (req, caller) => {
      this.#need(caller, 'org.manage');
      const user = this.#member(req.params.user);
      if (this.memberView(user).org_count > 1) refuse(409, 'the account belongs to another organization too');
      this.#forgetMember(user.id);
      this.accounts.users.delete(user.id);
      return { status: 204 };
    });
    on('GET', `${base}/members/:user/devices`, (req) => {
      const user = this.#member(req.params.user);
      const groupOf = (id: string) => this.groups.find((g) => g.id === id);
      const rows = this.grants.flatMap((g) => {
        const direct = g.subject_type === 'user' && g.subject_id === user.id;
        const group = g.subject_type === 'user_group' ? groupOf(g.subject_id) : undefined;
        if (!direct && !group?.members.includes(user.id)) return [];
        const device = this.devices.devices.find((d) => d.id === g.device_id);
        if (!device) return [];
        return [{ device_id: device.id, display_name: device.display_name, platform: device.platform, status: device.is_online ? 'online' : 'offline', subject_type: g.subject_type, grant_id: g.id, via_group_name: group?.name ?? null }];
      });
      return { body: rows };
    });
    on('GET', `${base}/users/:user/role-assignments`, (req) => {
      const user = this.#member(req.params.user);
      type Row = { assignment_id: string; role_id: string; role_name: string; via: string; via_group_name: string | null };
      const rows = this.assignments.flatMap((a): Row[] => {
        const role = this.roles.find((r) => r.id === a.role_id)!;
        if (a.subject_type === 'user' && a.subject_id === user.id) return [{ assignment_id: a.id, role_id: role.id, role_name: role.name, via: 'direct', via_group_name: null }];
        const group = this.groups.find((g) => a.subject_type === 'user_group' && g.id === a.subject_id && g.members.includes(user.id));
        return group ? [{ assignment_id: a.id, role_id: role.id, role_name: role.name, via: 'group', via_group_name: group.name }] : [];
      });
      return { body: rows };
    });
    on('GET', `${base}/users/:user/permissions`, (req) => ({ body: [...this.keysOf(this.#member(req.params.user).id)] }));
    on('GET', `${base}/users/:user/auth-audit`, (req, caller) => {
      this.#need(caller, 'users.manage');
      const user = this.#member(req.params.user);
      const limit = Number(req.query.get('limit') ?? 50);
      const rows = this.audit.filter((e) => e.kind === 'auth' && e.user_email === user.email).slice(0, limit);
      return { body: rows.map((e) => ({ recorded_at: e.recorded_at, event: e.auth_event, ok: e.ok, ip_addr: e.ip_addr, email_normalised: e.user_email })) };
    });

    // User groups.
    on('GET', `${base}/user-groups`, () => ({ body: this.groups.map(({ id, name, description }) => ({ id, name, description })) }));
    on('POST', `${base}/user-groups`, (req, caller) => {
      this.#need(caller, 'groups.manage');
      const { name, description } = this.#body(req, { name: text, description: textOrNull });
      this.#named(name);
      const group = this.addGroup({ name: name as string, description: description as string | null });
      return { status: 201, body: { id: group.id, name: group.name, description: group.description } };
    });
    on('PATCH', `${base}/user-groups/:group`, (req, caller) => {
      this.#need(caller, 'groups.manage');
      const group = this.#group(req.params.group);
      const { name, description } = this.#body(req, { name: text, description: textOrNull });
      this.#named(name);
      Object.assign(group, { name, description });
      return { body: { id: group.id, name: group.name, description: group.description } };
    });
    on('DELETE', `${base}/user-groups/:group`, (req, caller) => {
      this.#need(caller, 'groups.manage');
      const group = this.#group(req.params.group);
      this.groups.splice(this.groups.indexOf(group), 1);
      this.#drop(this.assignments, (a) => a.subject_type === 'user_group' && a.subject_id === group.id);
      this.#drop(this.grants, (g) => g.subject_type === 'user_group' && g.subject_id === group.id);
      return { status: 204 };
    });
    on('GET', `${base}/user-groups/:group/members`, (req) => {
      const group = this.#group(req.params.group);
      const rows = group.members.flatMap((id) => {
        const user = this.accounts.users.get(id);
        return user ? [{ user_id: user.id, display_name: user.display_name, email: user.email, avatar_url: user.avatar_url }] : [];
      });
      return { body: rows };
    });
    on('POST', `${base}/user-groups/:group/members`, (req, caller) => {
      this.#need(caller, 'groups.manage');
      const group = this.#group(req.params.group);
      const { id } = this.#body(req, { id: text });
      const user = this.#member(id as string);
      if (group.members.includes(user.id)) refuse(409, 'already a member of this group');
      group.members.push(user.id);
      return { status: 201, body: { group_id: group.id, user_id: user.id } };
    });
    on('DELETE', `${base}/user-groups/:group/members/:user`, (req, caller) => {
      this.#need(caller, 'groups.manage');
      const group = this.#group(req.params.group);
      if (!group.members.includes(req.params.user)) refuse(404, 'not a member of this group');
      group.members = group.members.filter((id) => id !== req.params.user);
      return { status: 204 };
    });
    on('GET', `${base}/user-groups/:group/role-assignments`, (req) => {
      const group = this.#group(req.params.group);
      const rows = this.assignments.filter((a) => a.subject_type === 'user_group' && a.subject_id === group.id);
      return { body: rows.map(({ id, role_id }) => ({ id, role_id })) };
    });
    on('GET', `${base}/user-groups/:group/devices`, (req) => {
      const group = this.#group(req.params.group);
      const rows = this.grants.flatMap((g) => {
        if (g.subject_type !== 'user_group' || g.subject_id !== group.id) return [];
        const device = this.devices.devices.find((d) => d.id === g.device_id);
        return device ? [{ device_id: device.id, display_name: device.display_name, platform: device.platform, grant_id: g.id }] : [];
      });
      return { body: rows };
    });

    // Roles and the permission catalogue.
    on('GET', `${base}/permissions`, () => ({ body: PERMISSION_CATALOGUE }));
    on('GET', `${base}/roles`, () => ({ body: this.roles.map(({ id, name, description, is_system }) => ({ id, name, description, is_system })) }));
    on('POST', `${base}/roles`, (req, caller) => {
      this.#need(caller, 'roles.manage');
      const { name, description } = this.#body(req, { name: text, description: textOrNull });
      this.#named(name);
      if (this.roles.some((r) => r.name === name)) refuse(409, 'a role with this name already exists');
      const role = this.addRole({ name: name as string, description: description as string | null });
      return { status: 201, body: { id: role.id, name: role.name, description: role.description, is_system: false } };
    });
    on('DELETE', `${base}/roles/:role`, (req, caller) => {
      this.#need(caller, 'roles.manage');
      const role = this.#role(req.params.role);
      if (role.is_system) refuse(409, 'cannot delete a system role');
      this.roles.splice(this.roles.indexOf(role), 1);
      this.#drop(this.assignments, (a) => a.role_id === role.id);
      return { status: 204 };
    });
    on('GET', `${base}/roles/:role/permissions`, (req) => ({ body: [...this.#role(req.params.role).permissions] }));
    on('POST', `${base}/roles/:role/permissions`, (req, caller) => {
      this.#need(caller, 'roles.manage');
      const role = this.#role(req.params.role);
      const { permission_ids } = this.#body(req, { permission_ids: textList });
      const ids = permission_ids as string[];
      for (const id of ids) if (!PERMISSION_CATALOGUE.some((p) => p.id === id)) refuse(400, `unknown permission id ${id}`);
      if (new Set(ids).size !== ids.length) refuse(400, 'permission_ids repeats an id');
      role.permissions = [...ids];
      return { status: 204 };
    });
    on('GET', `${base}/roles/:role/assignments`, (req) => {
      const role = this.#role(req.params.role);
      return { body: this.assignments.filter((a) => a.role_id === role.id).map(({ id, subject_type, subject_id }) => ({ id, subject_type, subject_id })) };
    });
    on('POST', `${base}/roles/:role/assignments`, (req, caller) => {
      this.#need(caller, 'roles.manage');
      const role = this.#role(req.params.role);
      const { subject_type, subject_id } = this.#body(req, { subject_type: oneOf('user', 'user_group'), subject_id: text });
      if (subject_type === 'user') this.#member(subject_id as string);
      else this.#group(subject_id as string);
      if (this.assignments.some((a) => a.role_id === role.id && a.subject_type === subject_type && a.subject_id === subject_id)) refuse(409, 'the role is already assigned to this subject');
      const a = this.assign(role, subject_type as 'user' | 'user_group', subject_id as string);
      return { status: 201, body: { id: a.id, subject_type: a.subject_type, subject_id: a.subject_id } };
    });
    on('DELETE', `${base}/roles/:role/assignments/:assignment`, (req, caller) => {
      this.#need(caller, 'roles.manage');
      const role = this.#role(req.params.role);
      const a = this.assignments.find((x) => x.id === req.params.assignment && x.role_id === role.id) ?? refuse(404, 'assignment not found');
      this.assignments.splice(this.assignments.indexOf(a), 1);
      return { status: 204 };
    });

    // Policies.
    on('GET', `${base}/policies`, () => ({ body: this.policies }));
    on('POST', `${base}/policies`, (req, caller) => {
      this.#need(caller, 'policies.manage');
      const { name } = this.#body(req, { name: text });
      this.#named(name);
      return { status: 201, body: this.addPolicy({ name: name as string }) };
    });
    on('PATCH', `${base}/policies/:policy`, (req, caller) => {
      this.#need(caller, 'policies.manage');
      const policy = this.#policy(req.params.policy);
      const patch = this.#body(req, POLICY_FIELDS, false);
      if ('name' in patch) this.#named(patch.name);
      if (patch.is_default === true) for (const p of this.policies) p.is_default = false;
      Object.assign(policy, patch, { updated_at: new Date(Math.max(Date.now(), Date.parse(String(policy.updated_at)) + 1 || 0)).toISOString() });
      return { body: policy };
    });
    on('DELETE', `${base}/policies/:policy`, (req, caller) => {
      this.#need(caller, 'policies.manage');
      const policy = this.#policy(req.params.policy);
      this.policies.splice(this.policies.indexOf(policy), 1);
      for (const d of this.devices.devices) if (d.policy_id === policy.id) d.policy_id = null;
      return { status: 204 };
    });

    // Device grants.
    on('GET', `${base}/devices/:device/grants`, (req) => {
      const device = this.#device(req.params.device);
      return { body: this.grants.filter((g) => g.device_id === device.id).map(({ id, subject_type, subject_id }) => ({ id, subject_type, subject_id })) };
    });
    on('POST', `${base}/devices/:device/grants`, (req, caller) => {
      this.#need(caller, 'devices.manage');
      const device = this.#device(req.params.device);
      const { subject_type, subject_id } = this.#body(req, { subject_type: oneOf('user', 'user_group'), subject_id: text });
      if (subject_type === 'user') this.#member(subject_id as string);
      else this.#group(subject_id as string);
      if (this.grants.some((g) => g.device_id === device.id && g.subject_type === subject_type && g.subject_id === subject_id)) refuse(409, 'access is already granted');
      const g = this.grant(device, subject_type as 'user' | 'user_group', subject_id as string);
      return { status: 201, body: { id: g.id, subject_type: g.subject_type, subject_id: g.subject_id } };
    });
    on('DELETE', `${base}/devices/:device/grants/:grant`, (req, caller) => {
      this.#need(caller, 'devices.manage');
      const device = this.#device(req.params.device);
      const g = this.grants.find((x) => x.id === req.params.grant && x.device_id === device.id) ?? refuse(404, 'grant not found');
      this.grants.splice(this.grants.indexOf(g), 1);
      return { status: 204 };
    });

    // The audit log spans organisations; holding audit.view here is enough to read it.
    const auditRows = (req: ConductorRequest) => {
      const limit = Number(req.query.get('limit') ?? 100);
      if (!Number.isInteger(limit) || limit < 1 || limit > 500) refuse(400, 'limit must be a whole number from 1 to 500');
      const kind = req.query.get('kind');
      const since = instant(req, 'since');
      const until = instant(req, 'until');
      const rows = this.audit.filter((e) => {
        const at = Date.parse(e.recorded_at);
        if (since !== null && at < since) return false;
        if (until !== null && at > until) return false;
        return kind === null || (kind === 'session' ? e.kind.startsWith('session_') : e.kind === kind);
      });
      return rows.slice(0, limit);
    };
    this.conductor.route('GET', '/api/v1/admin/audit-log', (req) =>
      this.#answer(req, (caller) => {
        this.#need(caller, 'audit.view');
        return { body: auditRows(req) };
      })
    );
    this.conductor.route('GET', '/api/v1/admin/audit-log.csv', (req) =>
      this.#answer(req, (caller) => {
        this.#need(caller, 'audit.view');
        const lines = auditRows(req).map((e) => [e.recorded_at, e.kind, e.auth_event ?? '', e.user_email ?? ''].join(','));
        return {
          headers: { 'content-type': 'text/csv', 'content-disposition': 'attachment; filename="audit-log.csv"' },
          body: ['recorded_at,kind,auth_event,user_email', ...lines].join('\n') + '\n'
        };
      })
    );
  }

  #members(): AccountUser[] {
    return [...this.org.members.keys()].flatMap((id) => {
      const user = this.accounts.users.get(id);
      return user ? [user] : [];
    });
  }

  #forgetMember(userId: string) {
    this.org.members.delete(userId);
    for (const g of this.groups) g.members = g.members.filter((id) => id !== userId);
    this.#drop(this.assignments, (a) => a.subject_type === 'user' && a.subject_id === userId);
    this.#drop(this.grants, (g) => g.subject_type === 'user' && g.subject_id === userId);
  }

  #drop<T>(list: T[], gone: (item: T) => boolean) {
    for (let i = list.length - 1; i >= 0; i--) if (gone(list[i])) list.splice(i, 1);
  }

  #member(id: string): AccountUser {
    const user = this.org.members.has(id) ? this.accounts.users.get(id) : undefined;
    return user ?? refuse(404, 'user not found');
  }
  #group(id: string): ConsoleGroup {
    return this.groups.find((g) => g.id === id) ?? refuse(404, 'user group not found');
  }
  #role(id: string): ConsoleRole {
    return this.roles.find((r) => r.id === id) ?? refuse(404, 'role not found');
  }
  #policy(id: string): FakePolicy {
    return this.policies.find((p) => p.id === id) ?? refuse(404, 'policy not found');
  }
  #device(id: string): FakeDevice {
    return this.devices.devices.find((d) => d.id === id) ?? refuse(404, 'device not found');
  }

  #named(name: unknown) {
    if (typeof name !== 'string' || name.trim() === '') refuse(400, 'name must not be empty');
  }

  #need(caller: Caller, key: string) {
    if (!caller.keys.has(key)) refuse(403, `missing permission ${key}`);
  }

  /**
   * The JSON body: an object holding only known fields, each passing its check;
   * with `all` every field must be there.
   */
  #body(req: ConductorRequest, fields: Record<string, Check>, all = true): Record<string, unknown> {
    if (!String(req.headers['content-type'] ?? '').startsWith('application/json')) refuse(415, 'expected a JSON body (content-type application/json)');
    const value = req.body;
    if (typeof value !== 'object' || value === null || Array.isArray(value)) refuse(400, 'invalid JSON body');
    const record = value as Record<string, unknown>;
    for (const name of Object.keys(record)) if (!(name in fields)) refuse(400, `unknown field ${name}`);
    for (const [name, check] of Object.entries(fields)) {
      if (!(name in record)) {
        if (all) refuse(400, `missing field ${name}`);
        continue;
      }
      if (!check(record[name])) refuse(400, `invalid field ${name}`);
    }
    return record;
  }

  /** One more route of this organisation, behind the same caller checks and refusals. */
  serve(method: string, path: string, handler: (req: ConductorRequest, caller: Caller) => ConductorReply) {
    this.#on(method, path, handler);
  }
  need(caller: Caller, key: string) {
    this.#need(caller, key);
  }
  body(req: ConductorRequest, fields: Record<string, Check>, all = true): Record<string, unknown> {
    return this.#body(req, fields, all);
  }
  nextId(prefix: string): string {
    return this.#id(prefix);
  }

  #id(prefix: string): string {
    return `${prefix}-${++this.#next}-${randomUUID().slice(0, 8)}`;
  }

  #on(method: string, path: string, handler: (req: ConductorRequest, caller: Caller) => ConductorReply) {
    this.conductor.route(method, path, (req) => this.#answer(req, (caller) => handler(req, caller)));
  }

  /** The caller must hold a live token and be a member of this organisation. */
  #answer(req: ConductorRequest, run: (caller: Caller) => ConductorReply): ConductorReply {
    try {
      const header = String(req.headers.authorization ?? '');
      if (!header.startsWith('Bearer ')) refuse(401, 'authentication required');
      const state = this.accounts.tokens.get(header.slice('Bearer '.length));
      if (!state || state.rejected) refuse(401, 'authentication required');
      const user = this.accounts.users.get(state!.userId) ?? refuse(401, 'authentication required');
      if (!this.accounts.orgs.has(this.org.id) || !this.org.members.has(user.id)) refuse(404, 'organization not found');
      return run({ user, keys: this.keysOf(user.id) });
    } catch (err) {
      if (!(err instanceof Refusal)) throw err;
      return { status: err.status, body: { error: err.error } };
    }
  }
}
