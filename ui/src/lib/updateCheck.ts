// Versions and the update check: comparing dotted versions, the changes since
// the running version, and the main window's offer of a newer version.
import { invoke, openUrl } from './bridge';
import { confirmDialog } from './dialogs';
import { describeArg } from './logText';
import { downloadUrl, redactSecrets, serviceUrl } from './urls';

console.log('Loading module: updateCheck.ts');

export function compareVersions(a: string, b: string): number {
  const pa = String(a).split('.');
  const pb = String(b).split('.');
  const n = Math.max(pa.length, pb.length);
  for (let i = 0; i < n; i++) {
    const x = /^\d+$/.test(pa[i] ?? '') ? Number(pa[i]) : 0;
    const y = /^\d+$/.test(pb[i] ?? '') ? Number(pb[i]) : 0;
    if (x !== y) return x - y;
  }
  return 0;
}

export interface UpdateInfo {
  latest: string;
  needsUpdate: boolean;
  versionChanges: string;
  isBeta: boolean;
}

export function changesSince(changelogText: string, running: string): string {
  let entries: unknown;
  try {
    entries = JSON.parse(changelogText);
  } catch {
    return 'Unable to parse changelog';
  }
  if (!Array.isArray(entries)) return 'Unable to parse changelog';
  let out = '';
  for (const e of entries as { version?: unknown; changes?: unknown }[]) {
    if (!e || typeof e !== 'object') continue;
    if (compareVersions(String(e.version ?? ''), running) > 0 && Array.isArray(e.changes)) {
      for (const c of e.changes) out += `• ${c}\n`;
    }
  }
  return (out + '\n').trim();
}

type Fetcher = (url: string) => Promise<{ ok: boolean; status: number; text(): Promise<string> }>;

export async function checkForUpdates(fetcher: Fetcher = (u) => fetch(u)): Promise<UpdateInfo> {
  try {
    const get = async (page: 'latest' | 'latestBeta' | 'changelog') => {
      const res = await fetcher(serviceUrl(page));
      if (!res.ok) throw new Error(`HTTP error: ${res.status}`);
      // A page that echoes its address (a proxy's or portal's) must not
      // carry the token into the log or a message.
      return redactSecrets(await res.text());
    };
    const release = await get('latest');
    const beta = await get('latestBeta');
    const changelog = await get('changelog');
    const running = String(await invoke<string>('get_current_version'));
    const isBeta = !running.endsWith('.0');
    const latest = (isBeta ? beta : release).trim();
    const versionChanges = changesSince(changelog, running);
    console.log('Latest version:', latest);
    console.log('Current version:', running);
    return { latest, needsUpdate: compareVersions(latest, running) > 0, versionChanges, isBeta };
  } catch (e) {
    // Fetch errors may carry the request address; the token never leaves here.
    const safe = new Error(redactSecrets(e instanceof Error ? e.message : String(e)));
    console.error('Failed to check for updates:', safe.message);
    throw safe;
  }
}

/**
 * The main window's update check at the end of its start-up: silent on
 * failure; offers the download page when a newer version exists.
 */
export async function offerUpdate(check: () => Promise<UpdateInfo> = () => checkForUpdates()): Promise<void> {
  let info: UpdateInfo;
  try {
    info = await check();
  } catch (e) {
    console.error('Update check failed:', describeArg(e));
    return;
  }
  if (!info.needsUpdate) return;
  const ok = await confirmDialog(`${info.versionChanges}\n\nDownload now?`, {
    title: `Version ${info.latest} is available`,
    kind: 'info',
  }).catch(() => false);
  if (ok) await openUrl(downloadUrl(info.isBeta)).catch(() => {});
}
