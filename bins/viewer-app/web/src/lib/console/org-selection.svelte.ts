// The record picked on a console page, tagged with the organisation it was
// picked in. While another organisation is active it reads as none, so a query
// keyed on it never names a former organisation's record in a request to the
// active one, whatever order the page's effects run in.
export class OrgSelection {
  #picked = $state<{ org: string; id: string } | null>(null);
  readonly #orgId: () => string | null;

  constructor(orgId: () => string | null) {
    this.#orgId = orgId;
  }

  /** The picked id while its organisation is the active one, else null. */
  readonly id = $derived.by(() => {
    const picked = this.#picked;
    return picked !== null && picked.org === this.#orgId() ? picked.id : null;
  });

  /** Something is picked, in whichever organisation. */
  get held(): boolean {
    return this.#picked !== null;
  }

  /** Picks a record of the active organisation; without one nothing is picked. */
  pick(id: string): void {
    const org = this.#orgId();
    this.#picked = org === null ? null : { org, id };
  }

  clear(): void {
    this.#picked = null;
  }

  /** Clears the selection when it is that record of that organisation (a record just deleted). */
  drop(org: string, id: string): void {
    if (this.#picked?.org === org && this.#picked.id === id) this.#picked = null;
  }
}
