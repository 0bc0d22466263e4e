// An in-memory window shell for tests: records commands and broadcasts,
// answers commands from handlers and keeps a settings store.
import { setBridge, type CallOptions } from '../bridge';

/** Answers a command; `options` are the call's own (a large answer's hand-over). */
type Handler = (args: Record<string, unknown> | undefined, options?: CallOptions) => unknown;

export interface FakeBridge {
  calls: { cmd: string; args?: Record<string, unknown> }[];
  emitted: { event: string; payload: unknown }[];
  handlers: Map<string, Handler>;
  settings: Map<string, unknown>;
  on(cmd: string, h: Handler): void;
  fire(event: string, payload: unknown): void;
  dialogs: { message: string; title?: string; kind?: string; buttons?: string[]; defaultButton?: string; tag?: string }[];
  answerDialogs(answer: (message: string, buttons?: string[]) => string | boolean | null): void;
  /** Answers every box as a key in the native box does: Return takes its
   *  default button (`defaultButton`, else the first), Escape closes it. */
  pressInDialogs(key: 'Return' | 'Escape'): void;
}

export function installFakeBridge(): FakeBridge {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  let dialogAnswer: (m: string, b?: string[]) => string | boolean | null = (_m, b) => (b ? b[0] : true);
  let keyPress: 'Return' | 'Escape' | null = null;
  const fake: FakeBridge = {
    calls: [],
    emitted: [],
    handlers: new Map(),
    settings: new Map(),
    dialogs: [],
    on(cmd, h) {
      this.handlers.set(cmd, h);
    },
    fire(event, payload) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    pressInDialogs(key) {
      keyPress = key;
    },
    answerDialogs(a) {
      keyPress = null;
      dialogAnswer = a;
    },
  };
  setBridge({
    async invoke(cmd, args, options) {
      fake.calls.push({ cmd, args });
      const h = fake.handlers.get(cmd);
      if (h) return options ? h(args, options) : h(args);
      if (cmd === 'plugin:store|get') return fake.settings.get(String(args?.key)) ?? null;
      if (cmd === 'plugin:store|set') {
        fake.settings.set(String(args?.key), JSON.parse(JSON.stringify(args?.value)));
        return null;
      }
      if (cmd === 'plugin:dialog|message') {
        const d = args as { message: string; title?: string; kind?: string; buttons?: string[]; defaultButton?: string; tag?: string };
        fake.dialogs.push(d);
        const buttons = d.buttons ?? ['OK'];
        if (keyPress) return keyPress === 'Escape' ? null : buttons.find((b) => b === d.defaultButton) ?? buttons[0];
        const a = dialogAnswer(d.message, buttons);
        return a === true ? buttons[0] : a === false ? null : a;
      }
      if (cmd.startsWith('plugin:')) return null;
      throw `Command ${cmd} not found`;
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    async emit(event, payload) {
      fake.emitted.push({ event, payload });
      fake.fire(event, payload);
    },
  });
  return fake;
}
