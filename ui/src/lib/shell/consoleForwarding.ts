// Copies every console message of a page into the back end's log, prefixed
// with the page's path, plus uncaught errors and unhandled rejections.
import { log, LogLevel } from './bridge';

console.log('Loading module: consoleForwarding.ts');

type Method = 'log' | 'debug' | 'info' | 'warn' | 'error';
const levels: Record<Method, LogLevel> = {
  log: LogLevel.Debug,
  debug: LogLevel.Debug,
  info: LogLevel.Info,
  warn: LogLevel.Warn,
  error: LogLevel.Error,
};

type Sender = (level: LogLevel, message: string, location?: string) => unknown;

let installed = false;
let forwarding = false;

/** One argument as log text: errors by stack, texts unchanged, the rest as JSON. */
export function formatArg(arg: unknown): string {
  if (arg instanceof Error) return arg.stack || `${arg.name}: ${arg.message}`;
  if (typeof arg === 'string') return arg;
  try {
    const json = JSON.stringify(arg);
    if (json !== undefined) return json;
  } catch {
    // falls through to String()
  }
  return String(arg);
}

export function formatArgs(args: unknown[]): string {
  return args.map(formatArg).join(' ');
}

/** The caller's location from a stack trace, "{function}@{file}:{line}:{column}". */
export function callerLocation(stack: string | undefined): string | undefined {
  if (!stack) return undefined;
  const lines = stack.split('\n');
  if (lines[0]?.startsWith('Error')) {
    // V8 form: "Error", then "    at fn (file:line:col)" frames.
    const line = lines[3]?.trim();
    if (!line) return undefined;
    const m = /^at (?:(.+?) \()?(.+?):(\d+):(\d+)\)?$/.exec(line);
    if (!m) return undefined;
    return `${m[1] ?? '<anonymous>'}@${m[2]}:${m[3]}:${m[4]}`;
  }
  // WebKit / Gecko form: "fn@file:line:col", native frames "fn@[native code]".
  let named = 0;
  for (const line of lines) {
    const at = line.indexOf('@');
    if (at <= 0) continue;
    const location = line.slice(at + 1);
    if (location.includes('[native code]')) continue;
    named += 1;
    if (named === 3) return `${line.slice(0, at)}@${location}`;
  }
  return undefined;
}

function pagePath(): string {
  return typeof location !== 'undefined' ? location.pathname : '/';
}

/** Installs the forwarding once per page; later calls do nothing. */
export function installConsoleForwarding(send: Sender = log, target: Console = console, win: Window | undefined = typeof window !== 'undefined' ? window : undefined): void {
  if (installed) return;
  installed = true;
  const forward = (level: LogLevel, text: string, location?: string) => {
    if (forwarding) return;
    forwarding = true;
    try {
      const r = send(level, `[${pagePath()}] ${text}`, location);
      if (r instanceof Promise) r.catch(() => {});
    } catch {
      // a failed send is dropped
    } finally {
      forwarding = false;
    }
  };
  for (const method of Object.keys(levels) as Method[]) {
    const original = target[method].bind(target);
    target[method] = (...args: unknown[]) => {
      original(...args);
      if (forwarding) return;
      forward(levels[method], formatArgs(args), callerLocation(new Error().stack));
    };
  }
  win?.addEventListener('error', (e: ErrorEvent) => {
    forward(LogLevel.Error, `Uncaught: ${e.message} at ${e.filename}:${e.lineno}`);
  });
  win?.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    forward(LogLevel.Error, `Unhandled rejection: ${formatArg(e.reason)}`);
  });
}

/** For tests: forget that forwarding was installed. */
export function resetConsoleForwardingForTests(): void {
  installed = false;
  forwarding = false;
}
