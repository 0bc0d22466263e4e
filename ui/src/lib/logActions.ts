// The Help menu's log actions: export the logs as a ZIP archive, show the
// log folder.
import { invoke, join, resolveDirectory, save } from './bridge';
import { showMessage } from './dialogs';
import { describeArg } from './logText';

console.log('Loading module: logActions.ts');

export function exportLogsFileName(now: Date = new Date()): string {
  const y = String(now.getUTCFullYear()).padStart(4, '0');
  const m = String(now.getUTCMonth() + 1).padStart(2, '0');
  const d = String(now.getUTCDate()).padStart(2, '0');
  return `Orvane Logs ${y}-${m}-${d}.zip`;
}

export async function exportLogs(): Promise<void> {
  console.info('Help > Export Logs');
  try {
    const defaultPath = await join(await resolveDirectory('Desktop'), exportLogsFileName());
    const dest = await save({ title: 'Export Logs', defaultPath, filters: [{ name: 'Zip Archive', extensions: ['zip'] }] });
    if (!dest) return;
    await invoke('export_logs', { dest });
    await invoke('reveal_files', { paths: [dest] });
  } catch (e) {
    console.error('Export logs failed:', e);
    await showMessage(`Could not export logs:\n${describeArg(e)}`, 'Export Logs', 'error').catch(() => {});
  }
}

export async function showLogFolder(): Promise<void> {
  console.info('Help > Show Log Folder');
  try {
    await invoke('open_log_folder');
  } catch (e) {
    console.error('Open log folder failed:', e);
  }
}
