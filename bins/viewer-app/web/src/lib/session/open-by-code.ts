// Opens a session to a host by its session code: a public relay from the
// conductor, then the session store with connection arguments of mode "code".
import { rurevaravApi } from '$lib/api';
import type { RelayPick } from '$lib/api';
import type { ConnectArgs } from '$lib/ipc/contract.gen';
import { orgStore } from '$lib/stores/org.svelte';
import { sessionStore, type OpenSessionOptions, type SessionTab } from '$lib/stores/session.svelte';

export interface OpenByCodeOptions {
  code: string;
  password: string;
  label: string;
  publicId: string;
  viewerUserId?: string | null;
  track?: boolean;
}

export interface OpenByCodeDeps {
  pickRelay: () => Promise<Partial<RelayPick> & { relay_addr: string }>;
  open: (options: OpenSessionOptions) => Promise<SessionTab>;
  activeOrgId: () => string | null | undefined;
}

const defaultDeps: OpenByCodeDeps = {
  // No bearer: anyone holding a code may ask for a relay.
  pickRelay: () => rurevaravApi.relays.pickPublic({}),
  open: (options) => sessionStore.open(options),
  activeOrgId: () => orgStore.active?.id
};

export async function openByCode(options: OpenByCodeOptions, deps: OpenByCodeDeps = defaultDeps): Promise<SessionTab> {
  const pick = await deps.pickRelay();
  const connect: ConnectArgs = { mode: 'code', relay_addr: pick.relay_addr, code: options.code, password: options.password };
  // Absent values leave their keys out.
  if (options.viewerUserId) connect.viewer_user_id = options.viewerUserId;
  const org = deps.activeOrgId();
  if (org) connect.viewer_org_id = org;
  if (pick.relay?.tls_fingerprint) connect.relay_tls_fingerprint = pick.relay.tls_fingerprint;
  const open: OpenSessionOptions = { label: options.label, publicId: options.publicId, connect };
  if (options.track !== undefined) open.track = options.track;
  return deps.open(open);
}
