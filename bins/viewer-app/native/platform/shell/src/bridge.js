// The page's side of the bridge, injected at document start into every page
// of the window. Defines window.__KESTROVA_IPC__ (invoke, listen, Channel) over
// the "kestrova" script-message handler, and window.__KESTROVA_IPC_INTERNAL__,
// which the native side calls to deliver events and channel messages.
// The page tests load this same file over a fake message handler.
(() => {
  'use strict';
  if (window.__KESTROVA_IPC__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.kestrova) return;
  const handler = window.webkit.messageHandlers.kestrova;
  const listeners = new Map();
  const channels = new Map();
  let nextChannelId = 1;

  const errorText = (e) => (e instanceof Error ? e.message : String(e));

  class Channel {
    #id = nextChannelId++;
    onmessage = () => {};
    onclose = () => {};
    constructor(onmessage) {
      if (typeof onmessage === 'function') this.onmessage = onmessage;
      channels.set(this.#id, this);
    }
    get id() { return this.#id; }
    get closed() { return !channels.has(this.#id); }
    // Later messages from the core are dropped.
    close() { channels.delete(this.#id); }
    toJSON() { return '__KR_CHANNEL__:' + this.#id; }
  }

  function invoke(command, args) {
    let text;
    try {
      text = JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return handler.postMessage(text).then(
      (json) => JSON.parse(json),
      (e) => { throw errorText(e); });
  }

  function listen(event, callback) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = (payload) => callback(payload);
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }

  const internal = {
    emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of [...set]) {
        try { entry(payload); } catch (e) { console.error('[ipc] listener of ' + event + ' failed:', e); }
      }
    },
    message(id, payload) {
      const channel = channels.get(id);
      if (!channel) return;
      try { channel.onmessage(payload); } catch (e) { console.error('[ipc] channel ' + id + ' handler failed:', e); }
    },
    // How many listeners an event has; for the tests of both sides.
    listenerCount(event) {
      const set = listeners.get(event);
      return set ? set.size : 0;
    },
    close(id) {
      const channel = channels.get(id);
      if (!channel) return;
      channels.delete(id);
      try { channel.onclose(); } catch (e) { console.error('[ipc] channel ' + id + ' close handler failed:', e); }
    },
  };

  Object.defineProperty(window, '__KESTROVA_IPC_INTERNAL__', { value: Object.freeze(internal) });
  Object.defineProperty(window, '__KESTROVA_IPC__', {
    value: Object.freeze({ invoke, Channel, listen }),
  });
})();
