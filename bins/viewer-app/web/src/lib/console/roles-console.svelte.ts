// The roles console: the organisation's roles, the permission set of the
// selected role as working ticks, and the role's assignments.
//
// The working set carries the id of the role it was loaded for: while the
// newly selected role's stored set is still on its way, the previous role's
// ticks are neither shown nor savable under the new role. Every call keeps the
// organisation it was made for; its answer changes nothing once another
// organisation is active.
import { tr } from '$lib/i18n';
import { rurevaravApi } from '$lib/api/rurevarav-api';
import type { CachedQuery } from '$lib/api/query-cache.svelte';
import {
  membersQuery,
  permissionsQuery,
  roleAssignmentsQuery,
  rolePermissionsQuery,
  rolesQuery,
  userGroupsQuery
} from '$lib/api/queries';
import { consoleContext, type ConsoleContext } from './context';
import type { PermissionEntry } from './permission-catalogue';
import { CreateForm, RecordList } from './record-list.svelte';
import { errorMessage } from './search';

export interface Role {
  id: string;
  name: string;
  description: string | null;
  is_system: boolean;
}

export interface RoleAssignment {
  id: string;
  subject_type: string;
  subject_id: string;
}

export interface ConsoleMember {
  user_id: string;
  email: string;
  display_name: string | null;
  avatar_url: string | null;
}

export interface UserGroup {
  id: string;
  name: string;
}

export type SubjectType = 'user' | 'user_group';
export type RoleSection = 'permissions' | 'assignments';

export interface RolesQueries {
  roles(org: string): CachedQuery<Role[]>;
  permissions(org: string): CachedQuery<PermissionEntry[]>;
  members(org: string): CachedQuery<ConsoleMember[]>;
  userGroups(org: string): CachedQuery<UserGroup[]>;
  rolePermissions(org: string, role: string): CachedQuery<string[]>;
  roleAssignments(org: string, role: string): CachedQuery<RoleAssignment[]>;
}

export interface RolesConsoleDeps {
  context: ConsoleContext;
  queries: RolesQueries;
  api: Pick<
    typeof rurevaravApi.roles,
    'create' | 'remove' | 'setPermissions' | 'createAssignment' | 'revokeAssignment'
  >;
}

interface WorkingSet {
  roleId: string;
  /** Catalogue ids in the order they were ticked (the stored order first). */
  ids: string[];
}

const sameMembers = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((id) => b.includes(id));

export class RolesConsole {
  #section = $state<RoleSection>('permissions');
  #working = $state<WorkingSet | null>(null);
  #signature = '';
  /** Roles whose save is under way: one role's save leaves another's Save alone. */
  #saving = $state<ReadonlySet<string>>(new Set());

  #assignOpen = $state(false);
  #assignType = $state<SubjectType>('user');
  #assignSubject = $state('');
  #assignBusy = $state(false);
  #assignError = $state<string | null>(null);

  readonly #deps: RolesConsoleDeps;
  readonly list: RecordList<Role>;
  readonly createForm: CreateForm<Role>;

  constructor(deps: RolesConsoleDeps) {
    this.#deps = deps;
    this.list = new RecordList<Role>({
      context: deps.context,
      list: (org) => deps.queries.roles(org),
      searchIn: (r) => [r.name, r.description],
      others: () => [this.#catalogueQ, this.#membersQ, this.#groupsQ, this.#setQ, this.#assignmentsQ]
    });
    this.createForm = new CreateForm(this.list);
  }

  readonly orgId = $derived.by(() => this.list.orgId);
  readonly #selectedId = $derived.by(() => this.list.selectedId);
  readonly canManage = $derived.by(() => this.#deps.context.can('roles.manage'));

  readonly #catalogueQ = $derived.by(() => this.orgId ? this.#deps.queries.permissions(this.orgId) : null);
  readonly #membersQ = $derived.by(() => this.orgId ? this.#deps.queries.members(this.orgId) : null);
  readonly #groupsQ = $derived.by(() => this.orgId ? this.#deps.queries.userGroups(this.orgId) : null);
  readonly #setQ = $derived.by(() => this.orgId && this.#selectedId ? this.#deps.queries.rolePermissions(this.orgId, this.#selectedId) : null);
  readonly #assignmentsQ = $derived.by(() =>
    this.orgId && this.#selectedId ? this.#deps.queries.roleAssignments(this.orgId, this.#selectedId) : null
  );

  readonly catalogue = $derived<readonly PermissionEntry[]>(this.#catalogueQ?.data ?? []);
  readonly members = $derived<readonly ConsoleMember[]>(this.#membersQ?.data ?? []);
  readonly groups = $derived<readonly UserGroup[]>(this.#groupsQ?.data ?? []);
  readonly assignments = $derived<readonly RoleAssignment[]>(this.#assignmentsQ?.data ?? []);
  readonly selected = $derived.by(() => this.list.selected);

  /** The selected role's stored set, once it has arrived. */
  readonly #stored = $derived(this.selected && this.#setQ ? this.#setQ.data : null);
  /** The ticks of the selected role; empty until its own stored set has been loaded. */
  readonly ticks = $derived<readonly string[]>(this.selected && this.#working?.roleId === this.selected.id ? this.#working.ids : []);
  /** The selected role's ticks are its own and may be changed. */
  readonly setLoaded = $derived(this.selected !== null && this.#stored !== null && this.#working?.roleId === this.selected.id);
  readonly dirty = $derived(this.setLoaded && !sameMembers(this.#stored ?? [], this.ticks));
  /** A save of the selected role is under way. */
  readonly saving = $derived(this.selected !== null && this.#saving.has(this.selected.id));
  readonly canSave = $derived(this.canManage && this.dirty && !this.saving);

  get section(): RoleSection {
    return this.#section;
  }
  set section(value: RoleSection) {
    this.#section = value;
  }
  /** Keeps the selection and the working set in step with what the conductor answers; returns what stops it. */
  attach(): () => void {
    return $effect.root(() => {
      $effect(() => this.#follow());
    });
  }

  #follow(): void {
    if (this.list.follow()) {
      // Another organisation: nothing of the previous one stays ticked.
      this.#working = null;
      this.#signature = '';
    }
    const role = this.selected;
    const stored = this.#stored;
    if (role === null || stored === null) return;
    const signature = `${role.id}|${stored.join(',')}`;
    if (signature === this.#signature) return;
    this.#signature = signature;
    this.#working = { roleId: role.id, ids: [...stored] };
  }

  toggle(permissionId: string, ticked: boolean): void {
    const working = this.#working;
    if (!this.canManage || !this.setLoaded || working === null) return;
    const without = working.ids.filter((id) => id !== permissionId);
    this.#working = { roleId: working.roleId, ids: ticked ? [...without, permissionId] : without };
  }

  refresh(): void {
    this.#signature = '';
    this.list.refresh();
  }

  async save(): Promise<void> {
    const org = this.orgId;
    const working = this.#working;
    const query = this.#setQ;
    if (!org || !this.canSave || working === null || query === null || working.roleId !== this.#selectedId) return;
    const ids = [...working.ids];
    const roleId = working.roleId;
    this.#saving = new Set([...this.#saving, roleId]);
    this.list.clearError();
    await this.list.act(async (org) => {
      await this.#deps.api.setPermissions(this.#deps.context.bearer(), org, roleId, ids);
      // The cache now holds what was sent; the ticks stay and nothing is fetched again.
      query.setData(ids);
    });
    this.#saving = new Set([...this.#saving].filter((id) => id !== roleId));
  }

  async remove(): Promise<void> {
    const org = this.orgId;
    const role = this.selected;
    if (!org || role === null || !this.canManage) return;
    if (role.is_system) {
      this.list.fail(tr('roles.system_role_cannot_delete'));
      return;
    }
    if (!(await this.#deps.context.confirm(tr('roles.confirm_delete_role', { values: { name: role.name } })))) return;
    if (!this.list.isActive(org)) return;
    const rolesQ = this.list.query;
    await this.list.act(async (org) => {
      await this.#deps.api.remove(this.#deps.context.bearer(), org, role.id);
      await rolesQ?.refresh();
    });
  }

  async revoke(assignment: RoleAssignment): Promise<void> {
    const org = this.orgId;
    const role = this.selected;
    if (!org || role === null || !this.canManage) return;
    if (!(await this.#deps.context.confirm(tr('roles.confirm_revoke')))) return;
    if (!this.list.isActive(org)) return;
    const query = this.#assignmentsQ;
    await this.list.act(async (org) => {
      await this.#deps.api.revokeAssignment(this.#deps.context.bearer(), org, role.id, assignment.id);
      await query?.refresh();
    });
  }

  /** The member's e-mail or the group's name, or the raw id when neither is listed. */
  subjectLabel(assignment: RoleAssignment): string {
    if (assignment.subject_type === 'user') return this.members.find((m) => m.user_id === assignment.subject_id)?.email ?? assignment.subject_id;
    if (assignment.subject_type === 'user_group') return this.groups.find((g) => g.id === assignment.subject_id)?.name ?? assignment.subject_id;
    return assignment.subject_id;
  }

  /** The member's display name, else the subject label (an empty name counts as none). */
  subjectName(assignment: RoleAssignment): string {
    return this.memberOf(assignment)?.display_name || this.subjectLabel(assignment);
  }

  memberOf(assignment: RoleAssignment): ConsoleMember | null {
    return assignment.subject_type === 'user' ? (this.members.find((m) => m.user_id === assignment.subject_id) ?? null) : null;
  }

  async create(): Promise<void> {
    if (!this.canManage) return;
    await this.createForm.submit((org, record) => this.#deps.api.create<{ id: string }>(this.#deps.context.bearer(), org, record));
  }

  get assignOpen(): boolean {
    return this.#assignOpen;
  }
  set assignOpen(open: boolean) {
    this.#assignOpen = open;
  }
  get assignType(): SubjectType {
    return this.#assignType;
  }
  /** Another subject type leaves no subject chosen. */
  set assignType(type: SubjectType) {
    if (type !== this.#assignType) this.#assignSubject = '';
    this.#assignType = type;
  }
  get assignSubject(): string {
    return this.#assignSubject;
  }
  set assignSubject(id: string) {
    this.#assignSubject = id;
  }
  get assignBusy(): boolean {
    return this.#assignBusy;
  }
  get assignError(): string | null {
    return this.#assignError;
  }
  readonly canAssign = $derived(!this.#assignBusy && this.#assignSubject !== '');
  readonly subjectOptions = $derived(
    this.#assignType === 'user'
      ? this.members.map((m) => ({ value: m.user_id, label: m.email }))
      : this.groups.map((g) => ({ value: g.id, label: g.name }))
  );

  async assign(): Promise<void> {
    const org = this.orgId;
    const role = this.selected;
    if (!org || role === null || !this.canAssign || !this.canManage) return;
    const query = this.#assignmentsQ;
    this.#assignBusy = true;
    this.#assignError = null;
    try {
      await this.#deps.api.createAssignment(this.#deps.context.bearer(), org, role.id, {
        subject_type: this.#assignType,
        subject_id: this.#assignSubject
      });
      this.#assignOpen = false;
      this.#assignSubject = '';
      await query?.refresh();
    } catch (err) {
      this.#assignError = errorMessage(err);
    } finally {
      this.#assignBusy = false;
    }
  }
}

export function createRolesConsole(deps: Partial<RolesConsoleDeps> = {}): RolesConsole {
  return new RolesConsole({
    context: deps.context ?? consoleContext,
    api: deps.api ?? rurevaravApi.roles,
    queries: deps.queries ?? {
      roles: (org) => rolesQuery<Role>(org) as CachedQuery<Role[]>,
      permissions: (org) => permissionsQuery<PermissionEntry>(org) as CachedQuery<PermissionEntry[]>,
      members: (org) => membersQuery<ConsoleMember>(org) as CachedQuery<ConsoleMember[]>,
      userGroups: (org) => userGroupsQuery<UserGroup>(org) as CachedQuery<UserGroup[]>,
      rolePermissions: (org, role) => rolePermissionsQuery(org, role),
      roleAssignments: (org, role) => roleAssignmentsQuery<RoleAssignment>(org, role) as CachedQuery<RoleAssignment[]>
    }
  });
}
