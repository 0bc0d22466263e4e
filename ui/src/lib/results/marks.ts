// Which records are marked for processing, and how many of each kind: a
// record is marked while it lacks the marker tag of its kind ("Keep" for a
// removal, "NoConvert", "NoTrim" or "NoDownsample" for a conversion). A
// record's tags are read once for all of it: counting a million records'
// marks reads each record's tags one time, not six.
import type { ResultRecord } from '../types';
console.log('Loading module: marks.ts');

/** Marked records by what processing does to them. */
export interface MarkedKinds {
  remove: number;
  dual: number;
  trim: number;
  down: number;
}

export const noMarkedKinds = (): MarkedKinds => ({ remove: 0, dual: 0, trim: 0, down: 0 });

// The tags a mark depends on, as flags.
const KEEP = 1;
const NO_CONVERT = 2;
const NO_TRIM = 4;
const NO_DOWNSAMPLE = 8;
const DUAL_MONO = 16;
const TRIM_SILENCE = 32;
const DOWNSAMPLE = 64;

// Looked up, not compared in turn: the lookup is as quick in code that has
// run only a few times as in code run a million times.
const FLAG_OF = new Map<unknown, number>([
  ['Keep', KEEP],
  ['NoConvert', NO_CONVERT],
  ['NoTrim', NO_TRIM],
  ['NoDownsample', NO_DOWNSAMPLE],
  ['DualMono', DUAL_MONO],
  ['TrimSilence', TRIM_SILENCE],
  ['Downsample', DOWNSAMPLE],
]);

/** The flags of the tags a record's mark depends on, in one pass over them. */
export function markFlags(tags: readonly unknown[] | undefined): number {
  if (!Array.isArray(tags)) return 0;
  let f = 0;
  for (let i = 0; i < tags.length; i++) f |= FLAG_OF.get(tags[i]) ?? 0;
  return f;
}

/** Whether the flags hold "Keep". */
export const keptIn = (flags: number): boolean => (flags & KEEP) !== 0;

/** The kind of mark the flags' record counts under. */
function kindIn(flags: number): keyof MarkedKinds {
  if (flags & DUAL_MONO) return 'dual';
  if (flags & TRIM_SILENCE) return 'trim';
  if (flags & DOWNSAMPLE) return 'down';
  return 'remove';
}

const MARKER: Record<keyof MarkedKinds, string> = { remove: 'Keep', dual: 'NoConvert', trim: 'NoTrim', down: 'NoDownsample' };
const MARKER_FLAG: Record<keyof MarkedKinds, number> = { remove: KEEP, dual: NO_CONVERT, trim: NO_TRIM, down: NO_DOWNSAMPLE };

/** The kind a record of these flags counts under while marked, or null when its marker tag is there. */
function markedIn(flags: number): keyof MarkedKinds | null {
  const kind = kindIn(flags);
  return flags & MARKER_FLAG[kind] ? null : kind;
}

export function markerOf(rec: ResultRecord): string {
  return MARKER[kindIn(markFlags(rec.algorithm))];
}

export function isMarked(rec: ResultRecord): boolean {
  return markedIn(markFlags(rec.algorithm)) !== null;
}

/** `markedIn` for a record whose tags gave `flags`: the placeholder row is never marked. */
export function markedWith(rec: ResultRecord, flags: number): keyof MarkedKinds | null {
  return rec.id === 0 ? null : markedIn(flags);
}

/** The kind a record counts under while marked, or null when it is not
 *  marked; `tags` may be the record's tags before a change (its kind is
 *  always that of its tags now). */
export function markedAs(rec: ResultRecord, tags: readonly string[] | undefined = rec.algorithm): keyof MarkedKinds | null {
  if (tags === rec.algorithm) return markedWith(rec, markFlags(tags));
  if (rec.id === 0) return null;
  const kind = kindIn(markFlags(rec.algorithm));
  return markFlags(tags) & MARKER_FLAG[kind] ? null : kind;
}

/** Adds the marked ones of some records (the placeholder row is never counted). */
export function countMarked(rows: Iterable<ResultRecord>, into: MarkedKinds = noMarkedKinds()): MarkedKinds {
  for (const r of rows) {
    const kind = markedWith(r, markFlags(r.algorithm));
    if (kind) into[kind]++;
  }
  return into;
}
