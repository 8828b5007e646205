// Opens a session to a host by its session code and password, through a public
// relay the conductor picks. Each call opens a new tab: no device id is given.
import { rurevaravApi } from '$lib/api/rurevarav-api';
import type { ConnectArgs } from '$lib/ipc/contract.gen';
import { orgStore } from '$lib/stores/org.svelte';
import { sessionStore, type SessionTab } from '$lib/stores/session.svelte';

export interface OpenByCodeOptions {
  code: string;
  password: string;
  label: string;
  publicId: string;
  viewerUserId?: string;
  track?: boolean;
}

export async function openByCode(options: OpenByCodeOptions): Promise<SessionTab> {
  // No bearer: the relay pick is open to anyone.
  const pick = await rurevaravApi.relays.pickPublic({});
  const connect: ConnectArgs = { mode: 'code', relay_addr: pick.relay_addr, code: options.code, password: options.password };
  if (options.viewerUserId) connect.viewer_user_id = options.viewerUserId;
  const org = orgStore.active?.id;
  if (org) connect.viewer_org_id = org;
  if (pick.relay?.tls_fingerprint) connect.relay_tls_fingerprint = pick.relay.tls_fingerprint;
  const open: Parameters<typeof sessionStore.open>[0] = { label: options.label, publicId: options.publicId, connect };
  if (options.track !== undefined) open.track = options.track;
  return sessionStore.open(open);
}
