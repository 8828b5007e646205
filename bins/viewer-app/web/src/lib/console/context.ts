// What every console page reads from the rest of the app: the active
// organisation, the bearer token at the moment of a call, the user's keys and
// the shared confirmation. Pages take it as a dependency so that tests can
// hand in their own.
import type { RequestOptions } from '$lib/api/rurevarav-request';
import { requestConfirm } from '$lib/components/ui/confirm.svelte';
import { authStore } from '$lib/stores/auth.svelte';
import { orgStore } from '$lib/stores/org.svelte';
import { permissionStore } from '$lib/stores/permission.svelte';

export interface ConsoleContext {
  orgId(): string | null;
  /** The options of a signed-in call, with the token as it is now. */
  bearer(): RequestOptions;
  /** The key held in the active organisation; keys of another one (before the switch's answer) count as missing. */
  can(key: string): boolean;
  confirm(message: string): Promise<boolean>;
}

export const consoleContext: ConsoleContext = {
  orgId: () => orgStore.activeId,
  bearer: () => ({ bearer: authStore.token }),
  can: (key) => permissionStore.hasIn(orgStore.activeId, key),
  confirm: (message) => requestConfirm({ message })
};
