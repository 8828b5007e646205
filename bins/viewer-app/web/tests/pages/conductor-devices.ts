// Devices, device groups, policies, support requests and relay presence of one
// organisation of the fake conductor, kept as state. As strict as the service:
// a live bearer token of a member, "groups.manage" for group changes,
// "devices.rename" (or "devices.manage") for a rename alone and "devices.manage"
// for a device's policy, update mode or update, JSON bodies with their fields,
// and a refusal for a membership that already exists or does not.
import type { ConductorReply, ConductorRequest, FakeConductor } from './fake-conductor';
import type { AccountOrg, ConductorAccounts } from './conductor-accounts';
import type { SupportRequest } from '../../src/lib/devices/support';

export interface FakeDevice {
  id: string;
  display_name: string;
  public_id: string;
  platform: string | null;
  is_online: boolean;
  in_session: boolean;
  last_connected_at: string | null;
  policy_id: string | null;
  policy_sync_pending: boolean;
  update_in_progress: boolean;
  update_available: boolean;
  host_version: string | null;
  latest_host_version: string | null;
  update_pending_version: string | null;
  updater_status: unknown;
  public_id_raw: string;
  last_seen_at: string | null;
  created_at: string;
  update_mode_override: 'auto' | 'manual' | 'disabled' | null;
  assigned_relay_display_name: string | null;
  assigned_relay_status: string | null;
  encoder_diag: unknown;
  encoder_diag_at: string | null;
  group_memberships?: { group_id: string; sort_position: number }[];
}

/** A stored policy: the list shows id, name and the default flag; the console reads the rest. */
export type FakePolicy = { id: string; name: string; is_default: boolean } & Record<string, unknown>;

// The conductor answers support requests in the page's own record shape.
export type FakeSupportRequest = SupportRequest;

export interface FakeDeviceSession {
  session_id: string;
  viewer_email: string | null;
  ended_at: string | null;
  duration_ms: number | null;
  pairing_mode: string;
}

class Refusal extends Error {
  constructor(
    readonly status: number,
    readonly error: string
  ) {
    super(error);
  }
}
const refuse = (status: number, error: string): never => {
  throw new Refusal(status, error);
};

export class ConductorDevices {
  readonly devices: FakeDevice[] = [];
  readonly groups: { id: string; name: string; members: string[] }[] = [];
  readonly policies: FakePolicy[] = [];
  readonly support: FakeSupportRequest[] = [];
  /** Recent sessions by device id, newest first. */
  readonly sessions = new Map<string, FakeDeviceSession[]>();
  /** Device ids whose update was asked for, in order. */
  readonly updateRequests: string[] = [];
  /** A member's permission keys; the console model adds those of roles. */
  keysOf: (userId: string) => string[] | undefined = (userId) => this.org.members.get(userId);
  /** Session codes that a host is online with, and those in a session. */
  online = new Set<string>();
  inSession = new Set<string>();
  #next = 0;

  constructor(
    private readonly conductor: FakeConductor,
    private readonly accounts: ConductorAccounts,
    private readonly org: AccountOrg
  ) {
    const base = `/api/v1/orgs/${org.id}`;
    this.#on('GET', `${base}/devices`, () => ({ body: this.devices.map((d) => this.#view(d)) }));
    this.#on('GET', `${base}/device-groups`, () => ({ body: this.groups.map(({ id, name }) => ({ id, name })) }));
    this.#on('POST', `${base}/device-groups`, (req, keys) => {
      this.#need(keys, 'groups.manage');
      const { name } = this.#body(req, ['name']);
      if ((name as string).trim() === '') refuse(400, 'name must not be empty');
      const group = this.addGroup(name as string);
      return { status: 201, body: { id: group.id, name: group.name } };
    });
    this.#on('PUT', `${base}/device-groups/order`, (req, keys) => {
      this.#need(keys, 'groups.manage');
      const ids = this.#list(req, 'ordered_group_ids');
      if (ids.length !== this.groups.length || !ids.every((id) => this.groups.some((g) => g.id === id))) refuse(400, 'ordered_group_ids must name every group once');
      this.groups.sort((a, b) => ids.indexOf(a.id) - ids.indexOf(b.id));
      return { status: 204 };
    });
    this.#on('PATCH', `${base}/devices/:device`, (req, keys) => this.#update(req, keys));
    this.#on('POST', `${base}/devices/:device/update-now`, (req, keys) => {
      this.#need(keys, 'devices.manage');
      const device = this.#device(req.params.device);
      if (req.body !== null) refuse(400, 'update-now takes no body');
      if (!device.update_available) refuse(409, 'no update available');
      if (device.update_in_progress) refuse(409, 'an update is already in progress');
      this.updateRequests.push(device.id);
      return { status: 204 };
    });
    this.#on('GET', `${base}/devices/:device/sessions`, (req) => {
      const device = this.#device(req.params.device);
      const limit = Number(req.query.get('limit') ?? 50);
      if (!Number.isInteger(limit) || limit < 1 || limit > 500) refuse(400, 'invalid limit');
      return { body: (this.sessions.get(device.id) ?? []).slice(0, limit) };
    });
    this.#on('GET', `${base}/policies`, () => ({ body: this.policies }));
    this.#on('GET', `${base}/support-requests`, () => ({ body: this.support }));
    this.conductor.route('GET', '/api/v1/relays/pick', () => ({ body: { relay_addr: '203.0.113.9:7000', relay: { tls_fingerprint: 'sha256:ab' } } }));
    this.conductor.route('POST', '/api/v1/relays/codes/exists', (req) =>
      this.#answer(req, () => {
        const codes = this.#list(req, 'codes');
        return { body: { online: codes.filter((c) => this.online.has(c)), in_session: codes.filter((c) => this.inSession.has(c)) } };
      }, false)
    );
  }

  addDevice(fields: Partial<FakeDevice> & { display_name: string }): FakeDevice {
    const n = ++this.#next;
    const publicId = fields.public_id ?? String(100_000_000 + n);
    const device: FakeDevice = {
      id: `dev-${n}`,
      public_id: publicId,
      public_id_raw: publicId,
      last_seen_at: null,
      created_at: '2026-01-10T09:00:00Z',
      update_mode_override: null,
      assigned_relay_display_name: null,
      assigned_relay_status: null,
      encoder_diag: null,
      encoder_diag_at: null,
      platform: 'linux',
      is_online: true,
      in_session: false,
      last_connected_at: null,
      policy_id: null,
      policy_sync_pending: false,
      update_in_progress: false,
      update_available: false,
      host_version: '1.0.0',
      latest_host_version: null,
      update_pending_version: null,
      updater_status: null,
      ...fields
    };
    this.devices.push(device);
    for (const group of this.groups) this.#memberRoute(group, device);
    return device;
  }

  /** A recent session of the device, listed before the earlier ones. */
  addSession(device: FakeDevice, fields: Partial<FakeDeviceSession> = {}): FakeDeviceSession {
    const session: FakeDeviceSession = {
      session_id: `ses-${++this.#next}`,
      viewer_email: null,
      ended_at: '2026-02-01T10:00:00Z',
      duration_ms: null,
      pairing_mode: 'device',
      ...fields
    };
    this.sessions.set(device.id, [session, ...(this.sessions.get(device.id) ?? [])]);
    return session;
  }

  // Any of the three fields; a name alone may come from a holder of "devices.rename".
  #update(req: ConductorRequest, keys: string[]): ConductorReply {
    const patch = this.#body(req, []);
    for (const field of Object.keys(patch)) {
      if (!['display_name', 'policy_id', 'update_mode_override'].includes(field)) refuse(400, `unknown field ${field}`);
    }
    const renameOnly = !('policy_id' in patch) && !('update_mode_override' in patch);
    if (!keys.includes('devices.manage') && !(renameOnly && keys.includes('devices.rename'))) {
      refuse(403, `missing permission ${renameOnly ? 'devices.rename' : 'devices.manage'}`);
    }
    const device = this.#device(req.params.device);
    const edited = { ...device };
    if ('display_name' in patch) {
      const name = patch.display_name;
      if (typeof name !== 'string' || name.trim() === '') refuse(400, 'invalid field display_name');
      edited.display_name = (name as string).trim();
    }
    if ('policy_id' in patch) {
      const id = patch.policy_id;
      if (id !== null && typeof id !== 'string') refuse(400, 'invalid field policy_id');
      if (id !== null && !this.policies.some((p) => p.id === id)) refuse(404, 'policy not found');
      edited.policy_id = id as string | null;
    }
    if ('update_mode_override' in patch) {
      const mode = patch.update_mode_override;
      if (mode !== null && !['auto', 'manual', 'disabled'].includes(mode as string)) refuse(400, 'invalid field update_mode_override');
      edited.update_mode_override = mode as FakeDevice['update_mode_override'];
    }
    Object.assign(device, edited);
    return { body: this.#view(device) };
  }

  #device(id: string): FakeDevice {
    return this.devices.find((d) => d.id === id) ?? refuse(404, 'device not found');
  }

  addGroup(name: string, members: FakeDevice[] = []): { id: string; name: string; members: string[] } {
    const group = { id: `grp-${++this.#next}`, name, members: members.map((d) => d.id) };
    this.groups.push(group);
    const base = `/api/v1/orgs/${this.org.id}/device-groups/${group.id}`;
    this.#on('POST', `${base}/members`, (req, keys) => {
      this.#need(keys, 'groups.manage');
      const { id } = this.#body(req, ['id']);
      if (!this.devices.some((d) => d.id === id)) refuse(404, 'device not found');
      if (group.members.includes(id as string)) refuse(409, 'device is already in this group');
      group.members.push(id as string);
      return { status: 201, body: { group_id: group.id, device_id: id } };
    });
    for (const device of this.devices) this.#memberRoute(group, device);
    this.#on('PUT', `${base}/order`, (req, keys) => {
      this.#need(keys, 'groups.manage');
      const ids = this.#list(req, 'ordered_device_ids');
      if (ids.length !== group.members.length || !ids.every((id) => group.members.includes(id))) refuse(400, 'ordered_device_ids must name every member once');
      group.members = ids;
      return { status: 204 };
    });
    return group;
  }

  /** A support request of one of the devices, `ageMs` old. */
  addSupportRequest(device: FakeDevice | null, fields: Partial<FakeSupportRequest> = {}, ageMs = 120_000): FakeSupportRequest {
    const at = new Date(Date.now() - ageMs).toISOString();
    const request: FakeSupportRequest = {
      id: `sr-${++this.#next}`,
      device_id: device?.id ?? `dev-missing-${this.#next}`,
      device_name: device?.display_name ?? null,
      device_public_id: device?.public_id ?? null,
      message: null,
      status: 'pending',
      created_at: at,
      updated_at: at,
      ...fields
    };
    this.support.push(request);
    const base = `/api/v1/orgs/${this.org.id}/support-requests/${request.id}`;
    const step = (from: string, to: string) => () => {
      if (request.status !== from) refuse(409, `request is ${request.status}`);
      request.status = to;
      request.updated_at = new Date().toISOString();
      return { status: 204 };
    };
    this.#on('POST', `${base}/acknowledge`, step('pending', 'acknowledged'));
    this.#on('POST', `${base}/resolve`, step('acknowledged', 'resolved'));
    return request;
  }

  // Memberships are answered per device path, so each device gets its delete route per group.
  #memberRoute(group: { id: string; members: string[] }, device: FakeDevice) {
    this.#on('DELETE', `/api/v1/orgs/${this.org.id}/device-groups/${group.id}/members/${device.id}`, (_req, keys) => {
      this.#need(keys, 'groups.manage');
      if (!group.members.includes(device.id)) refuse(404, 'device is not in this group');
      group.members = group.members.filter((id) => id !== device.id);
      return { status: 204 };
    });
  }

  #view(device: FakeDevice) {
    const memberships = this.groups.flatMap((g) => {
      const at = g.members.indexOf(device.id);
      return at < 0 ? [] : [{ group_id: g.id, sort_position: at }];
    });
    return { ...device, group_memberships: device.group_memberships ?? memberships };
  }

  #on(method: string, path: string, handler: (req: ConductorRequest, keys: string[]) => ConductorReply) {
    this.conductor.route(method, path, (req) => this.#answer(req, (keys) => handler(req, keys), true));
  }

  #need(keys: string[], key: string) {
    if (!keys.includes(key)) refuse(403, `missing permission ${key}`);
  }

  #body(req: ConductorRequest, fields: string[]): Record<string, unknown> {
    if (!String(req.headers['content-type'] ?? '').startsWith('application/json')) refuse(415, 'expected a JSON body (content-type application/json)');
    const value = req.body as Record<string, unknown> | null;
    if (typeof value !== 'object' || value === null || Array.isArray(value)) refuse(400, 'invalid JSON body');
    for (const f of fields) if (typeof value![f] !== 'string') refuse(400, `invalid field ${f}`);
    return value!;
  }

  #list(req: ConductorRequest, field: string): string[] {
    const list = this.#body(req, [])[field];
    if (!Array.isArray(list) || !list.every((x) => typeof x === 'string')) refuse(400, `invalid field ${field}`);
    return list as string[];
  }

  /** The caller's permission keys in this organisation; a bad token is 401, a non-member 404. */
  #keys(req: ConductorRequest, member: boolean): string[] {
    const header = String(req.headers.authorization ?? '');
    if (!header.startsWith('Bearer ')) refuse(401, 'authentication required');
    const state = this.accounts.tokens.get(header.slice('Bearer '.length));
    if (!state || state.rejected) refuse(401, 'authentication required');
    if (!member) return [];
    if (!this.org.members.has(state!.userId)) refuse(404, 'organization not found');
    return this.keysOf(state!.userId) ?? [];
  }

  #answer(req: ConductorRequest, run: (keys: string[]) => ConductorReply, member: boolean): ConductorReply {
    try {
      return run(this.#keys(req, member));
    } catch (err) {
      if (!(err instanceof Refusal)) throw err;
      return { status: err.status, body: { error: err.error } };
    }
  }
}
