// The organisation's devices console: every device of the active organisation
// with its live state, its settings, updates, sessions, diagnostics and access.
//
// The list is polled only while something is expected to change. Updates in
// flight are tracked per device, so one device's answer never re-enables
// another's button. Every answer belongs to the organisation it was asked for:
// after a switch it changes nothing here, and a saved device goes back into the
// list it came from.
import { untrack } from 'svelte';
import { tr } from '$lib/i18n';
import { rurevaravApi } from '$lib/api/rurevarav-api';
import type { CachedQuery } from '$lib/api/query-cache.svelte';
import { deviceSessionsQuery, devicesQuery, membersQuery, policiesQuery, userGroupsQuery } from '$lib/api/queries';
import { devicePollPeriod } from '$lib/devices/device-table';
import type { Device, Policy, UpdateMode } from '$lib/devices/records';
import { orgStore } from '$lib/stores/org.svelte';
import { consoleContext, type ConsoleContext } from './context';
import {
  deviceChanges,
  editSignature,
  editsOf,
  filterDevices,
  grantSubject,
  hasUpdaterProblem,
  needsEncoderAttention,
  searchDevices,
  type DeviceChanges
} from './device-rules';
import { OrgSelection } from './org-selection.svelte';
import { errorMessage, firstError } from './search';

export interface ConsoleMember {
  user_id: string;
  email: string;
  display_name: string | null;
  avatar_url?: string | null;
}
export interface ConsoleUserGroup {
  id: string;
  name: string;
}
export interface DeviceGrant {
  id: string;
  subject_type: 'user' | 'user_group';
  subject_id: string;
}
export interface DeviceSession {
  session_id: string;
  viewer_email: string | null;
  ended_at: string | null;
  duration_ms: number | null;
  pairing_mode: string;
}

export type DeviceSection = 'details' | 'status' | 'sessions' | 'encoder' | 'updater' | 'access';

/** A device's grants once asked for: the list, or the mark of a failed load. */
export type GrantsEntry = readonly DeviceGrant[] | 'failed';

export const FAST_POLL_MS = 5_000;
export const FAST_POLL_WINDOW_MS = 180_000;
const TICK_MS = 1_000;

export interface DevicesQueries {
  devices(org: string): CachedQuery<Device[]>;
  members(org: string): CachedQuery<ConsoleMember[]>;
  groups(org: string): CachedQuery<ConsoleUserGroup[]>;
  policies(org: string): CachedQuery<Policy[]>;
  sessions(org: string, device: string): CachedQuery<DeviceSession[]>;
}

export interface DevicesConsoleDeps {
  context: ConsoleContext;
  queries: DevicesQueries;
  api: { devices: Pick<typeof rurevaravApi.devices, 'update' | 'triggerUpdate' | 'listGrants' | 'addGrant' | 'removeGrant'> };
  documentHidden(): boolean;
  /** Asked when the page opens without any organisation listed. */
  loadOrganisations(): void;
}

export class DevicesConsole {
  #epoch = 0;
  #seenOrg: string | null | undefined = undefined;
  readonly #selection: OrgSelection;
  #section = $state<DeviceSection>('details');
  #search = $state('');
  #encoderOnly = $state(false);
  #updaterOnly = $state(false);
  #grants = $state<Record<string, GrantsEntry>>({});
  #grantChoice = $state<Record<string, string>>({});
  #grantBusy = $state<Record<string, boolean>>({});
  #name = $state('');
  #policyId = $state<string | null>(null);
  #mode = $state<UpdateMode | ''>('');
  #signature = '';
  /** Devices whose save is under way: one device's save leaves another's Save alone. */
  #saving = $state<ReadonlySet<string>>(new Set());
  #pageError = $state<string | null>(null);
  #updating = $state<ReadonlySet<string>>(new Set());
  #requesting = $state<ReadonlySet<string>>(new Set());
  #fastPoll = $state(false);
  #fastPollTimer: ReturnType<typeof setTimeout> | undefined;
  #pollTimer: ReturnType<typeof setInterval> | undefined;
  #pollPeriod: number | null = null;
  #pollQuery: CachedQuery<Device[]> | null = null;
  #now = $state(Date.now());

  readonly #deps: DevicesConsoleDeps;
  constructor(deps: DevicesConsoleDeps) {
    this.#deps = deps;
    this.#selection = new OrgSelection(() => this.orgId);
  }

  readonly orgId = $derived.by(() => this.#deps.context.orgId());
  readonly #selectedId = $derived.by(() => this.#selection.id);
  readonly canManage = $derived.by(() => this.#deps.context.can('devices.manage'));

  readonly #devicesQ = $derived.by(() => (this.orgId ? this.#deps.queries.devices(this.orgId) : null));
  readonly #membersQ = $derived.by(() => (this.orgId ? this.#deps.queries.members(this.orgId) : null));
  readonly #groupsQ = $derived.by(() => (this.orgId ? this.#deps.queries.groups(this.orgId) : null));
  readonly #policiesQ = $derived.by(() => (this.orgId ? this.#deps.queries.policies(this.orgId) : null));
  readonly #sessionsQ = $derived.by(() =>
    this.orgId && this.#selectedId && this.canManage ? this.#deps.queries.sessions(this.orgId, this.#selectedId) : null
  );
  readonly #listQueries = $derived([this.#devicesQ, this.#membersQ, this.#groupsQ, this.#policiesQ]);

  readonly devices = $derived<readonly Device[]>(this.#devicesQ?.data ?? []);
  readonly members = $derived<readonly ConsoleMember[]>(this.#membersQ?.data ?? []);
  readonly groups = $derived<readonly ConsoleUserGroup[]>(this.#groupsQ?.data ?? []);
  readonly policies = $derived<readonly Policy[]>(this.#policiesQ?.data ?? []);
  readonly sessions = $derived<readonly DeviceSession[]>(this.#sessionsQ?.data ?? []);
  readonly sessionsLoading = $derived(this.#sessionsQ?.isLoading ?? false);

  readonly encoderCount = $derived(this.devices.filter(needsEncoderAttention).length);
  readonly updaterCount = $derived(this.devices.filter(hasUpdaterProblem).length);
  readonly #filtered = $derived(filterDevices(this.devices, this.#encoderOnly, this.#updaterOnly));
  readonly shownDevices = $derived(searchDevices(this.#filtered, this.#search));
  readonly selected = $derived(this.devices.find((d) => d.id === this.#selectedId) ?? null);

  readonly loading = $derived(this.#listQueries.some((q) => q?.isLoading));
  readonly refreshing = $derived(this.#listQueries.some((q) => q?.isRefreshing));
  readonly error = $derived(
    firstError(this.#pageError, this.#devicesQ?.error, this.#membersQ?.error, this.#groupsQ?.error, this.#policiesQ?.error)
  );

  readonly changes = $derived<DeviceChanges>(
    this.selected ? deviceChanges(this.selected, { name: this.#name, policyId: this.#policyId, mode: this.#mode }) : {}
  );
  readonly dirty = $derived(Object.keys(this.changes).length > 0);
  /** A save of the selected device is under way. */
  readonly saving = $derived(this.selected !== null && this.#saving.has(this.selected.id));
  readonly canSave = $derived(this.canManage && this.dirty && !this.saving);

  readonly pollPeriod = $derived(this.#fastPoll ? FAST_POLL_MS : devicePollPeriod(this.devices));

  get now(): number {
    return this.#now;
  }
  get search(): string {
    return this.#search;
  }
  set search(text: string) {
    this.#search = text;
  }
  get section(): DeviceSection {
    return this.#section;
  }
  set section(value: DeviceSection) {
    this.#section = value;
  }
  get encoderOnly(): boolean {
    return this.#encoderOnly;
  }
  set encoderOnly(on: boolean) {
    this.#encoderOnly = on;
  }
  get updaterOnly(): boolean {
    return this.#updaterOnly;
  }
  set updaterOnly(on: boolean) {
    this.#updaterOnly = on;
  }
  get selectedId(): string | null {
    return this.#selectedId;
  }
  get name(): string {
    return this.#name;
  }
  set name(text: string) {
    this.#name = text;
  }
  get policyId(): string | null {
    return this.#policyId;
  }
  set policyId(id: string | null) {
    this.#policyId = id;
  }
  get mode(): UpdateMode | '' {
    return this.#mode;
  }
  set mode(value: UpdateMode | '') {
    this.#mode = value;
  }
  get fastPoll(): boolean {
    return this.#fastPoll;
  }

  updating(deviceId: string): boolean {
    return this.#updating.has(deviceId);
  }
  requestingUpdate(deviceId: string): boolean {
    return this.#requesting.has(deviceId);
  }
  grantsOf(deviceId: string): GrantsEntry | undefined {
    return this.#grants[deviceId];
  }
  grantChoice(deviceId: string): string {
    return this.#grantChoice[deviceId] ?? '';
  }
  setGrantChoice(deviceId: string, value: string): void {
    this.#grantChoice = { ...this.#grantChoice, [deviceId]: value };
  }
  grantBusy(deviceId: string): boolean {
    return this.#grantBusy[deviceId] === true;
  }

  /** Starts following the organisation, the selection and the polling; the returned function stops it all. */
  attach(): () => void {
    this.#deps.loadOrganisations();
    const stopEffects = $effect.root(() => {
      $effect(() => this.#follow());
      $effect(() => this.#schedulePolling(this.pollPeriod, this.#devicesQ));
    });
    const ticker = setInterval(() => (this.#now = Date.now()), TICK_MS);
    return () => {
      stopEffects();
      clearInterval(ticker);
      clearInterval(this.#pollTimer);
      clearTimeout(this.#fastPollTimer);
      this.#pollTimer = undefined;
      this.#pollPeriod = null;
      this.#pollQuery = null;
    };
  }

  #follow(): void {
    const org = this.orgId;
    if (org !== this.#seenOrg) {
      this.#seenOrg = org;
      this.#epoch++;
      this.#grants = {};
      this.#selection.clear();
      this.#pageError = null;
    }
    const first = this.#filtered[0];
    if (this.#selectedId === null && first) untrack(() => this.select(first.id));

    const inProgress = this.devices.filter((d) => d.update_in_progress && this.#requesting.has(d.id));
    if (inProgress.length > 0) this.#requesting = new Set([...this.#requesting].filter((id) => !inProgress.some((d) => d.id === id)));

    const device = this.selected;
    if (device === null) return;
    const signature = editSignature(device);
    if (signature === this.#signature) return;
    this.#signature = signature;
    const edits = editsOf(device);
    this.#name = edits.name;
    this.#policyId = edits.policyId;
    this.#mode = edits.mode;
  }

  // Restarted only when the period or the organisation's list changes.
  #schedulePolling(period: number | null, query: CachedQuery<Device[]> | null): void {
    if (period === this.#pollPeriod && query === this.#pollQuery) return;
    this.#pollPeriod = period;
    this.#pollQuery = query;
    clearInterval(this.#pollTimer);
    this.#pollTimer = undefined;
    if (period === null || query === null) return;
    this.#pollTimer = setInterval(() => {
      if (!this.#deps.documentHidden()) void query.refresh();
    }, period);
  }

  select(deviceId: string): void {
    this.#selection.pick(deviceId);
    if (!(deviceId in this.#grants)) void this.#loadGrants(deviceId);
  }

  async #loadGrants(deviceId: string): Promise<void> {
    const org = this.orgId;
    if (!org) return;
    const epoch = this.#epoch;
    let entry: GrantsEntry;
    try {
      entry = await this.#deps.api.devices.listGrants<DeviceGrant>(this.#deps.context.bearer(), org, deviceId);
    } catch {
      entry = 'failed';
    }
    if (epoch === this.#epoch) this.#grants = { ...this.#grants, [deviceId]: entry };
  }

  refresh(): void {
    this.#grants = {};
    for (const q of [...this.#listQueries, this.#sessionsQ]) void q?.refresh();
    if (this.#selectedId !== null) void this.#loadGrants(this.#selectedId);
  }

  #failed(epoch: number, err: unknown): void {
    if (epoch === this.#epoch) this.#pageError = errorMessage(err);
  }

  async save(): Promise<void> {
    const device = this.selected;
    const org = this.orgId;
    const query = this.#devicesQ;
    const body = this.changes;
    if (device === null || !org || query === null || !this.canManage || this.#saving.has(device.id) || Object.keys(body).length === 0) return;
    const epoch = this.#epoch;
    this.#saving = new Set([...this.#saving, device.id]);
    this.#pageError = null;
    try {
      const saved = await this.#deps.api.devices.update<Device>(this.#deps.context.bearer(), org, device.id, body);
      // Into the list of the organisation the save was made for, whichever is active now.
      const list = query.data;
      if (list) query.setData(list.map((d) => (d.id === saved.id ? saved : d)));
    } catch (err) {
      this.#failed(epoch, err);
    } finally {
      this.#saving = new Set([...this.#saving].filter((id) => id !== device.id));
    }
  }

  async updateNow(deviceId: string): Promise<void> {
    const org = this.orgId;
    const query = this.#devicesQ;
    if (!org || query === null || !this.canManage || this.#updating.has(deviceId)) return;
    const epoch = this.#epoch;
    this.#updating = new Set([...this.#updating, deviceId]);
    this.#requesting = new Set([...this.#requesting, deviceId]);
    this.#pageError = null;
    try {
      await this.#deps.api.devices.triggerUpdate(this.#deps.context.bearer(), org, deviceId);
      // The conductor's new state is fetched instead of guessed.
      query.invalidate();
      if (epoch !== this.#epoch) return;
      void query.refresh();
      this.#openFastPollWindow();
    } catch (err) {
      if (epoch !== this.#epoch) return;
      this.#pageError = errorMessage(err);
      this.#requesting = new Set([...this.#requesting].filter((id) => id !== deviceId));
    } finally {
      this.#updating = new Set([...this.#updating].filter((id) => id !== deviceId));
    }
  }

  #openFastPollWindow(): void {
    this.#fastPoll = true;
    clearTimeout(this.#fastPollTimer);
    this.#fastPollTimer = setTimeout(() => {
      this.#fastPoll = false;
      this.#requesting = new Set();
    }, FAST_POLL_WINDOW_MS);
  }

  async grant(deviceId: string): Promise<void> {
    const org = this.orgId;
    const subject = grantSubject(this.#grantChoice[deviceId]);
    if (!org || subject === null || !this.canManage || this.grantBusy(deviceId)) return;
    const epoch = this.#epoch;
    this.#grantBusy = { ...this.#grantBusy, [deviceId]: true };
    this.#pageError = null;
    try {
      await this.#deps.api.devices.addGrant(this.#deps.context.bearer(), org, deviceId, subject);
      const list = await this.#deps.api.devices.listGrants<DeviceGrant>(this.#deps.context.bearer(), org, deviceId);
      if (epoch !== this.#epoch) return;
      this.#grants = { ...this.#grants, [deviceId]: list };
      this.#grantChoice = { ...this.#grantChoice, [deviceId]: '' };
    } catch (err) {
      this.#failed(epoch, err);
    } finally {
      this.#grantBusy = { ...this.#grantBusy, [deviceId]: false };
    }
  }

  async revoke(deviceId: string, grant: DeviceGrant): Promise<void> {
    const org = this.orgId;
    if (!org || !this.canManage) return;
    const epoch = this.#epoch;
    const message = tr('admin_devices.confirm_revoke', { values: { name: this.grantLabel(grant) } });
    if (!(await this.#deps.context.confirm(message)) || epoch !== this.#epoch) return;
    try {
      await this.#deps.api.devices.removeGrant(this.#deps.context.bearer(), org, deviceId, grant.id);
      const list = await this.#deps.api.devices.listGrants<DeviceGrant>(this.#deps.context.bearer(), org, deviceId);
      if (epoch === this.#epoch) this.#grants = { ...this.#grants, [deviceId]: list };
    } catch (err) {
      this.#failed(epoch, err);
    }
  }

  memberOf(grant: DeviceGrant): ConsoleMember | undefined {
    return grant.subject_type === 'user' ? this.members.find((m) => m.user_id === grant.subject_id) : undefined;
  }

  /** A member's name, else e-mail; a group's name; else the raw id of a subject that is gone. */
  grantLabel(grant: DeviceGrant): string {
    if (grant.subject_type === 'user') {
      const member = this.memberOf(grant);
      return member?.display_name || member?.email || grant.subject_id;
    }
    return this.groups.find((g) => g.id === grant.subject_id)?.name ?? grant.subject_id;
  }
}

export function createDevicesConsole(deps: Partial<DevicesConsoleDeps> = {}): DevicesConsole {
  return new DevicesConsole({
    context: deps.context ?? consoleContext,
    api: deps.api ?? rurevaravApi,
    documentHidden: deps.documentHidden ?? (() => document.visibilityState === 'hidden'),
    loadOrganisations: deps.loadOrganisations ?? (() => void (orgStore.list.length === 0 && orgStore.refresh())),
    queries: deps.queries ?? {
      devices: (org) => devicesQuery<Device>(org) as CachedQuery<Device[]>,
      members: (org) => membersQuery<ConsoleMember>(org) as CachedQuery<ConsoleMember[]>,
      groups: (org) => userGroupsQuery<ConsoleUserGroup>(org) as CachedQuery<ConsoleUserGroup[]>,
      policies: (org) => policiesQuery<Policy>(org) as CachedQuery<Policy[]>,
      sessions: (org, device) => deviceSessionsQuery<DeviceSession>(org, device) as CachedQuery<DeviceSession[]>
    }
  });
}
