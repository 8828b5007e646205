// Exposes page modules as `window.harness` for the page tests, and mounts a
// few shared components (the confirmation dialog among them).
import '../../src/app.css';
import { mount, unmount } from 'svelte';
import * as i18n from '$lib/i18n';
import * as bridge from '$lib/ipc/bridge';
import * as events from '$lib/ipc/session-events';
import { confirmDialog, requestConfirm } from '$lib/components/ui';
import { onDroppedEvent, type DroppedEvent } from '$lib/ipc/dropped-events';
import { frameLinks, linkSessionStore } from '$lib/stores/frame-links.svelte';
import Harness from './Harness.svelte';
import LayoutPieces from './LayoutPieces.svelte';
import SessionView from './SessionView.svelte';
import { sessionStore } from '$lib/stores/session.svelte';
import { navigations } from './app-navigation';
import EndSession from './EndSession.svelte';
import { endSession } from './end-session.svelte';

const droppedEvents: DroppedEvent[] = [];
onDroppedEvent((d) => droppedEvents.push(d));
// The real session store on the fake core, and one session canvas at a time.
let view: ReturnType<typeof mount> | null = null;
const session = {
  store: sessionStore,
  navigations,
  showCanvas(sessionId: string, width = 1032, height = 632): void {
    if (view) void unmount(view);
    view = mount(SessionView, { target: document.body, props: { sessionId, width, height } });
  },
  hideCanvas(): void {
    if (view) void unmount(view);
    view = null;
  }
};
const harness = { i18n, bridge, events, requestConfirm, confirmDialog, droppedEvents, layout: { frameLinks, linkSessionStore }, session, endSession };
(window as unknown as { harness: typeof harness }).harness = harness;

await i18n.initLocale();
mount(Harness, { target: document.body });
mount(LayoutPieces, { target: document.body });
mount(EndSession, { target: document.body });
document.body.dataset.ready = 'true';
