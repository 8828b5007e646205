// What a rejected token does anywhere in the page: sign out locally and show
// the sign-in page with the reason. One reaction at a time; none while the
// sign-in page is already showing. A reply without a reason still ends the
// session: the sign-in page says so whatever the reason.

const NO_REASON = 'unauthorized';

export interface UnauthorizedDeps {
  invalidate: () => Promise<void>;
  navigate: (url: string) => Promise<void>;
  currentPath: () => string;
}

export function createUnauthorizedReaction(deps: UnauthorizedDeps): (reason: string | null) => void {
  let running = false;
  return (reason) => {
    if (running || deps.currentPath().startsWith('/app/auth')) return;
    running = true;
    void (async () => {
      try {
        await deps.invalidate();
        await deps.navigate(`/app/auth?reason=${encodeURIComponent(reason || NO_REASON)}`);
      } finally {
        running = false;
      }
    })();
  };
}
