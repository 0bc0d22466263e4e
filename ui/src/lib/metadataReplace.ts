// Metadata replace: the confirmation, the `replace_metadata` run with its
// optional safety copy, and what follows it (the copy opened when one was
// made, the find run again so the results show what is left).
import type { MetadataSettings } from './types';
import type { ReplaceMetadataRequest } from './processRequest';
import type { WarningRequest } from './dialogs';
import { noteSafetyCopyMade } from './safetyCopy';
console.log('Loading module: metadataReplace.ts');

/** What `replace_metadata` answers. */
export interface ReplaceAnswer {
  status?: string;
  /** The open database afterwards: the safety copy when one was made. */
  db?: string;
  found?: number;
  changed?: number;
}

const s = (n: number) => (n === 1 ? '' : 's');

export type PathColumn = 'FilePath' | 'Filename' | 'Pathname';

/** Which of the three path columns the column is, whatever its letter case; null for any other. */
export function pathColumnOf(column: string): PathColumn | null {
  const c = column.toLowerCase();
  return c === 'filepath' ? 'FilePath' : c === 'filename' ? 'Filename' : c === 'pathname' ? 'Pathname' : null;
}

/** The summary line of the window and the confirmation. */
export function replaceDetail(m: Pick<MetadataSettings, 'find' | 'replace' | 'column'>, n: number): string {
  return m.replace === ''
    ? `Remove “${m.find}” in ${m.column} in ${n} record${s(n)}.`
    : `Replace “${m.find}” with “${m.replace}” in ${m.column} in ${n} record${s(n)}.`;
}

/** Where the changes go, as the window's note says it. */
export function replaceTargetNote(copyName: string | null): string {
  return copyName
    ? `The changes go to a safety copy, ${copyName}, which then becomes the open database; the original is left as it is.`
    : "This edits the open database directly and can't be undone.";
}

/** The last question before writing; `copyName` when a safety copy is made. */
export function replaceConfirmation(
  m: Pick<MetadataSettings, 'find' | 'replace' | 'column'>,
  n: number,
  copyName: string | null,
): WarningRequest {
  const removing = m.replace === '';
  const details = [replaceDetail(m, n)];
  if (copyName) details.push(replaceTargetNote(copyName));
  return {
    title: removing ? 'Remove Text?' : 'Replace Metadata?',
    okLabel: removing ? 'Remove' : 'Replace',
    details,
    permanent: copyName
      ? []
      : [[`${n} record${s(n)} will be changed permanently.`, "There's no undo and no safety copy for metadata changes."]],
    permanentOkLabel: removing ? 'Remove Permanently' : 'Replace Permanently',
  };
}

/** The message of a failed replace: the back end's reason, and what to do about rights. */
export function replaceErrorMessage(error: string): string {
  let text = `An error occurred while replacing metadata.\n\n${error.replace('PERMISSION_ERROR: ', '')}`;
  if (error.includes('PERMISSION_ERROR:'))
    text += '\n\nThis database can’t be written with your rights. Check its permissions and those of its folder, or make a copy you can write.';
  return text;
}

export interface ReplaceHooks {
  /** The request for the checked rows; throws with a message to show when there is none to build. */
  request(): ReplaceMetadataRequest;
  confirm(req: WarningRequest): Promise<boolean>;
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  ensureDatabaseOpen(): Promise<unknown>;
  /** The open database's URL. */
  openUrl(): string | undefined;
  openSource(url: string): Promise<unknown>;
  /** The safety copy's file name for the tag. */
  copyName(tag: string): string;
  setStatus(on: boolean): void;
  tell(text: string, title?: string): Promise<void>;
  /** Empties the replacement text. */
  clearReplacement(): void;
  /** Finds the text again, so the results show the records that still hold it. */
  refresh(): Promise<void>;
}

/**
 * The replacement run of the window's go button. Answers the back end's
 * answer, or null when nothing was written (refused, cancelled or failed).
 */
export async function runReplace(h: ReplaceHooks): Promise<ReplaceAnswer | null> {
  let req: ReplaceMetadataRequest;
  try {
    req = h.request();
  } catch (e) {
    await h.tell(e instanceof Error ? e.message : String(e), 'Replace Metadata');
    return null;
  }
  const d = req.data;
  if (!d.find) return null;
  const n = d.ids.length;
  if (n === 0) {
    await h.tell('No records are checked.', 'Replace Metadata');
    return null;
  }
  const copy = d.clone ? h.copyName(d.clone_tag) : null;
  if (!(await h.confirm(replaceConfirmation(d, n, copy)))) return null;
  h.setStatus(true);
  try {
    await h.ensureDatabaseOpen();
    h.setStatus(true);
    const answer = (await h.invoke<ReplaceAnswer>('replace_metadata', { ...req })) ?? {};
    console.log(`Replaced in ${answer.changed ?? '?'} of ${answer.found ?? '?'} records`);
    const open = h.openUrl();
    if (d.clone && answer.db) noteSafetyCopyMade(answer.db);
    if (answer.db && open && answer.db !== open) await h.openSource(answer.db);
    h.clearReplacement();
    try {
      await h.refresh();
    } catch (e) {
      console.error('Refreshing the results after the replace failed:', e);
    }
    return answer;
  } catch (e) {
    const error = typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
    console.error('Metadata replace failed:', error);
    await h.tell(replaceErrorMessage(error));
    return null;
  } finally {
    h.setStatus(false);
  }
}
