// Whether the program runs on macOS, asked of the shell once per page and
// kept. The shell is reached only when the answer is first needed, so the
// modules that only read the answer do not load the bridge.

console.log('Loading module: platform.ts');

export async function isMacPlatform(): Promise<boolean> {
  try {
    const { platform } = await import('./bridge');
    const name = String(await platform()).toLowerCase();
    return name === 'macos' || name === 'darwin';
  } catch (e) {
    console.error('Failed to detect platform:', e);
    const nav = typeof navigator !== 'undefined' ? navigator : undefined;
    const ua = (nav?.userAgent ?? '').toLowerCase();
    const pf = (nav?.platform ?? '').toLowerCase();
    return ua.includes('mac') || pf.includes('mac') || pf.includes('darwin');
  }
}

let macAnswer: Promise<boolean> | null = null;
let macKnown: boolean | null = null;

/** Cached platform answer; `isMacNow` reads it synchronously once known. */
export function isMac(): Promise<boolean> {
  macAnswer ??= isMacPlatform().then((v) => (macKnown = v));
  return macAnswer;
}

export function isMacNow(): boolean {
  if (macKnown === null) void isMac();
  return macKnown ?? true;
}

export function setPlatformForTesting(mac: boolean | null): void {
  macKnown = mac;
  macAnswer = mac === null ? null : Promise.resolve(mac);
}
