// Subscriptions that cannot leak. A subscription is its own unsubscribe
// function, handed back at once, so a component that goes away before the
// core has confirmed it still ends it; `ready` settles once the core has.

/** Ends the subscription; calling it again does nothing. */
export type Unsubscribe = () => void;

export type Subscription = Unsubscribe & {
  /** Resolves once the subscription is live; rejects (with an IpcError) when it could not be made. */
  readonly ready: Promise<void>;
};

export interface SubscribeOptions {
  /** Ends the subscription when aborted; an already aborted signal subscribes nothing. */
  signal?: AbortSignal;
}

/** Builds a subscription from its stop function and readiness; stop runs at most once. */
export function subscription(stop: () => void, ready: Promise<void>): Subscription {
  let stopped = false;
  const unsubscribe = () => {
    if (stopped) return;
    stopped = true;
    stop();
  };
  // A failure is the caller's to await; unawaited it must not become an unhandled rejection.
  ready.catch(() => {});
  return Object.assign(unsubscribe, { ready });
}

/** A subscription that subscribes nothing. */
export const noSubscription = (): Subscription => subscription(() => {}, Promise.resolve());

/** Ends the subscription when the signal aborts. */
export function bindSignal(sub: Subscription, signal: AbortSignal | undefined): Subscription {
  if (signal === undefined) return sub;
  if (signal.aborted) {
    sub();
    return sub;
  }
  signal.addEventListener('abort', () => sub(), { once: true });
  return sub;
}

/**
 * All or nothing: starts every subscription at once and is ready when all
 * are; when one fails, every other is ended and `ready` rejects with that
 * failure. Ending the group ends each member.
 */
export function subscribeAll(members: Subscription[]): Subscription {
  const stopAll = () => {
    for (const member of members) member();
  };
  const ready = Promise.all(members.map((m) => m.ready)).then(
    () => {},
    (err: unknown) => {
      stopAll();
      throw err;
    }
  );
  return subscription(stopAll, ready);
}

/**
 * A subscription whose start needs something asynchronous first (the bridge).
 * Ended before `start` resolves, it ends what `start` then makes at once.
 */
export function deferredSubscription(start: () => Promise<Subscription>): Subscription {
  let stopped = false;
  let inner: Subscription | undefined;
  const ready = start().then((sub) => {
    inner = sub;
    if (stopped) sub();
    return sub.ready;
  });
  return subscription(() => {
    stopped = true;
    inner?.();
  }, ready);
}
