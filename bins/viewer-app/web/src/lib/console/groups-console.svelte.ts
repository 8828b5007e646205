// The user groups console: the organisation's user groups, the selected
// group's details, members, attached roles and device grants.
//
// The selection stays across a change of organisation and when the group is
// deleted elsewhere: the pane then asks for a group until one is clicked.
// The details form is filled again only when the selected group, or its
// stored name or description, changes: a background refetch of the list must
// not wipe what the user is typing. An attach run sends the chosen roles one
// after another; each role leaves the chosen set as it succeeds, so a retry
// sends only what failed. Answers for an organisation no longer active change
// nothing.
import { tr } from '$lib/i18n';
import { rurevaravApi } from '$lib/api/rurevarav-api';
import { invalidateQueries, type CachedQuery } from '$lib/api/query-cache.svelte';
import {
  devicesQuery,
  groupDevicesQuery,
  membersQuery,
  rolesQuery,
  userGroupMembersQuery,
  userGroupRolesQuery,
  userGroupsQuery
} from '$lib/api/queries';
import { consoleContext, type ConsoleContext } from './context';
import { CreateForm, RecordList } from './record-list.svelte';
import { errorMessage } from './search';

export interface Group {
  id: string;
  name: string;
  description: string | null;
}
export interface GroupMember {
  user_id: string;
  display_name: string | null;
  email: string;
  avatar_url?: string | null;
}
export interface GroupRole {
  id: string;
  name: string;
  is_system: boolean;
  description: string | null;
}
export interface GroupRoleAssignment {
  id: string;
  role_id: string;
}
export interface GroupDeviceRow {
  device_id: string;
  display_name: string;
  platform: string | null;
  grant_id: string;
}
export interface OrgDevice {
  id: string;
  display_name: string;
}

export type GroupSection = 'details' | 'members' | 'roles' | 'devices';

export interface GroupsQueries {
  groups(org: string): CachedQuery<Group[]>;
  members(org: string): CachedQuery<GroupMember[]>;
  roles(org: string): CachedQuery<GroupRole[]>;
  groupMembers(org: string, group: string): CachedQuery<GroupMember[]>;
  groupRoles(org: string, group: string): CachedQuery<GroupRoleAssignment[]>;
  groupDevices(org: string, group: string): CachedQuery<GroupDeviceRow[]>;
  devices(org: string): CachedQuery<OrgDevice[]>;
}

export interface GroupsConsoleDeps {
  context: ConsoleContext;
  queries: GroupsQueries;
  api: {
    groups: Pick<
      typeof rurevaravApi.groups,
      'createUserGroup' | 'updateUserGroup' | 'deleteUserGroup' | 'addUserToGroup' | 'removeUserFromGroup'
    >;
    roles: Pick<typeof rurevaravApi.roles, 'createAssignment' | 'revokeAssignment'>;
    devices: Pick<typeof rurevaravApi.devices, 'addGrant' | 'removeGrant'>;
  };
  invalidate(prefix: string): void;
}

/** The display name, else the e-mail (an empty name counts as none). */
export const memberName = (m: GroupMember) => m.display_name || m.email;

export class GroupsConsole {
  #section = $state<GroupSection>('details');
  #formKey = '';
  #name = $state('');
  #description = $state('');
  #saving = $state(false);
  #chosenMember = $state('');
  #chosenDevice = $state('');
  #addingMember = $state(false);
  #granting = $state(false);

  #attachOpen = $state(false);
  #attachChosen = $state<string[]>([]);
  #attachBusy = $state(false);
  #attachErrors = $state<string[]>([]);

  readonly #deps: GroupsConsoleDeps;
  readonly list: RecordList<Group>;
  readonly createForm: CreateForm<Group>;
  constructor(deps: GroupsConsoleDeps) {
    this.#deps = deps;
    this.list = new RecordList<Group>({
      context: deps.context,
      list: (org) => deps.queries.groups(org),
      searchIn: (g) => [g.name, g.description],
      others: () => [this.#membersQ, this.#rolesQ, this.#groupMembersQ, this.#groupRolesQ, this.#groupDevicesQ, this.#devicesQ],
      keepSelection: true
    });
    this.createForm = new CreateForm(this.list);
  }

  readonly orgId = $derived.by(() => this.list.orgId);
  readonly #selectedId = $derived.by(() => this.list.selectedId);
  readonly canManage = $derived.by(() => this.#deps.context.can('groups.manage'));
  readonly canRoles = $derived.by(() => this.#deps.context.can('roles.manage'));
  readonly canDevices = $derived.by(() => this.#deps.context.can('devices.manage'));

  readonly #membersQ = $derived.by(() => (this.orgId ? this.#deps.queries.members(this.orgId) : null));
  readonly #rolesQ = $derived.by(() => (this.orgId ? this.#deps.queries.roles(this.orgId) : null));
  readonly #groupMembersQ = $derived.by(() =>
    this.orgId && this.#selectedId ? this.#deps.queries.groupMembers(this.orgId, this.#selectedId) : null
  );
  readonly #groupRolesQ = $derived.by(() => (this.orgId && this.#selectedId ? this.#deps.queries.groupRoles(this.orgId, this.#selectedId) : null));
  readonly #groupDevicesQ = $derived.by(() =>
    this.orgId && this.#selectedId && this.canDevices ? this.#deps.queries.groupDevices(this.orgId, this.#selectedId) : null
  );
  readonly #devicesQ = $derived.by(() => (this.orgId && this.canDevices ? this.#deps.queries.devices(this.orgId) : null));
  readonly selected = $derived.by(() => this.list.selected);
  readonly groupMembers = $derived<readonly GroupMember[]>(this.#groupMembersQ?.data ?? []);
  /** The selected group's members have arrived (its count is not known before). */
  readonly groupMembersLoaded = $derived(this.#groupMembersQ?.data != null);
  readonly groupRoles = $derived<readonly GroupRoleAssignment[]>(this.#groupRolesQ?.data ?? []);
  readonly groupDevices = $derived<readonly GroupDeviceRow[]>(this.#groupDevicesQ?.data ?? []);
  readonly groupDevicesLoading = $derived(this.#groupDevicesQ?.isLoading ?? false);
  readonly roles = $derived<readonly GroupRole[]>(this.#rolesQ?.data ?? []);
  readonly memberCandidates = $derived(
    (this.#membersQ?.data ?? []).filter((m) => !this.groupMembers.some((g) => g.user_id === m.user_id))
  );
  readonly roleCandidates = $derived(this.roles.filter((r) => !this.groupRoles.some((a) => a.role_id === r.id)));
  readonly deviceCandidates = $derived(
    (this.#devicesQ?.data ?? []).filter((d) => !this.groupDevices.some((row) => row.device_id === d.id))
  );
  readonly dirty = $derived(
    this.selected !== null &&
      (this.#name.trim() !== this.selected.name || this.#description.trim() !== (this.selected.description ?? ''))
  );
  readonly canSave = $derived(this.canManage && this.dirty && !this.#saving && this.#name.trim() !== '');

  get section(): GroupSection {
    return this.#section;
  }
  set section(value: GroupSection) {
    this.#section = value;
  }
  get name(): string {
    return this.#name;
  }
  set name(text: string) {
    this.#name = text;
  }
  get description(): string {
    return this.#description;
  }
  set description(text: string) {
    this.#description = text;
  }
  get saving(): boolean {
    return this.#saving;
  }
  get chosenMember(): string {
    return this.#chosenMember;
  }
  set chosenMember(id: string) {
    this.#chosenMember = id;
  }
  get chosenDevice(): string {
    return this.#chosenDevice;
  }
  set chosenDevice(id: string) {
    this.#chosenDevice = id;
  }
  get addingMember(): boolean {
    return this.#addingMember;
  }
  get granting(): boolean {
    return this.#granting;
  }

  attach(): () => void {
    return $effect.root(() => {
      $effect(() => this.#follow());
    });
  }

  #follow(): void {
    this.list.follow();
    const group = this.selected;
    const key = group === null ? '' : [group.id, group.name, group.description ?? ''].join('\u0000');
    if (key === this.#formKey) return;
    this.#formKey = key;
    this.#name = group?.name ?? '';
    this.#description = group?.description ?? '';
    this.#chosenMember = '';
    this.#chosenDevice = '';
  }

  roleName(roleId: string): string {
    return this.roles.find((r) => r.id === roleId)?.name ?? roleId;
  }

  memberOption(m: GroupMember): string {
    return m.display_name ? `${m.display_name} (${m.email})` : m.email;
  }

  #invalidateMemberDevices(org: string): void {
    this.#deps.invalidate(`member-devices:${org}`);
  }

  async save(): Promise<void> {
    const group = this.selected;
    if (group === null || !this.canSave) return;
    const query = this.list.query;
    this.#saving = true;
    this.list.clearError();
    const description = this.#description.trim();
    await this.list.act(async (org) => {
      await this.#deps.api.groups.updateUserGroup(this.#deps.context.bearer(), org, group.id, {
        name: this.#name.trim(),
        description: description === '' ? null : description
      });
      await query?.refresh();
    });
    this.#saving = false;
  }

  async remove(): Promise<void> {
    const group = this.selected;
    if (group === null || !this.canManage) return;
    if (!(await this.#deps.context.confirm(tr('groups.confirm_delete', { values: { name: group.name } })))) return;
    const query = this.list.query;
    await this.list.act(async (org) => {
      await this.#deps.api.groups.deleteUserGroup(this.#deps.context.bearer(), org, group.id);
      await query?.refresh();
      // Only now: cleared before the new list is in, the old list's first group (maybe this one) would be picked.
      this.list.unselect(org, group.id);
    });
  }

  async addMember(): Promise<void> {
    const group = this.selected;
    const user = this.#chosenMember;
    if (group === null || user === '' || this.#addingMember || !this.canManage) return;
    const query = this.#groupMembersQ;
    this.#addingMember = true;
    this.list.clearError();
    await this.list.act(async (org) => {
      await this.#deps.api.groups.addUserToGroup(this.#deps.context.bearer(), org, group.id, user);
      this.#chosenMember = '';
      this.#invalidateMemberDevices(org);
      await query?.refresh();
    });
    this.#addingMember = false;
  }

  async removeMember(member: GroupMember): Promise<void> {
    const group = this.selected;
    if (group === null || !this.canManage) return;
    if (!(await this.#deps.context.confirm(tr('groups.confirm_remove_member', { values: { name: memberName(member) } })))) return;
    const query = this.#groupMembersQ;
    await this.list.act(async (org) => {
      await this.#deps.api.groups.removeUserFromGroup(this.#deps.context.bearer(), org, group.id, member.user_id);
      this.#invalidateMemberDevices(org);
      await query?.refresh();
    });
  }

  async detachRole(assignment: GroupRoleAssignment): Promise<void> {
    if (this.selected === null || !this.canRoles) return;
    if (!(await this.#deps.context.confirm(tr('groups.confirm_revoke_role', { values: { name: this.roleName(assignment.role_id) } })))) return;
    const query = this.#groupRolesQ;
    await this.list.act(async (org) => {
      await this.#deps.api.roles.revokeAssignment(this.#deps.context.bearer(), org, assignment.role_id, assignment.id);
      await query?.refresh();
    });
  }

  async grantDevice(): Promise<void> {
    const group = this.selected;
    const device = this.#chosenDevice;
    if (group === null || device === '' || this.#granting || !this.canDevices) return;
    const query = this.#groupDevicesQ;
    this.#granting = true;
    this.list.clearError();
    await this.list.act(async (org) => {
      await this.#deps.api.devices.addGrant(this.#deps.context.bearer(), org, device, { subject_type: 'user_group', subject_id: group.id });
      this.#chosenDevice = '';
      this.#invalidateMemberDevices(org);
      await query?.refresh();
    });
    this.#granting = false;
  }

  async revokeDevice(row: GroupDeviceRow): Promise<void> {
    if (this.selected === null || !this.canDevices) return;
    if (!(await this.#deps.context.confirm(tr('groups.devices_confirm_revoke', { values: { name: row.display_name } })))) return;
    const query = this.#groupDevicesQ;
    await this.list.act(async (org) => {
      await this.#deps.api.devices.removeGrant(this.#deps.context.bearer(), org, row.device_id, row.grant_id);
      this.#invalidateMemberDevices(org);
      await query?.refresh();
    });
  }

  async create(): Promise<void> {
    if (!this.canManage) return;
    await this.createForm.submit((org, record) =>
      this.#deps.api.groups.createUserGroup<{ id: string }>(this.#deps.context.bearer(), org, record)
    );
  }

  get attachOpen(): boolean {
    return this.#attachOpen;
  }
  set attachOpen(open: boolean) {
    this.#attachOpen = open;
  }
  get attachChosen(): readonly string[] {
    return this.#attachChosen;
  }
  get attachBusy(): boolean {
    return this.#attachBusy;
  }
  get attachErrors(): readonly string[] {
    return this.#attachErrors;
  }

  openAttach(): void {
    this.#attachChosen = [];
    this.#attachErrors = [];
    this.#attachOpen = true;
  }

  toggleAttach(roleId: string, ticked: boolean): void {
    const without = this.#attachChosen.filter((id) => id !== roleId);
    this.#attachChosen = ticked ? [...without, roleId] : without;
  }

  async attachRoles(): Promise<void> {
    const org = this.orgId;
    const group = this.selected;
    if (!org || group === null || this.#attachBusy || this.#attachChosen.length === 0 || !this.canRoles) return;
    const query = this.#groupRolesQ;
    this.#attachBusy = true;
    this.#attachErrors = [];
    const failures: string[] = [];
    try {
      for (const roleId of [...this.#attachChosen]) {
        try {
          await this.#deps.api.roles.createAssignment(this.#deps.context.bearer(), org, roleId, { subject_type: 'user_group', subject_id: group.id });
          this.#attachChosen = this.#attachChosen.filter((id) => id !== roleId);
        } catch (err) {
          failures.push(`${this.roleName(roleId)}: ${errorMessage(err)}`);
        }
      }
      await query?.refresh();
    } finally {
      this.#attachBusy = false;
    }
    this.#attachErrors = failures;
    if (failures.length === 0) this.#attachOpen = false;
  }
}

export function createGroupsConsole(deps: Partial<GroupsConsoleDeps> = {}): GroupsConsole {
  return new GroupsConsole({
    context: deps.context ?? consoleContext,
    api: deps.api ?? rurevaravApi,
    invalidate: deps.invalidate ?? invalidateQueries,
    queries: deps.queries ?? {
      groups: (org) => userGroupsQuery<Group>(org) as CachedQuery<Group[]>,
      members: (org) => membersQuery<GroupMember>(org) as CachedQuery<GroupMember[]>,
      roles: (org) => rolesQuery<GroupRole>(org) as CachedQuery<GroupRole[]>,
      groupMembers: (org, group) => userGroupMembersQuery<GroupMember>(org, group) as CachedQuery<GroupMember[]>,
      groupRoles: (org, group) => userGroupRolesQuery<GroupRoleAssignment>(org, group) as CachedQuery<GroupRoleAssignment[]>,
      groupDevices: (org, group) => groupDevicesQuery<GroupDeviceRow>(org, group) as CachedQuery<GroupDeviceRow[]>,
      devices: (org) => devicesQuery<OrgDevice>(org) as CachedQuery<OrgDevice[]>
    }
  });
}
