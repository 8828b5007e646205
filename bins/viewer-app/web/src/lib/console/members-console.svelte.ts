// The organisation members console: the members, and for the selected one its
// profile, groups, roles and effective permissions, device access and recent
// sign-ins; adding (a new account or an existing one), removing a member and
// deleting an account.
//
// The roles and groups of every member are loaded at once whenever the
// organisation or the member or group ids change. A member whose load failed
// is marked, never shown as holding nothing: the page then shows an error line
// and offers nothing it may already hold. Answers for an organisation no
// longer active, and answers overtaken by a later load, change nothing.
import { tr } from '$lib/i18n';
import { rurevaravApi } from '$lib/api/rurevarav-api';
import type { CachedQuery } from '$lib/api/query-cache.svelte';
import { devicesQuery, memberDevicesQuery, membersQuery, permissionsQuery, rolesQuery, userGroupsQuery } from '$lib/api/queries';
import { consoleContext, type ConsoleContext } from './context';
import type { PermissionEntry } from './permission-catalogue';
import { errorMessage, firstError, matchesSearch } from './search';

export interface Member {
  user_id: string;
  email: string;
  display_name: string | null;
  avatar_url: string | null;
  status: string;
  phone: string | null;
  created_at: string;
  totp_enabled: boolean;
  org_count: number;
}
export interface MemberGroup {
  id: string;
  name: string;
}
export interface OrgRole {
  id: string;
  name: string;
}
export interface MemberRoleAssignment {
  assignment_id: string;
  role_id: string;
  role_name: string;
  via: string;
  via_group_name: string | null;
}
export interface OrgDevice {
  id: string;
  display_name: string;
}
export interface MemberDeviceRow {
  device_id: string;
  display_name: string;
  platform: string | null;
  status: string;
  subject_type: string;
  grant_id: string;
  via_group_name: string | null;
}
export interface SignInEntry {
  recorded_at: string;
  event: string;
  ok: boolean;
  ip_addr: string | null;
  email_normalised: string | null;
}
/** One device the member reaches: its direct grant (if any) and the groups it comes through. */
export interface DeviceAccess {
  device_id: string;
  display_name: string;
  platform: string | null;
  status: string;
  directGrantId: string | null;
  viaGroups: string[];
}

/** Stands for a per-member load that failed. */
export const LOAD_FAILED = Symbol('load failed');
export type Loaded<T> = T | typeof LOAD_FAILED;

export type MemberSection = 'general' | 'groups' | 'permissions' | 'devices' | 'security';
export type AddTab = 'new' | 'existing';

export const MIN_PASSWORD_LENGTH = 10;
const SIGN_IN_HISTORY_LIMIT = 50;

/** One row per device, the member's grants folded together, in the locale's order of the names. */
export function deviceAccess(rows: readonly MemberDeviceRow[], locale?: string): DeviceAccess[] {
  const byDevice = new Map<string, DeviceAccess>();
  for (const row of rows) {
    let entry = byDevice.get(row.device_id);
    if (!entry) {
      entry = { device_id: row.device_id, display_name: row.display_name, platform: row.platform, status: row.status, directGrantId: null, viaGroups: [] };
      byDevice.set(row.device_id, entry);
    }
    if (row.subject_type === 'user') entry.directGrantId = row.grant_id;
    else if (row.via_group_name) entry.viaGroups.push(row.via_group_name);
  }
  return [...byDevice.values()].sort((a, b) => a.display_name.localeCompare(b.display_name, locale));
}

/** 16 letters and digits: 12 random bytes in base64 with "+" and "/" turned into letters. */
export function generatePassword(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const bytes = random(new Uint8Array(12));
  return btoa(String.fromCharCode(...bytes)).replaceAll('+', 'A').replaceAll('/', 'B').replace(/=+$/, '');
}

/** A date-time as a local date; text the parser cannot read is shown as it came. */
export function formatMemberSince(value: string): string {
  try {
    const date = new Date(value);
    if (Number.isNaN(date.getTime())) return value;
    return date.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
  } catch {
    return value;
  }
}

export interface MembersQueries {
  members(org: string): CachedQuery<Member[]>;
  groups(org: string): CachedQuery<MemberGroup[]>;
  catalogue(org: string): CachedQuery<PermissionEntry[]>;
  roles(org: string): CachedQuery<OrgRole[]>;
  devices(org: string): CachedQuery<OrgDevice[]>;
  memberDevices(org: string, user: string): CachedQuery<MemberDeviceRow[]>;
}

export interface MembersConsoleDeps {
  context: ConsoleContext;
  queries: MembersQueries;
  api: {
    members: Pick<typeof rurevaravApi.members, 'create' | 'add' | 'remove' | 'deleteAccount'>;
    groups: Pick<typeof rurevaravApi.groups, 'listUserGroupMembers' | 'addUserToGroup' | 'removeUserFromGroup'>;
    roles: Pick<
      typeof rurevaravApi.roles,
      'listUserRoleAssignments' | 'listUserEffectivePermissions' | 'listAuthAudit' | 'createAssignment' | 'revokeAssignment'
    >;
    devices: Pick<typeof rurevaravApi.devices, 'addGrant' | 'removeGrant'>;
  };
}

export class MembersConsole {
  #seenOrg: string | null | undefined = undefined;
  #selectedId = $state<string | null>(null);
  /** Refreshes after a removal under way: until they end, no first member is picked. */
  #awaitingList = $state(0);
  #search = $state('');
  #section = $state<MemberSection>('general');
  #actionError = $state<string | null>(null);

  // The member maps of the organisation active now; null until their first load ends.
  #rolesBy = $state<ReadonlyMap<string, Loaded<MemberRoleAssignment[]>> | null>(null);
  #groupsBy = $state<ReadonlyMap<string, MemberGroup[]> | null>(null);
  #failedGroups = $state<readonly string[]>([]);
  #mapsLoading = $state(false);
  #signature = '';
  #mapRun = 0;

  #effective = $state<ReadonlyMap<string, Loaded<string[]>>>(new Map());
  #history = $state<ReadonlyMap<string, Loaded<SignInEntry[]>>>(new Map());
  /** Per-member loads under way, by kind and user id; only the latest one's answer is kept. */
  #pending = new Map<string, number>();
  #requests = 0;

  #chosenGroup = $state('');
  #chosenRole = $state('');
  #chosenDevice = $state('');
  #addingGroup = $state(false);
  #assigningRole = $state(false);
  #grantingDevice = $state(false);

  #addOpen = $state(false);
  #addTab = $state<AddTab>('new');
  #newEmail = $state('');
  #newName = $state('');
  #newPassword = $state('');
  #existingEmail = $state('');
  #addBusy = $state(false);
  #addError = $state<string | null>(null);

  #deleteOpen = $state(false);
  #deleteTarget = $state<Member | null>(null);
  #deleteTyped = $state('');
  #deleteBusy = $state(false);
  #deleteError = $state<string | null>(null);

  readonly #deps: MembersConsoleDeps;
  constructor(deps: MembersConsoleDeps) {
    this.#deps = deps;
  }

  readonly orgId = $derived.by(() => this.#deps.context.orgId());
  readonly canUsers = $derived.by(() => this.#deps.context.can('users.manage'));
  readonly canOrg = $derived.by(() => this.#deps.context.can('org.manage'));
  readonly canGroups = $derived.by(() => this.#deps.context.can('groups.manage'));
  readonly canRoles = $derived.by(() => this.#deps.context.can('roles.manage'));
  readonly canDevices = $derived.by(() => this.#deps.context.can('devices.manage'));

  readonly #membersQ = $derived.by(() => (this.orgId ? this.#deps.queries.members(this.orgId) : null));
  readonly #groupsQ = $derived.by(() => (this.orgId ? this.#deps.queries.groups(this.orgId) : null));
  readonly #catalogueQ = $derived.by(() => (this.orgId ? this.#deps.queries.catalogue(this.orgId) : null));
  readonly #rolesQ = $derived.by(() => (this.orgId && this.canRoles ? this.#deps.queries.roles(this.orgId) : null));
  readonly #devicesQ = $derived.by(() => (this.orgId && this.canDevices ? this.#deps.queries.devices(this.orgId) : null));
  readonly #memberDevicesQ = $derived.by(() =>
    this.orgId && this.selected && this.canDevices ? this.#deps.queries.memberDevices(this.orgId, this.selected.user_id) : null
  );

  readonly members = $derived<readonly Member[]>(this.#membersQ?.data ?? []);
  readonly groups = $derived<readonly MemberGroup[]>(this.#groupsQ?.data ?? []);
  readonly catalogue = $derived<readonly PermissionEntry[]>(this.#catalogueQ?.data ?? []);
  readonly catalogueLoading = $derived(this.#catalogueQ?.isLoading ?? false);
  readonly shownMembers = $derived(this.members.filter((m) => matchesSearch(this.#search, m.display_name, m.email)));
  readonly selected = $derived(this.members.find((m) => m.user_id === this.#selectedId) ?? null);
  readonly listLoading = $derived(
    (this.#membersQ?.isLoading ?? false) || (this.#groupsQ?.isLoading ?? false) || this.#mapsLoading
  );
  readonly refreshing = $derived(
    (this.#membersQ?.isRefreshing ?? false) || (this.#groupsQ?.isRefreshing ?? false) || (this.#catalogueQ?.isRefreshing ?? false)
  );
  readonly error = $derived(
    firstError(
      this.#actionError,
      this.#membersQ?.error,
      this.#groupsQ?.error,
      this.#catalogueQ?.error,
      this.#memberDevicesQ?.error,
      this.#devicesQ?.error
    )
  );

  /** The selected member's role assignments: undefined while not loaded, LOAD_FAILED after a failure. */
  readonly selectedRoles = $derived.by((): Loaded<MemberRoleAssignment[]> | undefined =>
    this.selected ? this.#rolesBy?.get(this.selected.user_id) : undefined
  );
  /** The selected member's groups, undefined while not loaded. */
  readonly selectedGroups = $derived.by((): readonly MemberGroup[] | undefined => {
    if (!this.selected || this.#groupsBy === null) return undefined;
    return this.#groupsBy.get(this.selected.user_id) ?? [];
  });
  /** Some group's members could not be loaded: the member may be in it. */
  readonly groupsIncomplete = $derived(this.#failedGroups.length > 0);
  readonly mapsLoading = $derived(this.#mapsLoading);

  // The candidates of the add selectors: undefined until both what the member holds and what
  // the organisation offers have arrived, so that none says "all added" while still loading.
  readonly groupCandidates = $derived.by((): readonly MemberGroup[] | undefined => {
    const held = this.selectedGroups;
    const groups = this.#groupsQ?.data;
    if (held === undefined || !groups) return undefined;
    return groups.filter((g) => !this.#failedGroups.includes(g.id) && !held.some((h) => h.id === g.id));
  });
  readonly roleCandidates = $derived.by((): readonly OrgRole[] | undefined => {
    const held = this.selectedRoles;
    const roles = this.#rolesQ?.data;
    if (held === undefined || held === LOAD_FAILED || !roles) return undefined;
    return roles.filter((r) => !held.some((a) => a.via === 'direct' && a.role_id === r.id));
  });
  readonly memberDevicesLoading = $derived(this.#memberDevicesQ?.isLoading ?? false);
  readonly devices = $derived<readonly DeviceAccess[]>(deviceAccess(this.#memberDevicesQ?.data ?? []));
  readonly deviceCandidates = $derived.by((): readonly OrgDevice[] | undefined => {
    const devices = this.#devicesQ?.data;
    if (!this.#memberDevicesQ?.data || !devices) return undefined;
    return devices.filter((d) => !this.devices.some((a) => a.device_id === d.id && a.directGrantId !== null));
  });
  readonly selectedEffective = $derived.by((): Loaded<string[]> | undefined =>
    this.selected ? this.#effective.get(this.selected.user_id) : undefined
  );
  readonly selectedHistory = $derived.by((): Loaded<SignInEntry[]> | undefined =>
    this.selected ? this.#history.get(this.selected.user_id) : undefined
  );
  readonly canDeleteSelected = $derived(this.canOrg && this.selected?.org_count === 1);

  get search(): string {
    return this.#search;
  }
  set search(text: string) {
    this.#search = text;
  }
  get section(): MemberSection {
    return this.#section;
  }
  set section(value: MemberSection) {
    this.#section = value;
  }
  get selectedId(): string | null {
    return this.#selectedId;
  }
  get chosenGroup(): string {
    return this.#chosenGroup;
  }
  set chosenGroup(id: string) {
    this.#chosenGroup = id;
  }
  get chosenRole(): string {
    return this.#chosenRole;
  }
  set chosenRole(id: string) {
    this.#chosenRole = id;
  }
  get chosenDevice(): string {
    return this.#chosenDevice;
  }
  set chosenDevice(id: string) {
    this.#chosenDevice = id;
  }
  get addingGroup(): boolean {
    return this.#addingGroup;
  }
  get assigningRole(): boolean {
    return this.#assigningRole;
  }
  get grantingDevice(): boolean {
    return this.#grantingDevice;
  }

  attach(): () => void {
    return $effect.root(() => {
      $effect(() => this.#follow());
    });
  }

  #follow(): void {
    const org = this.orgId;
    if (org !== this.#seenOrg) {
      this.#seenOrg = org;
      this.#actionError = null;
      this.#forgetOrgData();
    }
    if (this.#selectedId === null && this.#awaitingList === 0 && this.members.length > 0) this.#selectedId = this.members[0].user_id;
    this.#syncMaps();
    const member = this.selected;
    if (!org || !member) return;
    const id = member.user_id;
    if (!this.#effective.has(id) && !this.#pending.has(`effective|${id}`)) this.#loadEffective(org, id);
    if (this.canUsers && !this.#history.has(id) && !this.#pending.has(`history|${id}`)) {
      this.#loadPerMember('history', org, id, (o) => this.#deps.api.roles.listAuthAudit<SignInEntry>(o, org, id, SIGN_IN_HISTORY_LIMIT), (v) => {
        this.#history = new Map(this.#history).set(id, v);
      });
    }
  }

  /** Empties everything that belongs to one organisation; answers still under way are dropped. */
  #forgetOrgData(): void {
    this.#effective = new Map();
    this.#history = new Map();
    this.#pending.clear();
    this.#rolesBy = null;
    this.#groupsBy = null;
    this.#failedGroups = [];
    this.#signature = '';
  }

  #loadEffective(org: string, id: string): void {
    this.#loadPerMember('effective', org, id, (o) => this.#deps.api.roles.listUserEffectivePermissions<string[]>(o, org, id), (v) => {
      this.#effective = new Map(this.#effective).set(id, v);
    });
  }

  #loadPerMember<T>(kind: string, org: string, id: string, call: (o: ReturnType<ConsoleContext['bearer']>) => Promise<T>, store: (v: Loaded<T>) => void): void {
    const key = `${kind}|${id}`;
    const request = ++this.#requests;
    this.#pending.set(key, request);
    const settle = (value: Loaded<T>) => {
      if (this.#pending.get(key) !== request) return;
      this.#pending.delete(key);
      if (this.orgId === org) store(value);
    };
    call(this.#deps.context.bearer()).then(settle, () => settle(LOAD_FAILED));
  }

  /** Loads both member maps when the organisation or the id lists changed since the last load. */
  #syncMaps(): void {
    const org = this.orgId;
    const members = this.members;
    const groups = this.groups;
    if (!org || (members.length === 0 && groups.length === 0)) return;
    const signature = `${org}|${members.map((m) => m.user_id).join(',')}|${groups.map((g) => g.id).join(',')}`;
    if (signature === this.#signature) return;
    this.#signature = signature;
    void this.#loadMaps(org, members, groups);
  }

  async #loadMaps(org: string, members: readonly Member[], groups: readonly MemberGroup[]): Promise<void> {
    const run = ++this.#mapRun;
    const current = () => run === this.#mapRun && this.orgId === org;
    const bearer = this.#deps.context.bearer();
    this.#mapsLoading = true;
    try {
      const roles = await Promise.all(
        members.map((m) =>
          this.#deps.api.roles.listUserRoleAssignments<MemberRoleAssignment>(bearer, org, m.user_id).then(
            (rows): [string, Loaded<MemberRoleAssignment[]>] => [m.user_id, rows],
            (): [string, Loaded<MemberRoleAssignment[]>] => [m.user_id, LOAD_FAILED]
          )
        )
      );
      if (!current()) return;
      this.#rolesBy = new Map(roles);
      const rows = await Promise.all(
        groups.map((g) =>
          this.#deps.api.groups.listUserGroupMembers<{ user_id: string }>(bearer, org, g.id).then(
            (list) => ({ group: g, list }),
            () => ({ group: g, list: null })
          )
        )
      );
      if (!current()) return;
      const byMember = new Map<string, MemberGroup[]>();
      const failed: string[] = [];
      for (const { group, list } of rows) {
        if (list === null) {
          failed.push(group.id);
          continue;
        }
        for (const row of list) byMember.set(row.user_id, [...(byMember.get(row.user_id) ?? []), { id: group.id, name: group.name }]);
      }
      this.#groupsBy = byMember;
      this.#failedGroups = failed;
    } finally {
      if (run === this.#mapRun) this.#mapsLoading = false;
    }
  }

  #reloadMaps(): void {
    this.#signature = '';
    this.#syncMaps();
  }

  #reloadEffective(org: string, id: string): void {
    if (this.orgId !== org) return;
    const without = new Map(this.#effective);
    without.delete(id);
    this.#effective = without;
    this.#loadEffective(org, id);
  }

  select(id: string): void {
    this.#selectedId = id;
    this.#chosenGroup = '';
    this.#chosenRole = '';
    this.#chosenDevice = '';
  }

  /** Forgets the member maps and per-member data and fetches the members and groups again. */
  refreshAll(): void {
    void this.#refreshAll();
  }

  /** As refreshAll; settles once the members have been fetched again. */
  #refreshAll(): Promise<void> {
    this.#effective = new Map();
    this.#history = new Map();
    this.#pending.clear();
    this.#signature = '';
    const members = this.#membersQ?.refresh();
    void this.#groupsQ?.refresh();
    this.#syncMaps();
    return members ?? Promise.resolve();
  }

  /**
   * After removing or deleting a member: the selection is cleared at once, but the first
   * member is picked only from the list fetched again, not from the old one (whose first
   * may be the member just removed).
   */
  async #refreshWithout(userId: string): Promise<void> {
    if (this.#selectedId === userId) this.#selectedId = null;
    this.#awaitingList += 1;
    try {
      await this.#refreshAll();
    } finally {
      this.#awaitingList -= 1;
    }
  }

  /** Runs an action for the organisation active now; a failure is shown only while it still is. */
  async #act(run: (org: string) => Promise<void>): Promise<void> {
    const org = this.orgId;
    if (!org) return;
    try {
      await run(org);
    } catch (err) {
      if (this.orgId === org) this.#actionError = errorMessage(err);
    }
  }

  async addToGroup(): Promise<void> {
    const member = this.selected;
    const group = this.#chosenGroup;
    if (!member || group === '' || this.#addingGroup || !this.canGroups) return;
    const devicesQ = this.#memberDevicesQ;
    this.#addingGroup = true;
    this.#actionError = null;
    await this.#act(async (org) => {
      await this.#deps.api.groups.addUserToGroup(this.#deps.context.bearer(), org, group, member.user_id);
      this.#chosenGroup = '';
      this.#reloadMaps();
      this.#reloadEffective(org, member.user_id);
      void devicesQ?.refresh();
    });
    this.#addingGroup = false;
  }

  async removeFromGroup(group: MemberGroup): Promise<void> {
    const member = this.selected;
    if (!member || !this.canGroups) return;
    if (!(await this.#deps.context.confirm(tr('users.groups_confirm_remove', { values: { name: group.name } })))) return;
    const devicesQ = this.#memberDevicesQ;
    await this.#act(async (org) => {
      await this.#deps.api.groups.removeUserFromGroup(this.#deps.context.bearer(), org, group.id, member.user_id);
      this.#reloadMaps();
      this.#reloadEffective(org, member.user_id);
      void devicesQ?.refresh();
    });
  }

  async assignRole(): Promise<void> {
    const member = this.selected;
    const role = this.#chosenRole;
    if (!member || role === '' || this.#assigningRole || !this.canRoles) return;
    this.#assigningRole = true;
    this.#actionError = null;
    await this.#act(async (org) => {
      await this.#deps.api.roles.createAssignment(this.#deps.context.bearer(), org, role, { subject_type: 'user', subject_id: member.user_id });
      this.#chosenRole = '';
      this.#reloadMaps();
      this.#reloadEffective(org, member.user_id);
    });
    this.#assigningRole = false;
  }

  async revokeRole(assignment: MemberRoleAssignment): Promise<void> {
    const member = this.selected;
    if (!member || assignment.via !== 'direct' || !this.canRoles) return;
    if (!(await this.#deps.context.confirm(tr('users.roles_confirm_revoke', { values: { name: assignment.role_name } })))) return;
    await this.#act(async (org) => {
      await this.#deps.api.roles.revokeAssignment(this.#deps.context.bearer(), org, assignment.role_id, assignment.assignment_id);
      this.#reloadMaps();
      this.#reloadEffective(org, member.user_id);
    });
  }

  async grantDevice(): Promise<void> {
    const member = this.selected;
    const device = this.#chosenDevice;
    if (!member || device === '' || this.#grantingDevice || !this.canDevices) return;
    const devicesQ = this.#memberDevicesQ;
    this.#grantingDevice = true;
    this.#actionError = null;
    await this.#act(async (org) => {
      await this.#deps.api.devices.addGrant(this.#deps.context.bearer(), org, device, { subject_type: 'user', subject_id: member.user_id });
      this.#chosenDevice = '';
      await devicesQ?.refresh();
    });
    this.#grantingDevice = false;
  }

  async revokeDevice(access: DeviceAccess): Promise<void> {
    const grant = access.directGrantId;
    if (!this.selected || grant === null || !this.canDevices) return;
    if (!(await this.#deps.context.confirm(tr('users.devices_confirm_revoke', { values: { name: access.display_name } })))) return;
    const devicesQ = this.#memberDevicesQ;
    await this.#act(async (org) => {
      await this.#deps.api.devices.removeGrant(this.#deps.context.bearer(), org, access.device_id, grant);
      await devicesQ?.refresh();
    });
  }

  async removeFromOrg(): Promise<void> {
    const member = this.selected;
    if (!member || !this.canUsers) return;
    if (!(await this.#deps.context.confirm(tr('users.confirm_remove', { values: { email: member.email } })))) return;
    await this.#act(async (org) => {
      await this.#deps.api.members.remove(this.#deps.context.bearer(), org, member.user_id);
      if (this.orgId === org) await this.#refreshWithout(member.user_id);
    });
  }

  // ---- The add dialog.

  get addOpen(): boolean {
    return this.#addOpen;
  }
  set addOpen(open: boolean) {
    this.#addOpen = open;
  }
  get addTab(): AddTab {
    return this.#addTab;
  }
  set addTab(tab: AddTab) {
    this.#addTab = tab;
    this.#addError = null;
  }
  get newEmail(): string {
    return this.#newEmail;
  }
  set newEmail(text: string) {
    this.#newEmail = text;
  }
  get newName(): string {
    return this.#newName;
  }
  set newName(text: string) {
    this.#newName = text;
  }
  get newPassword(): string {
    return this.#newPassword;
  }
  set newPassword(text: string) {
    this.#newPassword = text;
  }
  get existingEmail(): string {
    return this.#existingEmail;
  }
  set existingEmail(text: string) {
    this.#existingEmail = text;
  }
  get addBusy(): boolean {
    return this.#addBusy;
  }
  get addError(): string | null {
    return this.#addError;
  }
  readonly canCreate = $derived(!this.#addBusy && this.#newEmail.trim() !== '' && this.#newPassword.length >= MIN_PASSWORD_LENGTH);
  readonly canAddExisting = $derived(!this.#addBusy && this.#existingEmail.trim() !== '');

  openAdd(): void {
    this.#resetAdd();
    this.#addOpen = true;
  }

  #resetAdd(): void {
    this.#addTab = 'new';
    this.#newEmail = '';
    this.#newName = '';
    this.#newPassword = '';
    this.#existingEmail = '';
    this.#addError = null;
  }

  fillPassword(): void {
    this.#newPassword = generatePassword();
  }

  async createMember(): Promise<void> {
    if (!this.canCreate || !this.canUsers) return;
    const name = this.#newName.trim();
    await this.#submitAdd((org, o) =>
      this.#deps.api.members.create(o, org, { email: this.#newEmail.trim(), display_name: name === '' ? null : name, password: this.#newPassword })
    );
  }

  async addExisting(): Promise<void> {
    if (!this.canAddExisting || !this.canUsers) return;
    await this.#submitAdd((org, o) => this.#deps.api.members.add(o, org, { email: this.#existingEmail.trim() }));
  }

  async #submitAdd(send: (org: string, o: ReturnType<ConsoleContext['bearer']>) => Promise<unknown>): Promise<void> {
    const org = this.orgId;
    if (!org) return;
    this.#addBusy = true;
    this.#addError = null;
    try {
      await send(org, this.#deps.context.bearer());
      this.#resetAdd();
      this.#addOpen = false;
      if (this.orgId === org) this.refreshAll();
    } catch (err) {
      this.#addError = errorMessage(err);
    } finally {
      this.#addBusy = false;
    }
  }

  // ---- The delete-account dialog.

  get deleteOpen(): boolean {
    return this.#deleteOpen;
  }
  set deleteOpen(open: boolean) {
    this.#deleteOpen = open;
  }
  get deleteTarget(): Member | null {
    return this.#deleteTarget;
  }
  get deleteTyped(): string {
    return this.#deleteTyped;
  }
  set deleteTyped(text: string) {
    this.#deleteTyped = text;
  }
  get deleteBusy(): boolean {
    return this.#deleteBusy;
  }
  get deleteError(): string | null {
    return this.#deleteError;
  }
  readonly canConfirmDelete = $derived(
    !this.#deleteBusy && this.#deleteTarget !== null && this.#deleteTyped.trim().toLowerCase() === this.#deleteTarget.email.toLowerCase()
  );

  openDelete(): void {
    if (!this.selected || !this.canDeleteSelected) return;
    this.#deleteTarget = this.selected;
    this.#deleteTyped = '';
    this.#deleteError = null;
    this.#deleteOpen = true;
  }

  async deleteAccount(): Promise<void> {
    const org = this.orgId;
    const target = this.#deleteTarget;
    if (!org || !target || !this.canConfirmDelete || !this.canOrg) return;
    this.#deleteBusy = true;
    this.#deleteError = null;
    try {
      await this.#deps.api.members.deleteAccount(this.#deps.context.bearer(), org, target.user_id);
      this.#deleteOpen = false;
      if (this.orgId === org) void this.#refreshWithout(target.user_id);
    } catch (err) {
      this.#deleteError = errorMessage(err);
    } finally {
      this.#deleteBusy = false;
    }
  }
}

export function createMembersConsole(deps: Partial<MembersConsoleDeps> = {}): MembersConsole {
  return new MembersConsole({
    context: deps.context ?? consoleContext,
    api: deps.api ?? rurevaravApi,
    queries: deps.queries ?? {
      members: (org) => membersQuery<Member>(org) as CachedQuery<Member[]>,
      groups: (org) => userGroupsQuery<MemberGroup>(org) as CachedQuery<MemberGroup[]>,
      catalogue: (org) => permissionsQuery<PermissionEntry>(org) as CachedQuery<PermissionEntry[]>,
      roles: (org) => rolesQuery<OrgRole>(org) as CachedQuery<OrgRole[]>,
      devices: (org) => devicesQuery<OrgDevice>(org) as CachedQuery<OrgDevice[]>,
      memberDevices: (org, user) => memberDevicesQuery<MemberDeviceRow>(org, user) as CachedQuery<MemberDeviceRow[]>
    }
  });
}
