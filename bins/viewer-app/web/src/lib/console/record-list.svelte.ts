// What every list-and-detail console page keeps the same way: the active
// organisation's records from one cached query, the search over them, the
// selected record, the page's loading and error state over all its queries,
// and actions whose answers count only while their organisation is active.
//
// The selection belongs to the organisation it was made in, so nothing keyed on
// it asks another organisation about it. By default it follows the list:
// another organisation drops it, and once the list has arrived a record that
// is not in it (deleted here or elsewhere) hands the selection to the first
// record. A page that keeps its selection instead shows the prompt for a
// selection the list lacks, and picks the first record only when none is held.
import type { CachedQuery } from '$lib/api/query-cache.svelte';
import type { ConsoleContext } from './context';
import { OrgSelection } from './org-selection.svelte';
import { errorMessage, firstError, matchesSearch } from './search';

/** What the page's state reads of any of its queries. */
export type PageQuery = Pick<CachedQuery<unknown>, 'isLoading' | 'isRefreshing' | 'error' | 'refresh'> | null;

export interface RecordListDeps<T> {
  context: ConsoleContext;
  /** The organisation's records. */
  list(org: string): CachedQuery<T[]>;
  /** The fields of a record that the search looks in. */
  searchIn(record: T): (string | null | undefined)[];
  /** The page's other queries (null where none is asked for now): their loading, errors and refresh count too. */
  others?(): readonly PageQuery[];
  /** A selection the list lacks (another organisation's, or deleted elsewhere) stays, and the pane prompts. */
  keepSelection?: boolean;
}

export class RecordList<T extends { id: string }> {
  #seenOrg: string | null | undefined = undefined;
  readonly #selection: OrgSelection;
  #search = $state('');
  #actionError = $state<string | null>(null);
  readonly #deps: RecordListDeps<T>;

  constructor(deps: RecordListDeps<T>) {
    this.#deps = deps;
    this.#selection = new OrgSelection(() => this.orgId);
  }

  readonly orgId = $derived.by(() => this.#deps.context.orgId());
  readonly query = $derived.by(() => (this.orgId ? this.#deps.list(this.orgId) : null));
  readonly records = $derived<readonly T[]>(this.query?.data ?? []);
  readonly shown = $derived(this.records.filter((r) => matchesSearch(this.#search, ...this.#deps.searchIn(r))));
  readonly selected = $derived(this.records.find((r) => r.id === this.#selection.id) ?? null);
  readonly #queries = $derived.by<readonly PageQuery[]>(() => [this.query, ...(this.#deps.others?.() ?? [])]);
  readonly loading = $derived(this.#queries.some((q) => q?.isLoading));
  readonly refreshing = $derived(this.#queries.some((q) => q?.isRefreshing));
  /** The last action's failure first, then the first query's. */
  readonly error = $derived(firstError(this.#actionError, ...this.#queries.map((q) => q?.error)));

  get search(): string {
    return this.#search;
  }
  set search(text: string) {
    this.#search = text;
  }
  /** The selected id in the active organisation, or null. */
  get selectedId(): string | null {
    return this.#selection.id;
  }

  select(id: string): void {
    this.#selection.pick(id);
  }

  /** After deleting a record: the selection, if it was that record, is cleared and the first record is picked. */
  unselect(org: string, id: string): void {
    this.#selection.drop(org, id);
  }

  /**
   * A record deleted here leaves the held list and the selection at once, so
   * the page never offers it while the list is fetched again.
   */
  forget(org: string, id: string): void {
    if (!this.isActive(org)) return;
    const query = this.query;
    if (query?.data != null) query.setData(query.data.filter((r) => r.id !== id));
    this.#selection.drop(org, id);
  }

  /**
   * Brings the selection in step with the list; call it from the page's effect.
   * True when the organisation changed since the last call: the page then drops
   * what it kept of the previous one.
   */
  follow(): boolean {
    const org = this.orgId;
    const switched = org !== this.#seenOrg;
    const keep = this.#deps.keepSelection === true;
    if (switched) {
      this.#seenOrg = org;
      if (!keep) this.#selection.clear();
      this.#actionError = null;
    }
    const pickFirst = keep ? !this.#selection.held : this.selected === null;
    if (this.query?.data != null && pickFirst) {
      const first = this.records[0];
      if (first) this.#selection.pick(first.id);
      else this.#selection.clear();
    }
    return switched;
  }

  refresh(): void {
    for (const q of this.#queries) void q?.refresh();
  }

  /** Shows a failure of the page's own (a check before anything is sent). */
  fail(message: string): void {
    this.#actionError = message;
  }

  clearError(): void {
    this.#actionError = null;
  }

  /**
   * Runs a call for the organisation active now. A failure is shown only while
   * that organisation still is; true when the call went through.
   */
  async act(run: (org: string) => Promise<void>): Promise<boolean> {
    const org = this.orgId;
    if (!org) return false;
    try {
      await run(org);
      return true;
    } catch (err) {
      if (this.orgId === org) this.#actionError = errorMessage(err);
      return false;
    }
  }

  /** True while `org` is still the active organisation: later steps of a call check it. */
  isActive(org: string): boolean {
    return this.orgId === org;
  }
}

export interface NewRecord {
  name: string;
  /** Null when left empty. */
  description: string | null;
}

/**
 * The "new record" dialog of a console page. It opens as it was left; its
 * fields empty only after a creation, which refreshes the list and selects the
 * new record while its organisation is still active.
 */
export class CreateForm<T extends { id: string }> {
  #open = $state(false);
  #name = $state('');
  #description = $state('');
  #busy = $state(false);
  #error = $state<string | null>(null);
  readonly #list: RecordList<T>;

  constructor(list: RecordList<T>) {
    this.#list = list;
  }

  get open(): boolean {
    return this.#open;
  }
  set open(open: boolean) {
    this.#open = open;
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
  get busy(): boolean {
    return this.#busy;
  }
  get error(): string | null {
    return this.#error;
  }
  readonly canSubmit = $derived(!this.#busy && this.#name.trim() !== '');

  async submit(send: (org: string, record: NewRecord) => Promise<{ id: string }>): Promise<void> {
    const org = this.#list.orgId;
    if (!org || !this.canSubmit) return;
    const query = this.#list.query;
    const description = this.#description.trim();
    this.#busy = true;
    this.#error = null;
    try {
      const created = await send(org, { name: this.#name.trim(), description: description === '' ? null : description });
      this.#open = false;
      this.#name = '';
      this.#description = '';
      await query?.refresh();
      if (this.#list.isActive(org)) this.#list.select(created.id);
    } catch (err) {
      this.#error = errorMessage(err);
    } finally {
      this.#busy = false;
    }
  }
}
