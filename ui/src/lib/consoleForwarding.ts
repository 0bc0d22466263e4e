// Forwarding of the page's console, its uncaught errors and unhandled
// rejections to the back end's log, with the caller's location.
import { invoke } from './bridge';
import { describeArg } from './logText';
import { redactSecrets } from './urls';

console.log('Loading module: consoleForwarding.ts');

const LEVELS: Record<string, number> = { log: 2, debug: 2, info: 3, warn: 4, error: 5 };
let forwardingInstalled = false;
let forwarding = false;

/** Caller location from a fresh stack trace, in the form the log plugin takes. */
export function callerLocation(stack: string | undefined): string | undefined {
  if (!stack) return undefined;
  const lines = stack.split('\n');
  if (lines[0]?.startsWith('Error')) {
    const line = lines[3]?.trim();
    if (!line) return undefined;
    const m = /^at (?:(.+?) \()?(.+):(\d+):(\d+)\)?$/.exec(line);
    if (!m) return undefined;
    return `${m[1] || '<anonymous>'}@${m[2]}:${m[3]}:${m[4]}`;
  }
  const frames = lines.filter((l) => /^[^@]+@/.test(l) && !l.includes('[native code]'));
  return frames[2];
}

export function installConsoleForwarding(): void {
  if (forwardingInstalled) return;
  forwardingInstalled = true;
  const page = typeof location !== 'undefined' ? location.pathname : '/';
  const send = (level: number, message: string) => {
    if (forwarding) return;
    forwarding = true;
    try {
      const where = callerLocation(new Error().stack);
      invoke('plugin:log|log', { level, message, location: where }).catch(() => {});
    } catch {
      // a failed send is ignored
    } finally {
      forwarding = false;
    }
  };
  const c = console as unknown as Record<string, (...a: unknown[]) => void>;
  for (const name of Object.keys(LEVELS)) {
    const own = c[name].bind(console);
    c[name] = (...args: unknown[]) => {
      own(...args);
      if (forwarding) return;
      send(LEVELS[name], redactSecrets(`[${page}] ${args.map(describeArg).join(' ')}`));
    };
  }
  if (typeof window !== 'undefined') {
    window.addEventListener('error', (ev: ErrorEvent) => {
      send(5, redactSecrets(`[${page}] Uncaught: ${ev.message} at ${ev.filename}:${ev.lineno}`));
    });
    window.addEventListener('unhandledrejection', (ev: PromiseRejectionEvent) => {
      send(5, redactSecrets(`[${page}] Unhandled rejection: ${describeArg(ev.reason)}`));
    });
  }
}
