// The requests that processing sends: `remove_records` from the rows being
// processed and the user's processing choices, `replace_metadata` from the
// checked rows and the metadata fields. Every processing request is built
// here, and none is built for results that came from another source than the
// open one: records of one database must never be removed from another, nor
// its files disposed of by a run against another.
import { get } from 'svelte/store';
import type { MetadataSettings, Preferences, ResultRecord } from './types';
import { currentOpenSource, filteredItemsStore, has, resultSourceStore, resultsSourceProblem, selectedItemsStore, sourceProblem, type ResultSource } from './resultSet';
import { currentPreferences, trimRequestSettings } from './preferences';
import { fullPath } from './paths';
import { showMessage } from './dialogs';
import { databaseStore, type ReadOnly } from './database';
import { isRemove, Popup, showPopup } from './windowState';
console.log('Loading module: processRequest.ts');

/** What happens to a file that leaves the library. */
export type FileDisposal = 'Keep' | 'Trash' | 'Delete' | { Archive: string };

export interface RemoveRecordsRequest {
  records: number[];
  clone: boolean;
  cloneTag: string;
  delete: FileDisposal;
  dualMonoOriginals: FileDisposal;
  trimOriginals: FileDisposal;
  downsampleOriginals: FileDisposal;
  files: string[];
  dualMono: { id: number; path: string }[];
  stripDualMono: boolean;
  filesOnly: boolean;
  trims: { id: number; path: string }[];
  downsamples: { id: number; path: string; rate: number }[];
  trimDb: number;
  trimPad: number;
  trimGaps: boolean;
}

export interface ReplaceMetadataRequest {
  /** `clone`: write to a safety copy named with `clone_tag`, which becomes the open database. */
  data: MetadataSettings & { ids: number[]; clone: boolean; clone_tag: string };
}

/** A processing request was not built; the message says why and what to do. */
export class ProcessingRefused extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ProcessingRefused';
  }
}

/** The rows of a working set by what processing does to them. */
export interface ProcessingPlan {
  remove: ResultRecord[];
  dualMono: ResultRecord[];
  trims: ResultRecord[];
  downsamples: ResultRecord[];
}

export function processingPlan(rows: ResultRecord[]): ProcessingPlan {
  const plan: ProcessingPlan = { remove: [], dualMono: [], trims: [], downsamples: [] };
  for (const r of rows) {
    if (r.id === 0) continue;
    if (!has(r, 'Keep')) {
      plan.remove.push(r);
      continue;
    }
    if (has(r, 'DualMono') && !has(r, 'NoConvert')) plan.dualMono.push(r);
    if (has(r, 'TrimSilence') && !has(r, 'NoTrim')) plan.trims.push(r);
    if (has(r, 'Downsample') && !has(r, 'NoDownsample')) plan.downsamples.push(r);
  }
  return plan;
}

/** The disposal of removed records' files: "Archive" goes to the archive folder. */
export function removedFilesDisposal(choice: unknown, archiveFolder: string): FileDisposal {
  if (choice === 'Archive') return { Archive: archiveFolder };
  return choice === 'Trash' || choice === 'Delete' ? choice : 'Keep';
}

/** The disposal of converted files' originals: never kept beside the new file. */
export function originalsDisposal(choice: unknown, archiveFolder: string): FileDisposal {
  if (choice === 'Archive') return { Archive: archiveFolder };
  return choice === 'Delete' ? 'Delete' : 'Trash';
}

/** Refuses unless the results belong to the open source. */
function requireSameSource(results: ResultSource | null, open: ResultSource | null): ResultSource {
  const problem = sourceProblem(results, open);
  if (problem) throw new ProcessingRefused(problem);
  return results!;
}

export interface RemoveRequestInput {
  /** The rows being processed (the shown rows, or the selected ones). */
  rows: ResultRecord[];
  preferences: Pick<
    Preferences,
    'safety_db' | 'safety_db_tag' | 'erase_files' | 'dual_mono_originals' | 'trim_originals' | 'downsample_originals' | 'archive_folder'
  >;
  trim: { trimDb: number; trimPad: number; trimGaps: boolean };
  /** Where the results came from, and the source open now. */
  resultSource: ResultSource | null;
  openSource: ResultSource | null;
  mac?: boolean;
  /** The open catalogue can't be changed in place: a read-only file always goes to a copy. */
  readOnly?: ReadOnly;
}

/** The `remove_records` arguments; throws `ProcessingRefused` for results of another source. */
export function buildRemoveRequest(input: RemoveRequestInput): RemoveRecordsRequest {
  const source = requireSameSource(input.resultSource, input.openSource);
  const p = input.preferences;
  const plan = processingPlan(input.rows);
  const path = (r: ResultRecord) => fullPath(r, input.mac);
  const archive = String(p.archive_folder ?? '');
  const downsamples: RemoveRecordsRequest['downsamples'] = [];
  for (const r of plan.downsamples) {
    const rate = Array.isArray(r.downsample) ? Number(r.downsample[0]) : Number.NaN;
    if (Number.isFinite(rate) && rate > 0) downsamples.push({ id: r.id, path: path(r), rate });
  }
  const dualMono = plan.dualMono.map((r) => ({ id: r.id, path: path(r) }));
  return {
    records: plan.remove.map((r) => r.id),
    clone: (!!p.safety_db && plan.remove.length > 0) || (input.readOnly === 'file' && source.kind !== 'folders'),
    cloneTag: String(p.safety_db_tag ?? ''),
    delete: removedFilesDisposal(p.erase_files, archive),
    dualMonoOriginals: originalsDisposal(p.dual_mono_originals, archive),
    trimOriginals: originalsDisposal(p.trim_originals, archive),
    downsampleOriginals: originalsDisposal(p.downsample_originals, archive),
    files: plan.remove.map(path),
    dualMono,
    stripDualMono: dualMono.length > 0,
    // Files only for results of a folder search: no database rows to change.
    filesOnly: source.kind === 'folders',
    trims: plan.trims.map((r) => ({ id: r.id, path: path(r) })),
    downsamples,
    trimDb: input.trim.trimDb,
    trimPad: input.trim.trimPad,
    trimGaps: input.trim.trimGaps,
  };
}

export interface ReplaceRequestInput {
  rows: ResultRecord[];
  metadata: MetadataSettings;
  /** The safety-copy preferences; none: no copy. */
  preferences?: Pick<Preferences, 'safety_db' | 'safety_db_tag'>;
  resultSource: ResultSource | null;
  openSource: ResultSource | null;
}

/** The `replace_metadata` argument for the checked rows; throws `ProcessingRefused` as above. */
export function buildReplaceRequest(input: ReplaceRequestInput): ReplaceMetadataRequest {
  const source = requireSameSource(input.resultSource, input.openSource);
  if (source.kind !== 'database') throw new ProcessingRefused('Metadata can only be replaced in a database. Open the database and find the text again.');
  const m = input.metadata;
  const ids = input.rows.filter((r) => r.id !== 0 && !has(r, 'Keep')).map((r) => r.id);
  return {
    data: {
      find: m.find,
      replace: m.replace,
      column: m.column,
      case_sensitive: !!m.case_sensitive,
      mark_dirty: !!m.mark_dirty,
      ids,
      clone: !!input.preferences?.safety_db,
      clone_tag: String(input.preferences?.safety_db_tag ?? ''),
    },
  };
}

// ---------------------------------------------------------------------------
// The window's side: the rows being processed and the start of processing

/** The rows processing works on: the shown rows, or the selected ones among them. */
export function workingSet(onlySelected: boolean): ResultRecord[] {
  const rows = get(filteredItemsStore).filter((r) => r.id !== 0);
  if (!onlySelected) return rows;
  const sel = get(selectedItemsStore);
  return rows.filter((r) => sel.has(r.id));
}

/** `remove_records` for the shown (or selected) rows with the stored choices. */
export function removeRequestFor(onlySelected: boolean): RemoveRecordsRequest {
  return buildRemoveRequest({
    rows: workingSet(onlySelected),
    preferences: currentPreferences(),
    trim: trimRequestSettings(),
    resultSource: get(resultSourceStore),
    openSource: currentOpenSource(),
    readOnly: get(databaseStore)?.readOnly ?? null,
  });
}

/** `replace_metadata` for the checked rows and the given fields. */
export function replaceRequestFor(metadata: MetadataSettings): ReplaceMetadataRequest {
  return buildReplaceRequest({
    rows: get(filteredItemsStore),
    metadata,
    preferences: currentPreferences(),
    resultSource: get(resultSourceStore),
    openSource: currentOpenSource(),
  });
}

/**
 * Opens the Process window, unless the shown results belong to another source
 * than the open one: then the user is told why, and nothing opens.
 */
export async function openProcessWindow(): Promise<boolean> {
  const problem = resultsSourceProblem();
  if (problem) {
    const title = get(isRemove) ? 'Process Records' : 'Replace Metadata';
    await showMessage(problem, title, 'warning').catch(() => {});
    return false;
  }
  Popup.set('remove');
  showPopup.set(true);
  return true;
}
