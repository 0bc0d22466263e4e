// The keeper of every group and the "Why" texts of the records.
import type { ResultGroup, ResultRecord } from '../types';
import { defaultReasonContext, downsamplePhrase, reasonContextFrom, reasonPhrases, trimPhrase, type ReasonContext } from '../algorithms';
import { compareSourceLabel } from '../searchSource';
import { hooks } from './hooks';
console.log('Loading module: keeper.ts');

export interface KeeperEntry {
  keeperId: number;
  keeperName: string;
}

export let keeperIndex = new Map<number, KeeperEntry>();
let reasonContext: ReasonContext = defaultReasonContext;

/** Forgets every keeper (the groups are going). */
export function clearKeeperIndex(): void {
  keeperIndex = new Map();
}

export const has = (rec: ResultRecord, tag: string): boolean => {
  const a = rec.algorithm;
  return Array.isArray(a) && a.includes(tag);
};

/** The keeper index and the reason context as they are now, to put back later. */
export function keeperState(): { index: Map<number, KeeperEntry>; context: ReasonContext } {
  return { index: keeperIndex, context: reasonContext };
}

export function restoreKeeperState(state: { index: Map<number, KeeperEntry>; context: ReasonContext }): void {
  keeperIndex = state.index;
  reasonContext = state.context;
}

export function keeperOf(group: ResultGroup): ResultRecord | undefined {
  return group.find((r) => has(r, 'Keep')) ?? group[0];
}

/** Adds the keepers of `groups` (those of two records or more) to `into`. */
export function addKeepers(groups: readonly ResultGroup[], into: Map<number, KeeperEntry>): Map<number, KeeperEntry> {
  for (const g of groups) {
    if (g.length < 2) continue;
    const k = keeperOf(g)!;
    const entry = { keeperId: k.id, keeperName: k.filename };
    for (const r of g) into.set(r.id, entry);
  }
  return into;
}

/** The reason context as the preferences give it now. */
export function freshReasonContext(): ReasonContext {
  return reasonContextFrom(hooks.preferences() as never, hooks.findText(), compareSourceLabel);
}

/** Indexes the keepers of `groups`, or takes `ready`: theirs, found as they arrived. */
export function indexKeepers(groups: ResultGroup[], ready?: Map<number, KeeperEntry>): void {
  keeperIndex = ready ?? addKeepers(groups, new Map());
  reasonContext = freshReasonContext();
}

export function keeperEntry(id: number): KeeperEntry | undefined {
  return keeperIndex.get(id);
}

export function currentReasonContext(): ReasonContext {
  return reasonContext;
}

export function whyText(rec: ResultRecord): string {
  return whyTextWith(rec, keeperIndex, reasonContext);
}

/** The "Why" text of a record by the keepers of `index`, which need not be the result set's. */
export function whyTextWith(rec: ResultRecord, index: ReadonlyMap<number, KeeperEntry>, ctx: ReasonContext): string {
  const k = index.get(rec.id);
  if (has(rec, 'Keep')) {
    if (has(rec, 'TrimSilence')) return has(rec, 'NoTrim') ? 'Silence to trim · left as it is' : trimPhrase(rec);
    if (has(rec, 'Downsample')) {
      return has(rec, 'NoDownsample') ? `${downsamplePhrase(rec)} · left as it is` : downsamplePhrase(rec);
    }
    if (has(rec, 'DualMono')) {
      return has(rec, 'NoConvert') ? 'Dual mono · left as it is' : 'Dual mono: one channel adds nothing · convert to mono';
    }
    if (has(rec, 'OfflineFile') || has(rec, 'OfflineCopy')) return 'Drive not connected: connect it and search again';
    if (!k) return '';
    if (k.keeperId === rec.id) return rec.why || (has(rec, 'Subset') ? 'Full-length file' : 'First in group');
    return rec.why || 'Also kept';
  }
  if (k && k.keeperId === rec.id) return 'Marked by you';
  const keeper = k ? k.keeperName : null;
  if (has(rec, 'OfflineCopy')) {
    return rec.why ? `${rec.why} · drive not connected` : reasonPhrases(rec, keeper, false, ctx).join(' · ');
  }
  const why = rec.why && !has(rec, 'OfflineFile') ? rec.why : '';
  const parts = [...(why ? [why] : []), ...reasonPhrases(rec, keeper, !!why, ctx)];
  return parts.length ? parts.join(' · ') : 'Marked by you';
}
