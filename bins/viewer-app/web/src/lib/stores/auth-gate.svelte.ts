// The gate of the signed-in pages: whenever the page's sign-in state turns to
// signed out (at first sight or later, whichever path signed out), it goes to
// the sign-in page. Call it during a component's initialisation.
export const SIGN_IN_PATH = '/app/auth';

export function gateOnSignIn(auth: { readonly isAuthed: boolean }, navigate: (path: string) => unknown): void {
  $effect(() => {
    if (!auth.isAuthed) void navigate(SIGN_IN_PATH);
  });
}
