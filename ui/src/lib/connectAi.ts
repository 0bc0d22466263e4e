// The Connect AI Assistant window's logic: the back end's status of the
// assistant set-up, the one-click set-up with its messages, the live count of
// connected assistants and the snippet's Copy button.
import { invoke, listen, type Unlisten } from './bridge';
import { showMessage } from './dialogs';
console.log('Loading module: connectAi.ts');

export interface ConnectStatus {
  claude_installed: boolean;
  claude_connected: boolean;
  soundminer: boolean;
  soundminer_shared: boolean;
  snippet: string;
  connections: number;
}

export const TITLE = 'Connect AI Assistant';

export function connectionsLine(n: number): string {
  return n === 0 ? 'No assistant connected right now' : `${n} assistant${n === 1 ? '' : 's'} connected now`;
}

export function setUpMessage(status: ConnectStatus): string {
  return status.soundminer_shared
    ? "Orvane and Soundminer are set up in Claude Desktop, sharing Soundminer's connection. Reopen Claude Desktop to start using them."
    : 'Orvane is set up in Claude Desktop. Reopen Claude Desktop to start using it.';
}

export function connectTooltip(status: ConnectStatus): string {
  return status.claude_installed
    ? "Adds Orvane to Claude Desktop's settings (a backup of the old file is kept)"
    : "Claude Desktop doesn't seem to be installed: open it once first";
}

export function fetchStatus(): Promise<ConnectStatus> {
  return invoke<ConnectStatus>('mcp_connect_status');
}

/** Follows the "mcp-connections" event while the window is open. */
export function followConnections(onCount: (n: number) => void): Promise<Unlisten> {
  return listen<unknown>('mcp-connections', (payload) => {
    const n = Number(payload);
    if (Number.isFinite(n) && n >= 0) onCount(n);
  });
}

/** Writes the set-up and tells the user how it went; the new status on success. */
export async function setUpClaude(): Promise<ConnectStatus | null> {
  try {
    const status = await invoke<ConnectStatus>('mcp_connect_claude');
    await showMessage(setUpMessage(status), TITLE, 'info');
    return status;
  } catch (e) {
    await showMessage(String(e instanceof Error ? e.message : e), TITLE, 'error');
    return null;
  }
}

/** Puts text on the system clipboard; false when the page may not. */
export async function copyText(text: string): Promise<boolean> {
  try {
    if (typeof navigator !== 'undefined' && navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Fall back to the selection below.
  }
  if (typeof document === 'undefined') return false;
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch {
    ok = false;
  }
  area.remove();
  return ok;
}

/**
 * "Copied" for 2 seconds after a copy; a second copy meanwhile does not
 * prolong it.
 */
export function copiedFlag(onChange: (copied: boolean) => void, ms = 2000) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    mark() {
      if (timer) return;
      onChange(true);
      timer = setTimeout(() => {
        timer = null;
        onChange(false);
      }, ms);
    },
    dispose() {
      if (timer) clearTimeout(timer);
      timer = null;
    },
  };
}
