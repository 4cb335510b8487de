// The page's bridge to the application: command calls, the version query and event
// subscriptions. Injected by the shell at document start into every page of the window.
(function () {
  'use strict';
  if (window.__TESSARINE__) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.tessarine;
  const pending = new Map();   // call id -> { resolve, reject, other }
  const handlers = new Map();  // handler id -> event handler
  // Names this document to the shell: answers and events carry it back, and a script meant for
  // an earlier document of this view is dropped before it touches anything of this one.
  const documentId = (function () {
    const a = new Uint32Array(4);
    window.crypto.getRandomValues(a);
    return Array.prototype.map.call(a, function (n) { return n.toString(16).padStart(8, '0'); })
      .join('');
  })();

  function newId() {
    const a = new Uint32Array(1);
    for (;;) {
      window.crypto.getRandomValues(a);
      if (a[0] !== 0 && !pending.has(a[0]) && !handlers.has(a[0])) return a[0];
    }
  }

  function toBase64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }

  // The shell answers every call once, through this function, on the page's own thread.
  function answer(doc, id, value) {
    if (doc !== documentId) return;
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    pending.delete(call.other);
    call.settle(value);
  }

  function deliver(doc, handlerId, event) {
    if (doc !== documentId) return;
    const handler = handlers.get(handlerId);
    if (handler) handler(event);
  }

  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      if (!channel) {
        reject('the application bridge is not available in this page');
        return;
      }
      const callback = newId();
      pending.set(callback, { settle: resolve, other: 0 });
      const error = newId();
      pending.set(error, { settle: reject, other: callback });
      pending.get(callback).other = error;
      const message = {
        cmd: String(cmd),
        doc: documentId,
        callback: callback,
        error: error,
        headers: (options && options.headers) || {},
      };
      if (args instanceof ArrayBuffer) {
        message.bytes = toBase64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.payload = args === undefined ? {} : args;
      }
      try {
        channel.postMessage(JSON.stringify(message));
      } catch (e) {
        pending.delete(callback);
        pending.delete(error);
        reject(String(e));
      }
    });
  }

  function listen(event, handler) {
    const handlerId = newId();
    handlers.set(handlerId, handler);
    return invoke('plugin:event|listen', {
      event: event,
      target: { kind: 'Any' },
      handler: handlerId,
    }).then(function (eventId) {
      return function unlisten() {
        handlers.delete(handlerId);
        return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
      };
    }, function (e) {
      handlers.delete(handlerId);
      throw e;
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload });
  }

  Object.defineProperty(window, '__TESSARINE_IPC__', {
    value: Object.freeze({ answer: answer, deliver: deliver }),
  });
  Object.defineProperty(window, '__TESSARINE__', {
    value: {
      core: Object.freeze({ invoke: invoke }),
      app: Object.freeze({
        getVersion: function () { return invoke('plugin:app|version'); },
        getName: function () { return invoke('plugin:app|name'); },
        getIdentifier: function () { return invoke('plugin:app|identifier'); },
        getTessarineVersion: function () { return invoke('plugin:app|tessarine_version'); },
      }),
      event: Object.freeze({ listen: listen, emit: emit }),
    },
    writable: false,
    enumerable: true,
    configurable: false,
  });
})();
