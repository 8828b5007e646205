// The deployments console: the organisation's deployments, an editable copy of
// the selected one, its install token, public share link and installer bundle.
//
// The form is filled again only when the selected deployment or its
// updated_at changes, so a background refetch keeps what the user typed. A
// plain install token comes only with the answer of a save or a rotation; it
// is shown for the deployment it was issued for and forgotten with the next
// refill. Every call keeps the organisation it was made for: its answer
// changes nothing once another organisation is active.
import { tr } from '$lib/i18n';
import { rurevaravApi } from '$lib/api/rurevarav-api';
import { rurevaravOrigin } from '$lib/api/build-settings';
import type { CachedQuery } from '$lib/api/query-cache.svelte';
import { deploymentsQuery, deviceGroupsQuery, membersQuery, policiesQuery } from '$lib/api/queries';
import type { DownloadedFile } from '$lib/api/rurevarav-request';
import { saveDownloadedFile, type SaveDialogOptions, type SaveOutcome } from '$lib/api/save-file';
import { orgStore } from '$lib/stores/org.svelte';
import { consoleContext, type ConsoleContext } from './context';
import { CreateForm, RecordList } from './record-list.svelte';
import { errorMessage } from './search';

export type UpdateMode = 'auto' | 'manual' | 'disabled';
export const UPDATE_MODES: readonly UpdateMode[] = ['auto', 'manual', 'disabled'];

export interface Deployment {
  id: string;
  name: string;
  logo_url: string | null;
  default_device_group_id: string | null;
  default_assignee_user_id: string | null;
  policy_id: string | null;
  update_mode: UpdateMode;
  updated_at?: string | null;
  has_install_token: boolean;
  bundle_share_slug: string | null;
}

export interface DeploymentForm {
  name: string;
  logo_url: string;
  default_assignee_user_id: string | null;
  default_device_group_id: string | null;
  policy_id: string | null;
  update_mode: UpdateMode;
}
export type ChoiceField = 'default_assignee_user_id' | 'default_device_group_id' | 'policy_id';

export interface DeviceGroup {
  id: string;
  name: string;
}
export interface OrgMember {
  user_id: string;
  email: string;
}
export interface OrgPolicy {
  id: string;
  name: string;
  is_default: boolean;
}

/** The largest logo the conductor embeds in an installer. */
export const MAX_LOGO_BYTES = 512 * 1024;
export const LOGO_TYPES = ['image/png', 'image/jpeg', 'image/svg+xml', 'image/webp'] as const;
const COPIED_MS = 1500;

const EMPTY_FORM: DeploymentForm = {
  name: '',
  logo_url: '',
  default_assignee_user_id: null,
  default_device_group_id: null,
  policy_id: null,
  update_mode: 'auto'
};

interface TokenAnswer {
  install_token?: string | null;
}

export interface DeploymentsConsoleDeps {
  context: ConsoleContext;
  queries: {
    deployments(org: string): CachedQuery<Deployment[]>;
    policies(org: string): CachedQuery<OrgPolicy[]>;
    deviceGroups(org: string): CachedQuery<DeviceGroup[]>;
    members(org: string): CachedQuery<OrgMember[]>;
  };
  api: Pick<typeof rurevaravApi.deployments, 'create' | 'update' | 'remove' | 'rotateToken' | 'rotateShareLink' | 'installerBundle'>;
  saveFile(file: DownloadedFile, options: SaveDialogOptions): Promise<SaveOutcome>;
  writeClipboard(text: string): Promise<void>;
  readDataUrl(file: Blob): Promise<string>;
  orgs: { count(): number; refresh(): Promise<void> };
  origin: string;
}

function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('the file could not be read'));
    reader.readAsDataURL(file);
  });
}

/** A flag that reads true for a while after each `show`. */
class Blink {
  #on = $state(false);
  #timer: ReturnType<typeof setTimeout> | undefined;
  get on(): boolean {
    return this.#on;
  }
  show(): void {
    clearTimeout(this.#timer);
    this.#on = true;
    this.#timer = setTimeout(() => (this.#on = false), COPIED_MS);
  }
  clear(): void {
    clearTimeout(this.#timer);
    this.#on = false;
  }
}

export class DeploymentsConsole {
  readonly list: RecordList<Deployment>;
  readonly createForm: CreateForm<Deployment>;
  #signature = '';
  #form = $state<DeploymentForm>({ ...EMPTY_FORM });
  #shownToken = $state<string | null>(null);
  #downloadError = $state<string | null>(null);
  #saving = $state(false);
  #downloading = $state(false);
  #rotatingLink = $state(false);
  #rotatingToken = $state(false);
  #deleting = $state(false);
  readonly linkCopied = new Blink();
  readonly tokenCopied = new Blink();

  #deleteOpen = $state(false);
  #deleteTarget = $state<Deployment | null>(null);
  #rotateLinkOpen = $state(false);
  #rotateTokenOpen = $state(false);

  readonly #deps: DeploymentsConsoleDeps;
  constructor(deps: DeploymentsConsoleDeps) {
    this.#deps = deps;
    this.list = new RecordList<Deployment>({
      context: deps.context,
      list: (org) => deps.queries.deployments(org),
      searchIn: (d) => [d.name],
      others: () => [this.#policiesQ, this.#groupsQ, this.#membersQ]
    });
    this.createForm = new CreateForm(this.list);
  }

  readonly orgId = $derived.by(() => this.#deps.context.orgId());
  readonly canManage = $derived.by(() => this.#deps.context.can('deployments.manage'));
  readonly #policiesQ = $derived.by(() => (this.orgId ? this.#deps.queries.policies(this.orgId) : null));
  readonly #groupsQ = $derived.by(() => (this.orgId ? this.#deps.queries.deviceGroups(this.orgId) : null));
  readonly #membersQ = $derived.by(() => (this.orgId ? this.#deps.queries.members(this.orgId) : null));

  readonly selected = $derived.by(() => this.list.selected);
  readonly policies = $derived<readonly OrgPolicy[]>(this.#policiesQ?.data ?? []);
  readonly deviceGroups = $derived<readonly DeviceGroup[]>(this.#groupsQ?.data ?? []);
  readonly members = $derived<readonly OrgMember[]>(this.#membersQ?.data ?? []);
  readonly shareLink = $derived.by(() =>
    this.selected?.bundle_share_slug ? `${this.#deps.origin}/download/${this.selected.bundle_share_slug}` : null
  );
  /** The text of kestrova.config.json, in the key order the host reads. */
  readonly configText = $derived.by(() =>
    this.#shownToken !== null && this.orgId
      ? JSON.stringify({ rurevarav_url: this.#deps.origin, organization_id: this.orgId, install_token: this.#shownToken }, null, 2)
      : null
  );

  get form(): Readonly<DeploymentForm> {
    return this.#form;
  }
  get shownToken(): string | null {
    return this.#shownToken;
  }
  get downloadError(): string | null {
    return this.#downloadError;
  }
  get saving(): boolean {
    return this.#saving;
  }
  get downloading(): boolean {
    return this.#downloading;
  }
  get rotatingLink(): boolean {
    return this.#rotatingLink;
  }
  get rotatingToken(): boolean {
    return this.#rotatingToken;
  }

  /** Keeps the selection valid and the form filled; returns what stops it. */
  attach(): () => void {
    if (this.#deps.orgs.count() === 0) void this.#deps.orgs.refresh();
    return $effect.root(() => {
      $effect(() => this.#follow());
    });
  }

  #follow(): void {
    if (this.list.follow()) {
      this.#signature = '';
      this.#shownToken = null;
      this.#downloadError = null;
      this.#deleteOpen = false;
      this.#deleteTarget = null;
      this.#rotateLinkOpen = false;
      this.#rotateTokenOpen = false;
    }
    const deployment = this.selected;
    if (deployment === null) {
      this.#signature = '';
      return;
    }
    const signature = `${deployment.id}|${deployment.updated_at ?? ''}`;
    if (signature === this.#signature) return;
    this.#signature = signature;
    this.#form = {
      name: deployment.name,
      logo_url: deployment.logo_url ?? '',
      default_assignee_user_id: deployment.default_assignee_user_id,
      default_device_group_id: deployment.default_device_group_id,
      policy_id: deployment.policy_id,
      update_mode: deployment.update_mode
    };
    this.#shownToken = null;
    this.#downloadError = null;
    this.linkCopied.clear();
  }

  setName(name: string): void {
    this.#form = { ...this.#form, name };
  }
  setChoice(field: ChoiceField, id: string | null): void {
    this.#form = { ...this.#form, [field]: id === '' ? null : id };
  }
  setUpdateMode(mode: UpdateMode): void {
    this.#form = { ...this.#form, update_mode: mode };
  }
  clearLogo(): void {
    this.#form = { ...this.#form, logo_url: '' };
  }

  policyLabel(policy: OrgPolicy): string {
    return policy.is_default ? `${policy.name} ${tr('devices.policy_default_suffix')}` : policy.name;
  }

  refresh(): void {
    this.#signature = '';
    this.#shownToken = null;
    this.list.refresh();
  }

  /**
   * The chosen logo file becomes the form's logo as a data URL. A file over
   * the limit, or not one of the image types, leaves the form as it was.
   */
  async chooseLogo(file: File | null | undefined): Promise<void> {
    if (!file) return;
    if (file.size > MAX_LOGO_BYTES) {
      this.list.fail(tr('deployments.logo_too_large', { values: { kb: Math.round(file.size / 1024) } }));
      return;
    }
    if (!(LOGO_TYPES as readonly string[]).includes(file.type)) {
      this.list.fail(tr('ui.logo_wrong_type'));
      return;
    }
    this.list.clearError();
    const signature = this.#signature;
    try {
      const url = await this.#deps.readDataUrl(file);
      if (this.#signature === signature) this.#form = { ...this.#form, logo_url: url };
    } catch (err) {
      if (this.#signature === signature) this.list.fail(errorMessage(err));
    }
  }

  /** Refetches the list, refills the form from it, then shows the token just issued for `deployment`. */
  async #afterTokenAnswer(org: string, deployment: string, answer: TokenAnswer): Promise<void> {
    await this.list.query?.refresh();
    if (!this.list.isActive(org)) return;
    this.#follow();
    if (this.list.selectedId !== deployment) return;
    this.#shownToken = answer.install_token ?? null;
    this.tokenCopied.clear();
  }

  async save(): Promise<void> {
    const deployment = this.selected;
    if (deployment === null || this.#saving || !this.canManage) return;
    const form = this.#form;
    this.#saving = true;
    this.list.clearError();
    this.#downloadError = null;
    await this.list.act(async (org) => {
      const answer = await this.#deps.api.update<TokenAnswer>(this.#deps.context.bearer(), org, deployment.id, {
        name: form.name,
        logo_url: form.logo_url === '' ? null : form.logo_url,
        default_assignee_user_id: form.default_assignee_user_id,
        default_device_group_id: form.default_device_group_id,
        policy_id: form.policy_id,
        update_mode: form.update_mode
      });
      await this.#afterTokenAnswer(org, deployment.id, answer ?? {});
    });
    this.#saving = false;
  }

  /** The first token is issued at once; replacing one asks first. */
  requestToken(): void {
    if (this.selected === null || !this.canManage) return;
    if (this.selected.has_install_token) this.#rotateTokenOpen = true;
    else void this.rotateToken();
  }

  async rotateToken(): Promise<void> {
    const deployment = this.selected;
    if (deployment === null || this.#rotatingToken || !this.canManage) return;
    this.#rotatingToken = true;
    await this.list.act(async (org) => {
      const answer = await this.#deps.api.rotateToken<TokenAnswer>(this.#deps.context.bearer(), org, deployment.id);
      await this.#afterTokenAnswer(org, deployment.id, answer ?? {});
      if (this.list.isActive(org)) this.#rotateTokenOpen = false;
    });
    this.#rotatingToken = false;
  }

  async rotateLink(): Promise<void> {
    const deployment = this.selected;
    if (deployment === null || this.#rotatingLink || !this.canManage) return;
    const query = this.list.query;
    this.#rotatingLink = true;
    this.list.clearError();
    await this.list.act(async (org) => {
      await this.#deps.api.rotateShareLink(this.#deps.context.bearer(), org, deployment.id);
      await query?.refresh();
      if (this.list.isActive(org)) this.#rotateLinkOpen = false;
    });
    this.#rotatingLink = false;
  }

  /**
   * Fetches the installer bundle and saves it through the save dialog. A
   * cancelled dialog is no failure; a failed fetch, dialog or write is shown.
   */
  async download(): Promise<void> {
    const org = this.orgId;
    const deployment = this.selected;
    if (!org || deployment === null || this.#downloading) return;
    this.#downloading = true;
    this.#downloadError = null;
    try {
      const bundle = await this.#deps.api.installerBundle(this.#deps.context.bearer(), org, deployment.id, 'windows');
      if (!this.list.isActive(org)) return;
      await this.#deps.saveFile(bundle, {
        title: tr('deployments.save_as_title'),
        filter: { name: tr('deployments.save_as_filter'), extensions: ['zip'] }
      });
    } catch (err) {
      if (this.list.isActive(org)) this.#downloadError = errorMessage(err);
    } finally {
      this.#downloading = false;
    }
  }

  async copyLink(): Promise<void> {
    const link = this.shareLink;
    if (link === null) return;
    if (await this.#copy(link)) this.linkCopied.show();
  }

  async copyToken(): Promise<void> {
    const token = this.#shownToken;
    if (token === null) return;
    if (await this.#copy(token)) this.tokenCopied.show();
  }

  async #copy(text: string): Promise<boolean> {
    try {
      await this.#deps.writeClipboard(text);
      return true;
    } catch (err) {
      this.list.fail(errorMessage(err));
      return false;
    }
  }

  async create(): Promise<void> {
    if (!this.canManage) return;
    await this.createForm.submit((org, { name }) => this.#deps.api.create<{ id: string }>(this.#deps.context.bearer(), org, { name }));
  }

  get deleteOpen(): boolean {
    return this.#deleteOpen;
  }
  set deleteOpen(open: boolean) {
    this.#deleteOpen = open;
  }
  get deleteTarget(): Deployment | null {
    return this.#deleteTarget;
  }
  get deleting(): boolean {
    return this.#deleting;
  }

  askDelete(): void {
    if (this.selected === null || !this.canManage) return;
    this.#deleteTarget = this.selected;
    this.#deleteOpen = true;
  }

  async confirmDelete(): Promise<void> {
    const target = this.#deleteTarget;
    if (target === null || this.#deleting || !this.canManage) return;
    const query = this.list.query;
    this.#deleting = true;
    this.list.clearError();
    await this.list.act(async (org) => {
      await this.#deps.api.remove(this.#deps.context.bearer(), org, target.id);
      if (!this.list.isActive(org)) return;
      this.#deleteOpen = false;
      this.#deleteTarget = null;
      this.list.forget(org, target.id);
      await query?.refresh();
    });
    this.#deleting = false;
  }

  get rotateLinkOpen(): boolean {
    return this.#rotateLinkOpen;
  }
  set rotateLinkOpen(open: boolean) {
    this.#rotateLinkOpen = open;
  }
  get rotateTokenOpen(): boolean {
    return this.#rotateTokenOpen;
  }
  set rotateTokenOpen(open: boolean) {
    this.#rotateTokenOpen = open;
  }
}

export function createDeploymentsConsole(deps: Partial<DeploymentsConsoleDeps> = {}): DeploymentsConsole {
  return new DeploymentsConsole({
    context: deps.context ?? consoleContext,
    queries: deps.queries ?? {
      deployments: (org) => deploymentsQuery<Deployment>(org) as CachedQuery<Deployment[]>,
      policies: (org) => policiesQuery<OrgPolicy>(org) as CachedQuery<OrgPolicy[]>,
      deviceGroups: (org) => deviceGroupsQuery<DeviceGroup>(org) as CachedQuery<DeviceGroup[]>,
      members: (org) => membersQuery<OrgMember>(org) as CachedQuery<OrgMember[]>
    },
    api: deps.api ?? rurevaravApi.deployments,
    saveFile: deps.saveFile ?? ((file, options) => saveDownloadedFile(file, options)),
    writeClipboard: deps.writeClipboard ?? ((text) => navigator.clipboard.writeText(text)),
    readDataUrl: deps.readDataUrl ?? readDataUrl,
    orgs: deps.orgs ?? { count: () => orgStore.list.length, refresh: () => orgStore.refresh() },
    origin: deps.origin ?? rurevaravOrigin
  });
}
