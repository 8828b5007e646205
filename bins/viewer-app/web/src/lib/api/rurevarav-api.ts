// Every conductor operation the page uses, each a thin call of
// rurevaravRequest. Identifiers go into paths as they are.
import { rurevaravRequest as req, rurevaravDownload, type RequestOptions, type DownloadedFile } from './rurevarav-request';
import type {
  AuditFilters,
  CodePresence,
  LoginAnswer,
  MyPermissions,
  Organization,
  PendingEmailChange,
  RelayPick,
  SignInResult,
  TotpEnrollment,
  UserRecord
} from './records';

type O = RequestOptions;
type Body = Record<string, unknown>;

const org = (id: string) => `/api/v1/orgs/${id}`;

/** "?" and the present filters form-encoded in a fixed order, or "" when none is. */
export function auditQuery(filters: AuditFilters = {}): string {
  const params = new URLSearchParams();
  const add = (key: string, value: string | null | undefined) => {
    if (value !== undefined && value !== null && value !== '') params.append(key, value);
  };
  add('since', filters.since);
  add('until', filters.until);
  if (filters.kind !== 'all') add('kind', filters.kind);
  add('org_id', filters.org_id);
  add('user_id', filters.user_id);
  if (filters.limit !== undefined && filters.limit !== null) params.append('limit', String(filters.limit));
  const text = params.toString();
  return text === '' ? '' : `?${text}`;
}

const AUDIT_CSV_PATH = '/api/v1/admin/audit-log.csv';

export const rurevaravApi = {
  auth: {
    signup: (o: O, body: { email: string; password: string }) => req<unknown>('POST', '/auth/signup', o, body),
    login: (o: O, body: { email: string; password: string }) => req<LoginAnswer>('POST', '/auth/login', o, body),
    totpVerifyLogin: (o: O, body: { partial_token: string; code: string }) =>
      req<SignInResult>('POST', '/auth/totp/verify', o, body),
    totpEnrollInit: (o: O) => req<TotpEnrollment>('POST', '/api/v1/me/totp/enroll-init', o),
    totpEnrollVerify: (o: O, body: { secret_base32: string; code: string }) =>
      req<UserRecord>('POST', '/api/v1/me/totp/enroll-verify', o, body),
    totpDisable: (o: O, body: { current_password: string; code: string }) =>
      req<UserRecord>('POST', '/api/v1/me/totp/disable', o, body),
    // Signing out with a token the conductor no longer takes is no reason to sign out again.
    logout: (o: O) => req<unknown>('POST', '/auth/logout', { ...o, quietUnauthorized: true }),
    me: (o: O) => req<UserRecord>('GET', '/api/v1/me', o),
    updateProfile: (o: O, body: { display_name: string | null; phone: string | null; avatar_url: string | null }) =>
      req<UserRecord>('PATCH', '/api/v1/me', o, body),
    changePassword: (o: O, body: { current_password: string; new_password: string }) =>
      req<unknown>('POST', '/api/v1/me/change-password', o, body),
    changeEmail: (o: O, body: { current_password: string; new_email: string }) =>
      req<PendingEmailChange>('POST', '/api/v1/me/change-email', o, body),
    confirmEmailChange: (o: O, body: { token: string }) =>
      req<UserRecord>('POST', '/api/v1/me/confirm-email-change', o, body),
    deleteMe: (o: O, body: { current_password: string }) => req<unknown>('DELETE', '/api/v1/me', o, body)
  },
  relays: {
    // Called without a bearer.
    pickPublic: (o: O) => req<RelayPick>('GET', '/api/v1/relays/pick', o),
    codesExist: (o: O, codes: string[]) => req<CodePresence>('POST', '/api/v1/relays/codes/exists', o, { codes })
  },
  orgs: {
    list: (o: O) => req<Organization[]>('GET', '/api/v1/orgs', o),
    create: (o: O, name: string) => req<Organization>('POST', '/api/v1/orgs', o, { name }),
    get: (o: O, id: string) => req<Organization>('GET', org(id), o),
    myPermissions: (o: O, id: string) => req<MyPermissions>('GET', `${org(id)}/me/permissions`, o),
    remove: (o: O, id: string, body: { current_password: string }) => req<unknown>('DELETE', org(id), o, body)
  },
  devices: {
    list: <T = unknown>(o: O, orgId: string) => req<T[]>('GET', `${org(orgId)}/devices`, o),
    update: <T = unknown>(o: O, orgId: string, device: string, body: Body) =>
      req<T>('PATCH', `${org(orgId)}/devices/${device}`, o, body),
    remove: (o: O, orgId: string, device: string) => req<unknown>('DELETE', `${org(orgId)}/devices/${device}`, o),
    listGrants: <T = unknown>(o: O, orgId: string, device: string) =>
      req<T[]>('GET', `${org(orgId)}/devices/${device}/grants`, o),
    listForMember: <T = unknown>(o: O, orgId: string, user: string) =>
      req<T[]>('GET', `${org(orgId)}/members/${user}/devices`, o),
    listForGroup: <T = unknown>(o: O, orgId: string, group: string) =>
      req<T[]>('GET', `${org(orgId)}/user-groups/${group}/devices`, o),
    addGrant: (o: O, orgId: string, device: string, body: { subject_type: 'user' | 'user_group'; subject_id: string }) =>
      req<unknown>('POST', `${org(orgId)}/devices/${device}/grants`, o, body),
    removeGrant: (o: O, orgId: string, device: string, grant: string) =>
      req<unknown>('DELETE', `${org(orgId)}/devices/${device}/grants/${grant}`, o),
    triggerUpdate: (o: O, orgId: string, device: string) =>
      req<unknown>('POST', `${org(orgId)}/devices/${device}/update-now`, o)
  },
  sessions: {
    recent: <T = unknown>(o: O, orgId: string, limit = 50) =>
      req<T[]>('GET', `${org(orgId)}/sessions/recent?limit=${limit}`, o),
    recentForDevice: <T = unknown>(o: O, orgId: string, device: string, limit = 50) =>
      req<T[]>('GET', `${org(orgId)}/devices/${device}/sessions?limit=${limit}`, o)
  },
  audit: {
    list: <T = unknown>(o: O, filters: AuditFilters) => req<T[]>('GET', `/api/v1/admin/audit-log${auditQuery(filters)}`, o),
    /** The export's path and query, without origin or token. */
    csvUrl: (filters: AuditFilters) => `${AUDIT_CSV_PATH}${auditQuery(filters)}`,
    /**
     * The export itself, fetched with the user's token: opening the path in a
     * window would load neither the conductor nor carry the token.
     */
    exportCsv: (o: O, filters: AuditFilters): Promise<DownloadedFile> =>
      rurevaravDownload(`${AUDIT_CSV_PATH}${auditQuery(filters)}`, o, 'audit-log.csv', {
        timeoutMs: 60_000,
        reportUnauthorized: true
      })
  },
  groups: {
    listUserGroups: <T = unknown>(o: O, orgId: string) => req<T[]>('GET', `${org(orgId)}/user-groups`, o),
    createUserGroup: <T = unknown>(o: O, orgId: string, body: { name: string; description: string | null }) =>
      req<T>('POST', `${org(orgId)}/user-groups`, o, body),
    updateUserGroup: (o: O, orgId: string, group: string, body: { name: string; description: string | null }) =>
      req<unknown>('PATCH', `${org(orgId)}/user-groups/${group}`, o, body),
    deleteUserGroup: (o: O, orgId: string, group: string) =>
      req<unknown>('DELETE', `${org(orgId)}/user-groups/${group}`, o),
    addUserToGroup: (o: O, orgId: string, group: string, user: string) =>
      req<unknown>('POST', `${org(orgId)}/user-groups/${group}/members`, o, { id: user }),
    removeUserFromGroup: (o: O, orgId: string, group: string, user: string) =>
      req<unknown>('DELETE', `${org(orgId)}/user-groups/${group}/members/${user}`, o),
    listUserGroupMembers: <T = unknown>(o: O, orgId: string, group: string) =>
      req<T[]>('GET', `${org(orgId)}/user-groups/${group}/members`, o),
    listUserGroupRoleAssignments: <T = unknown>(o: O, orgId: string, group: string) =>
      req<T[]>('GET', `${org(orgId)}/user-groups/${group}/role-assignments`, o),
    listDeviceGroups: <T = unknown>(o: O, orgId: string) => req<T[]>('GET', `${org(orgId)}/device-groups`, o),
    createDeviceGroup: (o: O, orgId: string, body: { name: string }) =>
      req<unknown>('POST', `${org(orgId)}/device-groups`, o, body),
    deleteDeviceGroup: (o: O, orgId: string, group: string) =>
      req<unknown>('DELETE', `${org(orgId)}/device-groups/${group}`, o),
    addDeviceToGroup: (o: O, orgId: string, group: string, device: string) =>
      req<unknown>('POST', `${org(orgId)}/device-groups/${group}/members`, o, { id: device }),
    removeDeviceFromGroup: (o: O, orgId: string, group: string, device: string) =>
      req<unknown>('DELETE', `${org(orgId)}/device-groups/${group}/members/${device}`, o),
    reorderDeviceGroup: (o: O, orgId: string, group: string, ids: string[]) =>
      req<unknown>('PUT', `${org(orgId)}/device-groups/${group}/order`, o, { ordered_device_ids: ids }),
    reorderDeviceGroups: (o: O, orgId: string, ids: string[]) =>
      req<unknown>('PUT', `${org(orgId)}/device-groups/order`, o, { ordered_group_ids: ids })
  },
  members: {
    list: <T = unknown>(o: O, orgId: string) => req<T[]>('GET', `${org(orgId)}/members`, o),
    add: (o: O, orgId: string, body: { email: string }) => req<unknown>('POST', `${org(orgId)}/members`, o, body),
    create: (o: O, orgId: string, body: { email: string; display_name: string | null; password: string }) =>
      req<unknown>('POST', `${org(orgId)}/members/create`, o, body),
    remove: (o: O, orgId: string, user: string) => req<unknown>('DELETE', `${org(orgId)}/members/${user}`, o),
    deleteAccount: (o: O, orgId: string, user: string) =>
      req<unknown>('DELETE', `${org(orgId)}/members/${user}/account`, o),
    listGroupsForUser: <T = unknown>(o: O, orgId: string, user: string) =>
      req<T[]>('GET', `${org(orgId)}/users/${user}/groups`, o)
  },
  roles: {
    list: <T = unknown>(o: O, orgId: string) => req<T[]>('GET', `${org(orgId)}/roles`, o),
    create: <T = unknown>(o: O, orgId: string, body: { name: string; description: string | null }) =>
      req<T>('POST', `${org(orgId)}/roles`, o, body),
    update: (o: O, orgId: string, role: string, body: Body) => req<unknown>('PATCH', `${org(orgId)}/roles/${role}`, o, body),
    remove: (o: O, orgId: string, role: string) => req<unknown>('DELETE', `${org(orgId)}/roles/${role}`, o),
    listPermissions: (o: O, orgId: string, role: string) =>
      req<string[]>('GET', `${org(orgId)}/roles/${role}/permissions`, o),
    setPermissions: (o: O, orgId: string, role: string, ids: string[]) =>
      req<unknown>('POST', `${org(orgId)}/roles/${role}/permissions`, o, { permission_ids: ids }),
    listAssignments: <T = unknown>(o: O, orgId: string, role: string) =>
      req<T[]>('GET', `${org(orgId)}/roles/${role}/assignments`, o),
    createAssignment: (o: O, orgId: string, role: string, body: { subject_type: 'user' | 'user_group'; subject_id: string }) =>
      req<unknown>('POST', `${org(orgId)}/roles/${role}/assignments`, o, body),
    revokeAssignment: (o: O, orgId: string, role: string, assignment: string) =>
      req<unknown>('DELETE', `${org(orgId)}/roles/${role}/assignments/${assignment}`, o),
    listUserRoleAssignments: <T = unknown>(o: O, orgId: string, user: string) =>
      req<T[]>('GET', `${org(orgId)}/users/${user}/role-assignments`, o),
    listUserEffectivePermissions: <T = unknown>(o: O, orgId: string, user: string) =>
      req<T>('GET', `${org(orgId)}/users/${user}/permissions`, o),
    listAuthAudit: <T = unknown>(o: O, orgId: string, user: string, limit?: number) =>
      req<T[]>('GET', `${org(orgId)}/users/${user}/auth-audit${limit === undefined ? '' : `?limit=${limit}`}`, o)
  },
  permissions: {
    list: <T = unknown>(o: O, orgId: string) => req<T[]>('GET', `${org(orgId)}/permissions`, o)
  },
  policies: {
    list: <T = unknown>(o: O, orgId: string) => req<T[]>('GET', `${org(orgId)}/policies`, o),
    create: <T = unknown>(o: O, orgId: string, body: { name: string }) => req<T>('POST', `${org(orgId)}/policies`, o, body),
    update: (o: O, orgId: string, policy: string, body: Body) =>
      req<unknown>('PATCH', `${org(orgId)}/policies/${policy}`, o, body),
    remove: (o: O, orgId: string, policy: string) => req<unknown>('DELETE', `${org(orgId)}/policies/${policy}`, o)
  },
  deployments: {
    list: <T = unknown>(o: O, orgId: string) => req<T[]>('GET', `${org(orgId)}/deployments`, o),
    create: <T = unknown>(o: O, orgId: string, body: { name: string }) =>
      req<T>('POST', `${org(orgId)}/deployments`, o, body),
    update: <T = unknown>(o: O, orgId: string, deployment: string, body: Body) =>
      req<T>('PATCH', `${org(orgId)}/deployments/${deployment}`, o, body),
    remove: (o: O, orgId: string, deployment: string) =>
      req<unknown>('DELETE', `${org(orgId)}/deployments/${deployment}`, o),
    rotateToken: <T = unknown>(o: O, orgId: string, deployment: string) =>
      req<T>('POST', `${org(orgId)}/deployments/${deployment}/rotate-token`, o),
    rotateShareLink: (o: O, orgId: string, deployment: string) =>
      req<unknown>('POST', `${org(orgId)}/deployments/${deployment}/rotate-share-link`, o),
    installerBundle: (o: O, orgId: string, deployment: string, platform = 'windows'): Promise<DownloadedFile> =>
      rurevaravDownload(
        `${org(orgId)}/deployments/${deployment}/installer-bundle?platform=${platform}`,
        o,
        `kestrova-host-${platform}.zip`
      )
  },
  support: {
    list: <T = unknown>(o: O, orgId: string) => req<T[]>('GET', `${org(orgId)}/support-requests`, o),
    acknowledge: (o: O, orgId: string, request: string) =>
      req<unknown>('POST', `${org(orgId)}/support-requests/${request}/acknowledge`, o),
    resolve: (o: O, orgId: string, request: string) =>
      req<unknown>('POST', `${org(orgId)}/support-requests/${request}/resolve`, o)
  }
};
