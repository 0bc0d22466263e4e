// Which records are marked for processing, and how many of each kind: a
// record is marked while it lacks the marker tag of its kind ("Keep" for a
// removal, "NoConvert", "NoTrim" or "NoDownsample" for a conversion).
import type { ResultRecord } from '../types';
console.log('Loading module: marks.ts');

export function markerOf(rec: ResultRecord): string {
  const a = rec.algorithm ?? [];
  if (a.includes('DualMono')) return 'NoConvert';
  if (a.includes('TrimSilence')) return 'NoTrim';
  if (a.includes('Downsample')) return 'NoDownsample';
  return 'Keep';
}

export function isMarked(rec: ResultRecord): boolean {
  return !(rec.algorithm ?? []).includes(markerOf(rec));
}

/** Marked records by what processing does to them. */
export interface MarkedKinds {
  remove: number;
  dual: number;
  trim: number;
  down: number;
}

export const noMarkedKinds = (): MarkedKinds => ({ remove: 0, dual: 0, trim: 0, down: 0 });

/** The kind a record's mark counts under. */
export function markedKind(rec: ResultRecord): keyof MarkedKinds {
  const a = rec.algorithm ?? [];
  if (a.includes('DualMono')) return 'dual';
  if (a.includes('TrimSilence')) return 'trim';
  if (a.includes('Downsample')) return 'down';
  return 'remove';
}

const MARKER: Record<keyof MarkedKinds, string> = { remove: 'Keep', dual: 'NoConvert', trim: 'NoTrim', down: 'NoDownsample' };

/** The kind a record counts under while marked, or null when it is not marked. */
export function markedAs(rec: ResultRecord, tags: readonly string[] | undefined = rec.algorithm): keyof MarkedKinds | null {
  if (rec.id === 0) return null;
  const kind = markedKind(rec);
  return (tags ?? []).includes(MARKER[kind]) ? null : kind;
}

/** Adds the marked ones of some records (the placeholder row is never counted). */
export function countMarked(rows: Iterable<ResultRecord>, into: MarkedKinds = noMarkedKinds()): MarkedKinds {
  for (const r of rows) if (r.id !== 0 && isMarked(r)) into[markedKind(r)]++;
  return into;
}
