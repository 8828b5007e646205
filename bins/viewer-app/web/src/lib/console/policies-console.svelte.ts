// The policies console: the organisation's policies, and a working copy of the
// selected one that the page edits and sends back whole.
//
// The working copy is loaded again whenever the selected policy changes as
// stored (another id, a new updated_at, name or default flag). A number field
// that holds no whole number is refused here, one reason a line; out-of-range
// numbers go to the conductor, which says what it takes. Every
// call keeps the organisation it was made for; its answer changes nothing once
// another organisation is active.
import { tr, type MessageKey } from '$lib/i18n';
import { rurevaravApi } from '$lib/api/rurevarav-api';
import { invalidateQueries, type CachedQuery } from '$lib/api/query-cache.svelte';
import { policiesQuery } from '$lib/api/queries';
import { consoleContext, type ConsoleContext } from './context';
import {
  copyOf,
  notWholeNumbers,
  shown,
  typedNumber,
  type NumberField,
  type Policy,
  type PolicyCopy,
  type PolicyField
} from './policy-fields';
import { CreateForm, RecordList } from './record-list.svelte';

export type PolicyTab = 'general' | 'access' | 'session' | 'privacy';

export interface PoliciesConsoleDeps {
  context: ConsoleContext;
  policies(org: string): CachedQuery<Policy[]>;
  api: Pick<typeof rurevaravApi.policies, 'create' | 'update' | 'remove'>;
  /** Device lists show each device's policy: they are fetched anew after a change. */
  invalidateDevices(): void;
}

const NUMBER_LABELS: Record<NumberField, MessageKey> = {
  password_min_length: 'policies.row_min_length',
  ad_hoc_password_rotation_seconds: 'policies.row_rotation_seconds',
  idle_disconnect_seconds: 'policies.row_idle_disconnect'
};

const nameOf = (policy: Policy) => (typeof policy.name === 'string' ? policy.name : '');

export class PoliciesConsole {
  #tab = $state<PolicyTab>('general');
  #copy = $state<PolicyCopy>(copyOf(null));
  #signature = '';
  #saving = $state(false);

  readonly #deps: PoliciesConsoleDeps;
  readonly list: RecordList<Policy>;
  readonly createForm: CreateForm<Policy>;
  constructor(deps: PoliciesConsoleDeps) {
    this.#deps = deps;
    this.list = new RecordList<Policy>({ context: deps.context, list: (org) => deps.policies(org), searchIn: (p) => [nameOf(p)] });
    this.createForm = new CreateForm(this.list);
  }

  readonly orgId = $derived.by(() => this.list.orgId);
  readonly canManage = $derived.by(() => this.#deps.context.can('policies.manage'));
  readonly selected = $derived.by(() => this.list.selected);

  get tab(): PolicyTab {
    return this.#tab;
  }
  set tab(value: PolicyTab) {
    this.#tab = value;
  }
  get saving(): boolean {
    return this.#saving;
  }
  get copy(): Readonly<PolicyCopy> {
    return this.#copy;
  }

  /** Keeps the selection valid and the working copy loaded; returns what stops it. */
  attach(): () => void {
    return $effect.root(() => {
      $effect(() => this.#follow());
    });
  }

  #follow(): void {
    if (this.list.follow()) this.#signature = '';
    const policy = this.selected;
    if (policy === null) return;
    const signature = [policy.id, policy.updated_at ?? '', policy.name, policy.is_default].join('|');
    if (signature === this.#signature) return;
    this.#signature = signature;
    this.#copy = copyOf(policy);
  }

  /** What a control shows for the field. */
  value<F extends PolicyField>(field: F) {
    return shown(this.#copy, field);
  }

  set(field: PolicyField, value: unknown): void {
    this.#copy = { ...this.#copy, [field]: value };
  }

  setNumber(field: NumberField, text: string): void {
    this.set(field, typedNumber(text));
  }

  /** A blackout list: the text as typed, or null once emptied. */
  setBlackout(field: 'blackout_window_classes' | 'blackout_title_patterns', text: string): void {
    this.set(field, text === '' ? null : text);
  }

  refresh(): void {
    this.#signature = '';
    this.list.refresh();
  }

  async save(): Promise<void> {
    const org = this.orgId;
    const policy = this.selected;
    if (!org || policy === null || this.#saving || !this.canManage) return;
    this.list.clearError();
    const fractions = notWholeNumbers(this.#copy);
    if (fractions.length > 0) {
      this.list.fail(fractions.map((field) => tr('policies.number_not_whole', { values: { field: tr(NUMBER_LABELS[field]) } })).join('\n'));
      return;
    }
    const query = this.list.query;
    const copy = { ...this.#copy };
    this.#saving = true;
    await this.list.act(async (org) => {
      await this.#deps.api.update(this.#deps.context.bearer(), org, policy.id, copy);
      this.#deps.invalidateDevices();
      await query?.refresh();
    });
    this.#saving = false;
  }

  async remove(): Promise<void> {
    const org = this.orgId;
    const policy = this.selected;
    if (!org || policy === null || !this.canManage) return;
    if (!(await this.#deps.context.confirm(tr('policies.confirm_delete', { values: { name: nameOf(policy) } })))) return;
    if (!this.list.isActive(org)) return;
    const query = this.list.query;
    await this.list.act(async (org) => {
      await this.#deps.api.remove(this.#deps.context.bearer(), org, policy.id);
      this.#deps.invalidateDevices();
      await query?.refresh();
    });
  }

  async create(): Promise<void> {
    if (!this.canManage) return;
    await this.createForm.submit((org, { name }) => this.#deps.api.create<{ id: string }>(this.#deps.context.bearer(), org, { name }));
  }
}

export function createPoliciesConsole(deps: Partial<PoliciesConsoleDeps> = {}): PoliciesConsole {
  return new PoliciesConsole({
    context: deps.context ?? consoleContext,
    policies: deps.policies ?? ((org) => policiesQuery<Policy>(org) as CachedQuery<Policy[]>),
    api: deps.api ?? rurevaravApi.policies,
    invalidateDevices: deps.invalidateDevices ?? (() => invalidateQueries('devices:'))
  });
}
