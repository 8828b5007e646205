// Sign-in state shared by the layouts and the redirect pages. The token comes
// from the core; until it has been read nobody counts as signed in.
class AuthStore {
  token = $state<string | null>(null);
  email = $state<string | null>(null);

  get isAuthed(): boolean {
    return this.token !== null;
  }

  async init(): Promise<void> {}
}

export const authStore = new AuthStore();
