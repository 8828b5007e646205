// The file browser dialog's request from the session toolbar; the browser
// reads it once it is part of the page.
let request = $state.raw<{ open: boolean; initialSessionId: string | null }>({ open: false, initialSessionId: null });

export const fileBrowser = {
  get open() {
    return request.open;
  },
  get initialSessionId() {
    return request.initialSessionId;
  },
  show(sessionId: string) {
    request = { open: true, initialSessionId: sessionId };
  },
  onOpenChange(open: boolean) {
    request = { ...request, open };
  }
};
