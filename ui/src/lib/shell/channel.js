// The low-level command and event channel of a page. The native shell runs this
// file before any page script, followed by a call of `installOrvaneChannel`
// with its own `post` function; the development substitute installs it with a
// `post` that answers from its scenario table. Replies and events come back
// through `__reply` and `__event`, which the other side calls. A large answer
// comes as `__replyStored` with the one-time addresses of its pieces instead
// (and, last, true when each piece is a JSON array of the answer's elements),
// settled by the `resolveStored` that the bridge module installs, which is
// handed the options its call was made with (the caller's look at an array
// answer's elements as they arrive, and its way to stop the hand-over).
// Plain script on purpose: no imports, no exports.
function installOrvaneChannel(target, config) {
  if (target.__ORVANE__) return target.__ORVANE__;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  let nextEvent = 1;

  const channel = {
    native: !!config.native,
    label: String(config.label || 'main'),
    invoke(cmd, args, options) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        pending.set(id, { resolve, reject, options });
        let text;
        try {
          text = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
        } catch (e) {
          pending.delete(id);
          reject(String(e && e.message ? e.message : e));
          return;
        }
        try {
          config.post(text);
        } catch (e) {
          pending.delete(id);
          reject(String(e && e.message ? e.message : e));
        }
      });
    },
    listen(event, handler) {
      const id = nextListener++;
      listeners.set(id, { event: String(event), handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
    __reply(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value);
      else p.reject(value);
    },
    __replyStored(id, urls, size, arrays) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      let answer;
      try {
        if (typeof channel.resolveStored !== 'function') throw 'Orvane hit an internal error: this page cannot receive large answers';
        answer = channel.resolveStored(Array.from(urls, String), Number(size), arrays === true, p.options);
      } catch (e) {
        answer = Promise.reject(e);
      }
      Promise.resolve(answer).then(p.resolve, (e) => p.reject(typeof e === 'string' ? e : String(e && e.message ? e.message : e)));
    },
    resolveStored: undefined,
    __event(event, payload) {
      const id = nextEvent++;
      for (const [, l] of Array.from(listeners)) {
        if (l.event !== event) continue;
        try {
          l.handler({ event, payload, id });
        } catch (e) {
          console.error(`Listener of ${event} failed:`, e);
        }
      }
    },
  };
  Object.defineProperty(target, '__ORVANE__', { value: channel, writable: false, configurable: false });
  return channel;
}
