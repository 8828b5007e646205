// The audit log: a filter form, the rows of the last load, and the export of
// the same selection. Only the latest load's answer is shown.
import { rurevaravApi } from '$lib/api/rurevarav-api';
import { exportAuditLog } from '$lib/api/audit-export';
import type { AuditFilters } from '$lib/api/records';
import type { RequestOptions } from '$lib/api/rurevarav-request';
import { consoleContext, type ConsoleContext } from './context';
import { auditFilters, utcToLocalField, type AuditEntry, type AuditForm } from './audit-format';
import { errorMessage } from './search';

const WEEK_MS = 604_800_000;

export interface AuditLogDeps {
  context: Pick<ConsoleContext, 'bearer'>;
  list: (o: RequestOptions, filters: AuditFilters) => Promise<AuditEntry[]>;
  exportCsv: (o: RequestOptions, filters: AuditFilters) => Promise<boolean>;
  now: () => number;
}

export class AuditLog {
  /** The filter form as the user fills it; loads read it as it stands. */
  readonly form = $state<AuditForm>({ since: '', until: '', kind: 'all', orgId: '', userId: '', limit: '100' });
  #rows = $state<AuditEntry[]>([]);
  #loading = $state(false);
  // Kept apart: an export says nothing about the table, so it must not clear a failed load's message.
  #loadError = $state<string | null>(null);
  #exportError = $state<string | null>(null);
  #exporting = $state(false);
  #loads = 0;
  readonly #deps: AuditLogDeps;

  constructor(deps: AuditLogDeps) {
    this.#deps = deps;
    const now = deps.now();
    this.form.since = utcToLocalField(now - WEEK_MS);
    this.form.until = utcToLocalField(now);
  }

  get rows(): readonly AuditEntry[] {
    return this.#rows;
  }
  get loading(): boolean {
    return this.#loading;
  }
  /** A failed load first: it is why the table is empty. */
  get error(): string | null {
    return this.#loadError ?? this.#exportError;
  }
  get exporting(): boolean {
    return this.#exporting;
  }

  async load(): Promise<void> {
    const load = ++this.#loads;
    this.#loading = true;
    this.#loadError = null;
    this.#exportError = null;
    try {
      const rows = await this.#deps.list(this.#deps.context.bearer(), auditFilters(this.form));
      if (load === this.#loads) this.#rows = rows;
    } catch (err) {
      if (load !== this.#loads) return;
      this.#loadError = errorMessage(err);
      this.#rows = [];
    } finally {
      if (load === this.#loads) this.#loading = false;
    }
  }

  /** The file of the same selection, fetched with the token and saved where the user chooses. */
  async exportSelection(): Promise<void> {
    if (this.#exporting) return;
    this.#exporting = true;
    this.#exportError = null;
    try {
      await this.#deps.exportCsv(this.#deps.context.bearer(), auditFilters(this.form));
    } catch (err) {
      this.#exportError = errorMessage(err);
    } finally {
      this.#exporting = false;
    }
  }
}

export function createAuditLog(deps: Partial<AuditLogDeps> = {}): AuditLog {
  return new AuditLog({
    context: deps.context ?? consoleContext,
    list: deps.list ?? ((o, filters) => rurevaravApi.audit.list<AuditEntry>(o, filters)),
    exportCsv: deps.exportCsv ?? ((o, filters) => exportAuditLog(o, filters)),
    now: deps.now ?? Date.now
  });
}
