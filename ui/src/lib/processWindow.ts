// The Process window's words and its processing run: what the window counts
// and says for the rows being processed, the confirmation that spells out
// anything permanent, the `remove_records` call, and the summaries of what
// was converted. The request itself is built by processRequest.ts.
import { get } from 'svelte/store';
import { invoke, open as openDialog } from './bridge';
import type { Preferences, ResultRecord } from './types';
import { processingPlan, removeRequestFor, ProcessingRefused, type RemoveRecordsRequest } from './processRequest';
import { applyConverted, applyDownsampled, applyTrimmed, removeFromResults } from './resultSet';
import { confirmWithWarnings, showMessage, type WarningRequest } from './dialogs';
import { showPopup, showStatus } from './windowState';
import { currentPreferences, updatePreference } from './preferences';
import { databaseStore, openSource, type ReadOnly } from './database';
import { noteSafetyCopyMade } from './safetyCopy';
console.log('Loading module: processWindow.ts');

export interface ProcessCounts {
  remove: number;
  dualMono: number;
  trims: number;
  downsamples: number;
}

export function processCounts(rows: ResultRecord[]): ProcessCounts {
  const p = processingPlan(rows);
  return { remove: p.remove.length, dualMono: p.dualMono.length, trims: p.trims.length, downsamples: p.downsamples.length };
}

const s = (n: number) => (n === 1 ? '' : 's');
const conversions = (c: ProcessCounts) => c.dualMono + c.trims + c.downsamples;
export const conversionsOnly = (c: ProcessCounts) => c.remove === 0 && conversions(c) > 0;
export const nothingMarked = (c: ProcessCounts) => c.remove === 0 && conversions(c) === 0;

export function windowTitle(c: ProcessCounts): string {
  if (!conversionsOnly(c)) return 'Process Records';
  const kinds = [c.dualMono, c.trims, c.downsamples].filter((n) => n > 0).length;
  if (kinds > 1) return 'Process Files';
  if (c.trims > 0) return 'Trim Silence';
  if (c.downsamples > 0) return 'Downsample Files';
  return 'Convert Dual Mono Files';
}

/** The summary line's parts (joined with "·" by the window). */
export function summaryParts(c: ProcessCounts, filesOnly: boolean): string[] {
  const parts: string[] = [];
  const noun = filesOnly ? 'file' : 'record';
  if (c.remove > 0) parts.push(`${c.remove} ${noun}${s(c.remove)} to remove`);
  if (c.dualMono > 0) parts.push(`${c.dualMono} dual mono file${s(c.dualMono)} to convert to mono`);
  if (c.trims > 0) parts.push(`${c.trims} file${s(c.trims)} to trim`);
  if (c.downsamples > 0) parts.push(`${c.downsamples} file${s(c.downsamples)} to downsample`);
  return parts;
}

const fileVerb: Record<string, string> = { Archive: 'archive', Trash: 'trash', Delete: 'delete', Keep: 'remove' };

/** The go button's sentence, or "Process". */
export function goLabel(c: ProcessCounts, filesOnly: boolean, eraseFiles: string): string {
  const parts: string[] = [];
  if (c.remove > 0) {
    const verb = filesOnly ? (fileVerb[eraseFiles] ?? 'remove') : 'remove';
    parts.push(`${verb} ${c.remove} ${filesOnly ? 'file' : 'record'}${s(c.remove)}`);
  }
  if (c.dualMono > 0) parts.push(`convert ${c.dualMono} file${s(c.dualMono)} to mono`);
  if (c.trims > 0) parts.push(`trim ${c.trims} file${s(c.trims)}`);
  if (c.downsamples > 0) parts.push(`downsample ${c.downsamples} file${s(c.downsamples)}`);
  if (parts.length === 0) return 'Process';
  const text = parts.join(' and ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** Whether a file choice is active for the removed records' files. */
export function fileChoiceActive(filesOnly: boolean, eraseFiles: string): boolean {
  if (filesOnly && eraseFiles === 'Keep') return false;
  return ['Keep', 'Archive', 'Trash', 'Delete'].includes(eraseFiles);
}

export function blockingNote(c: ProcessCounts, onlySelected: boolean, filesOnly: boolean, eraseFiles: string, readOnly: ReadOnly = null): string | null {
  if (nothingMarked(c)) return onlySelected ? 'Nothing selected is marked for processing.' : 'Nothing is marked for processing.';
  if (c.remove > 0 && !fileChoiceActive(filesOnly, eraseFiles)) return 'Choose what to do with the files.';
  if (readOnly === 'folder' && !filesOnly) return READ_ONLY_FOLDER_TEXT;
  return null;
}

/** Why the open catalogue goes to a copy whatever the choice. */
export const READ_ONLY_FILE_TEXT = 'This catalogue is read-only, so the result is written to a copy and the catalogue stays as it is.';
/** Why nothing can be written beside the open catalogue. */
export const READ_ONLY_FOLDER_TEXT =
  "The folder holding this catalogue can't be written, so neither the catalogue nor a copy beside it can be changed. Copy the catalogue into a folder you can write and open it there.";

export const ARCHIVE_PLACEHOLDER = 'Archive Folder';
export const archiveChosen = (folder: unknown) => {
  const f = String(folder ?? '').trim();
  return f !== '' && f !== ARCHIVE_PLACEHOLDER;
};

type Prefs = Pick<
  Preferences,
  'safety_db' | 'safety_db_tag' | 'erase_files' | 'dual_mono_originals' | 'trim_originals' | 'downsample_originals' | 'archive_folder'
>;

/** Whether any disposal this run will use is Archive. */
export function needsArchive(c: ProcessCounts, p: Prefs): boolean {
  return (
    (c.remove > 0 && p.erase_files === 'Archive') ||
    (c.dualMono > 0 && p.dual_mono_originals === 'Archive') ||
    (c.trims > 0 && p.trim_originals === 'Archive') ||
    (c.downsamples > 0 && p.downsample_originals === 'Archive')
  );
}

const removedAction: Record<string, string> = {
  Keep: 'left on disk',
  Archive: 'moved to the archive folder',
  Trash: 'moved to the Trash',
  Delete: 'deleted permanently',
};
const originalsAction = (choice: string) => (choice === 'Archive' ? removedAction.Archive : choice === 'Delete' ? removedAction.Delete : removedAction.Trash);

/** The last confirmation: details in order, permanent warnings first. */
export function confirmationRequest(c: ProcessCounts, p: Prefs, filesOnly: boolean, clone: boolean): WarningRequest {
  const details: string[] = [];
  if (c.remove > 0) {
    const action = removedAction[p.erase_files] ?? removedAction.Keep;
    details.push(filesOnly ? `${c.remove} file(s): ${action}` : `Remove ${c.remove} record(s); their audio files are ${action}.`);
  }
  if (c.dualMono > 0) details.push(`Convert ${c.dualMono} dual mono file(s) to mono; the originals are ${originalsAction(p.dual_mono_originals)}.`);
  if (c.trims > 0) details.push(`Trim silence from ${c.trims} file(s); the untrimmed originals are ${originalsAction(p.trim_originals)}.`);
  if (c.downsamples > 0) details.push(`Downsample ${c.downsamples} file(s); the originals are ${originalsAction(p.downsample_originals)}.`);
  if (!filesOnly) {
    if (clone) details.push('The changes are saved to a copy of the database.');
    else if (c.remove === 0) details.push('This database is changed directly.');
  }
  const deleted =
    (c.remove > 0 && p.erase_files === 'Delete' ? c.remove : 0) +
    (p.dual_mono_originals === 'Delete' ? c.dualMono : 0) +
    (p.trim_originals === 'Delete' ? c.trims : 0) +
    (p.downsample_originals === 'Delete' ? c.downsamples : 0);
  const permanent: [string, string][] = [];
  if (deleted > 0) permanent.push([`${deleted} file${s(deleted)} will be permanently deleted.`, "They don't go to the Trash and can't be recovered."]);
  if (c.remove > 0 && !clone && !filesOnly)
    permanent.push([
      `${c.remove} record${s(c.remove)} will be permanently removed from this database.`,
      "There's no safety copy of the database, so they can't be brought back. (Turn on the safety copy in this window to keep the original.)",
    ]);
  return {
    permanent,
    details,
    title: 'Process Records',
    okLabel: 'Process',
    permanentTitle: deleted > 0 ? 'Permanently Delete Files?' : 'Permanently Remove Records?',
    permanentOkLabel: deleted > 0 ? 'Delete Permanently' : 'Remove Permanently',
  };
}

export interface RemoveAnswer {
  db: string;
  converted: number[];
  failed: string[];
  trimmed: { id: number; seconds: number }[];
  untrimmed: number;
  downsampled: { id: number; rate: number }[];
  disposal_failed?: string[];
}

function failureBlock(heading: string, failed: string[]): string {
  const lines = failed.slice(0, 10);
  const more = failed.length > 10 ? [`...and ${failed.length - 10} more`] : [];
  return `\n\n${heading}\n${[...lines, ...more].join('\n')}`;
}

export function dualMonoSummary(a: RemoveAnswer, filesOnly: boolean): string {
  const n = a.converted.length;
  let text = `${n} Dual Mono file(s) converted to Mono.`;
  if (n > 0 && !filesOnly)
    text +=
      "\n\nRecords marked as dirty in Soundminer. For safety, open Soundminer and run the following:\n'Database -> Show Dirty'\nPress: 'CMD + A' to select all\n'Database -> Embed Selected'\n'Database -> Rebuild Waveforms for Selected'";
  if (a.failed.length > 0) text += failureBlock(`${a.failed.length} file(s) could not be converted:`, a.failed);
  return text;
}

export function trimSummary(a: RemoveAnswer, requested: number, filesOnly: boolean): string {
  const n = a.trimmed.length;
  let text = `${n} file(s) trimmed.`;
  if (a.untrimmed > 0) text += ` ${a.untrimmed} had nothing to trim when checked sample by sample, and were left as they were.`;
  if (n > 0 && !filesOnly)
    text +=
      '\n\nTheir lengths are updated and the records marked dirty. In Soundminer, run Database › Show Dirty, select all, then Embed Selected and Rebuild Waveforms for Selected.';
  if (a.failed.length > 0 && n + a.untrimmed < requested) text += failureBlock("Some files couldn't be processed:", a.failed);
  return text;
}

export function downsampleSummary(a: RemoveAnswer, requested: number, filesOnly: boolean): string {
  const n = a.downsampled.length;
  let text = `${n} file(s) downsampled.`;
  if (n > 0 && !filesOnly) text += '\n\nTheir sample rates are updated in the database, and Soundminer redraws their waveforms.';
  if (a.failed.length > 0 && n < requested) text += failureBlock("Some files couldn't be processed:", a.failed);
  return text;
}

/** Files of removed records that stayed where they were. */
export function disposalSummary(failed: string[]): string | null {
  if (failed.length === 0) return null;
  const lines = [...failed.slice(0, 10), ...(failed.length > 10 ? [`...and ${failed.length - 10} more`] : [])];
  let text = `${failed.length} file(s) of removed records stayed where they were:\n${lines.join('\n')}`;
  if (failed.some((f) => f.includes('PERMISSION_ERROR:')))
    text += '\n\nSome of them need rights this app does not have. Check the folders\u2019 permissions, or run the app with elevated access.';
  return text;
}

/**
 * The safety copy's URL as the back end names it: the last ".sqlite" of the
 * file name becomes "_{tag}.sqlite"; a name without it gets "_{tag}" before
 * its extension.
 */
export function safetyCopyUrl(url: string, tag: string): string {
  const slash = url.lastIndexOf('/');
  const dir = url.slice(0, slash + 1);
  const name = url.slice(slash + 1);
  const at = name.lastIndexOf('.sqlite');
  if (at >= 0) return `${dir}${name.slice(0, at)}_${tag}.sqlite${name.slice(at + 7)}`;
  const dot = name.lastIndexOf('.');
  const cut = dot > 0 ? dot : name.length;
  return `${dir}${name.slice(0, cut)}_${tag}${name.slice(cut)}`;
}

/** A run that failed after its safety copy was made left the copy open in the back end. */
export const copyOpenedBeforeFailure = (error: string) => error.includes('was made and is now the open database');

/**
 * The message of a failed run. A permission problem of a catalogue that is
 * only read-only is answered with what works (a copy, or a writable
 * folder); elevated access is advised only where nothing else would do.
 */
export function errorMessage(error: string, readOnly: ReadOnly = null, cloned = false): string {
  if (!error.includes('PERMISSION_ERROR:')) return `Error: ${error}`;
  if (readOnly === 'folder') return `${error}\n\n${READ_ONLY_FOLDER_TEXT}`;
  if (!cloned && (readOnly === 'file' || /readonly database/i.test(error)))
    return `${error}\n\nThis catalogue is read-only, so it can't be changed directly. Choose “Save to a copy” in the Process window: the result is written to a copy and this catalogue stays as it is.`;
  return `${error}\n\nThis operation requires administrator privileges. Please run the app with elevated access or contact your system administrator.`;
}

/** Checks the archive folder when a disposal needs it; the stopping message or null. */
export async function archiveProblem(folder: string): Promise<string | null> {
  if (!archiveChosen(folder)) return 'Please set a valid Archive Folder before continuing.';
  try {
    const exists = await invoke<boolean>('check_folder_exists', { path: folder });
    if (!exists) return `Archive folder does not exist: ${folder}\n\nPlease select a valid folder.`;
  } catch {
    return `Cannot access archive folder: ${folder}\n\nPlease check the path and permissions.`;
  }
  return null;
}

/** The folder dialog for the archive folder; stores the choice. */
export async function chooseArchiveFolder(): Promise<string | null> {
  const current = String(currentPreferences().archive_folder ?? '');
  const picked = await openDialog({ title: 'Archive Folder', directory: true, multiple: false, defaultPath: archiveChosen(current) ? current : undefined });
  if (typeof picked !== 'string' || picked === '') return null;
  await updatePreference('archive_folder', picked);
  return picked;
}

export interface RunHooks {
  call?: (req: RemoveRecordsRequest) => Promise<RemoveAnswer>;
  confirm?: (req: WarningRequest) => Promise<boolean>;
  tell?: (text: string, title?: string) => Promise<void>;
}

/**
 * The processing run of the go button. Answers whether `remove_records` was
 * called and succeeded.
 */
export async function runProcessing(rows: ResultRecord[], onlySelected: boolean, filesOnly: boolean, hooks: RunHooks = {}): Promise<boolean> {
  const call = hooks.call ?? ((req) => invoke<RemoveAnswer>('remove_records', { ...req }));
  const confirm = hooks.confirm ?? confirmWithWarnings;
  const tell = hooks.tell ?? ((text: string, title?: string) => showMessage(text, title));
  const prefs = currentPreferences();
  const counts = processCounts(rows);
  let req: RemoveRecordsRequest;
  try {
    req = removeRequestFor(onlySelected);
  } catch (e) {
    if (e instanceof ProcessingRefused) {
      await tell(e.message, 'Process Records');
      return false;
    }
    throw e;
  }
  if (needsArchive(counts, prefs)) {
    const problem = await archiveProblem(String(prefs.archive_folder ?? ''));
    if (problem) {
      await tell(problem, 'Process Records');
      return false;
    }
  }
  if (req.records.length + req.dualMono.length + req.trims.length + req.downsamples.length === 0) {
    await tell(onlySelected ? 'No selected records to remove!' : 'No records to remove!', 'Process Records');
    return false;
  }
  if (!(await confirm(confirmationRequest(counts, prefs, filesOnly, req.clone)))) return false;

  showPopup.set(false);
  showStatus.set(true);
  try {
    const answer = await call(req);
    if (req.clone && answer.db) noteSafetyCopyMade(answer.db);
    removeFromResults(req.records);
    applyConverted(answer.converted ?? []);
    applyTrimmed(answer.trimmed ?? []);
    applyDownsampled(answer.downsampled ?? []);
    if (req.dualMono.length > 0) await tell(dualMonoSummary(answer, filesOnly));
    if (req.trims.length > 0) await tell(trimSummary(answer, req.trims.length, filesOnly), 'Trim Silence');
    if (req.downsamples.length > 0) await tell(downsampleSummary(answer, req.downsamples.length, filesOnly), 'Downsample');
    const disposal = disposalSummary(answer.disposal_failed ?? []);
    if (disposal) await tell(disposal, 'Process Records');
    showStatus.set(false);
    const open = get(databaseStore);
    if (open?.url && answer.db && open.url !== answer.db) await openSource(answer.db);
    return true;
  } catch (e) {
    const error = typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
    await tell(errorMessage(error, get(databaseStore)?.readOnly ?? null, req.clone));
    // Follow the back end: the copy is the open database now.
    const open = get(databaseStore);
    if (req.clone && open?.url && copyOpenedBeforeFailure(error)) {
      const copy = safetyCopyUrl(open.url, req.cloneTag);
      noteSafetyCopyMade(copy);
      await openSource(copy);
    }
    return false;
  } finally {
    showStatus.set(false);
  }
}
