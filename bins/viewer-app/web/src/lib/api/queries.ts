// Cached list queries shared between pages. Each fetch reads the token when
// it starts, so a query created before a sign-in uses the new token.
import { authStore } from '$lib/stores/auth.svelte';
import { getQuery, type CachedQuery, type QueryOptions } from './query-cache.svelte';
import { rurevaravApi } from './rurevarav-api';
import type { RequestOptions } from './rurevarav-request';

const bearer = (): RequestOptions => ({ bearer: authStore.token });

function cached<T>(
  key: string,
  ownStaleMs: number | undefined,
  call: (o: RequestOptions) => Promise<T>,
  options: QueryOptions = {}
): CachedQuery<T> {
  const merged: QueryOptions = ownStaleMs === undefined ? { ...options } : { staleMs: ownStaleMs, ...options };
  return getQuery(key, () => call(bearer()), merged);
}

const api = rurevaravApi;

export const devicesQuery = <T = unknown>(org: string, o?: QueryOptions) =>
  cached(`devices:${org}`, undefined, (b) => api.devices.list<T>(b, org), o);
export const memberDevicesQuery = <T = unknown>(org: string, user: string, o?: QueryOptions) =>
  cached(`member-devices:${org}:${user}`, 60_000, (b) => api.devices.listForMember<T>(b, org, user), o);
export const groupDevicesQuery = <T = unknown>(org: string, group: string, o?: QueryOptions) =>
  cached(`group-devices:${org}:${group}`, 60_000, (b) => api.devices.listForGroup<T>(b, org, group), o);
export const deviceGroupsQuery = <T = unknown>(org: string, o?: QueryOptions) =>
  cached(`device-groups:${org}`, 60_000, (b) => api.groups.listDeviceGroups<T>(b, org), o);
export const userGroupsQuery = <T = unknown>(org: string, o?: QueryOptions) =>
  cached(`user-groups:${org}`, 60_000, (b) => api.groups.listUserGroups<T>(b, org), o);
export const userGroupMembersQuery = <T = unknown>(org: string, group: string, o?: QueryOptions) =>
  cached(`user-group-members:${org}:${group}`, 60_000, (b) => api.groups.listUserGroupMembers<T>(b, org, group), o);
export const userGroupRolesQuery = <T = unknown>(org: string, group: string, o?: QueryOptions) =>
  cached(`user-group-roles:${org}:${group}`, 60_000, (b) => api.groups.listUserGroupRoleAssignments<T>(b, org, group), o);
export const policiesQuery = <T = unknown>(org: string, o?: QueryOptions) =>
  cached(`policies:${org}`, 60_000, (b) => api.policies.list<T>(b, org), o);
export const recentSessionsQuery = <T = unknown>(org: string, limit = 50, o?: QueryOptions) =>
  cached(`sessions-recent:${org}:${limit}`, 15_000, (b) => api.sessions.recent<T>(b, org, limit), o);
export const deviceSessionsQuery = <T = unknown>(org: string, device: string, limit = 50, o?: QueryOptions) =>
  cached(`device-sessions:${org}:${device}:${limit}`, 30_000, (b) => api.sessions.recentForDevice<T>(b, org, device, limit), o);
export const membersQuery = <T = unknown>(org: string, o?: QueryOptions) =>
  cached(`members:${org}`, 60_000, (b) => api.members.list<T>(b, org), o);
export const rolesQuery = <T = unknown>(org: string, o?: QueryOptions) =>
  cached(`roles:${org}`, 120_000, (b) => api.roles.list<T>(b, org), o);
export const rolePermissionsQuery = (org: string, role: string, o?: QueryOptions) =>
  cached(`role-permissions:${org}:${role}`, 120_000, (b) => api.roles.listPermissions(b, org, role), o);
export const roleAssignmentsQuery = <T = unknown>(org: string, role: string, o?: QueryOptions) =>
  cached(`role-assignments:${org}:${role}`, 60_000, (b) => api.roles.listAssignments<T>(b, org, role), o);
export const permissionsQuery = <T = unknown>(org: string, o?: QueryOptions) =>
  cached(`permissions:${org}`, 300_000, (b) => api.permissions.list<T>(b, org), o);
export const deploymentsQuery = <T = unknown>(org: string, o?: QueryOptions) =>
  cached(`deployments:${org}`, 60_000, (b) => api.deployments.list<T>(b, org), o);
export const supportRequestsQuery = <T = unknown>(org: string, o?: QueryOptions) =>
  cached(`support-requests:${org}`, undefined, (b) => api.support.list<T>(b, org), o);
