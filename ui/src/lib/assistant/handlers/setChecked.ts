// set_checked: marks or unmarks the rows that pass the row filter; never the
// rows of a group that is no duplicate group, and never every copy of a group.
import { get } from 'svelte/store';
import type { ResultRecord } from '../../types';
import { resultsStore } from '../../results/stores';
import { isMarked, setMarkedWhere } from '../../selection';
import { isDuplicateGroup, readRowFilter, requireOwnResults, rowMatcher, type Payload } from '../rows';
console.log('Loading module: setChecked.ts');

const NOTE =
  'Only rows in a duplicate group or with a reason can be marked, and each group keeps at least one copy. If the user really wants one of these marked, they can tick it in Orvane.';

const isDualMono = (r: ResultRecord) => (r.algorithm ?? []).includes('DualMono');

function markedCount(): number {
  let n = 0;
  for (const g of get(resultsStore)) for (const r of g) if (r.id !== 0 && isMarked(r)) n++;
  return n;
}

export function setCheckedRequest(p: Payload): Record<string, unknown> {
  const groups = get(resultsStore);
  if (!groups.some((g) => g.some((r) => r.id !== 0))) throw new Error('No results on screen');
  requireOwnResults();
  const f = readRowFilter(p);
  delete f.marked;
  if (f.recids === undefined && f.reason === undefined && f.drive === undefined && f.path_contains === undefined && !f.selected)
    throw new Error('Say which rows: recids, reason, drive, path_contains or selected');
  const matches = rowMatcher(f);
  if (p.checked !== true) {
    const changed = setMarkedWhere((r) => r.id !== 0 && matches(r) && isMarked(r), false);
    return { changed, marked_for_processing: markedCount() };
  }
  const toMark = new Set<ResultRecord>();
  let notDuplicates = 0;
  let lastCopyKept = 0;
  for (const g of groups) {
    const candidates = g.filter((r) => r.id !== 0 && matches(r) && !isMarked(r));
    if (!candidates.length) continue;
    if (!isDuplicateGroup(g)) {
      notDuplicates += candidates.length;
      continue;
    }
    for (const r of candidates) if (isDualMono(r)) toMark.add(r);
    const others = candidates.filter((r) => !isDualMono(r));
    // Would the group keep an unmarked row that is not dual mono?
    const leftUnmarked = g.filter((r) => r.id !== 0 && !isDualMono(r) && !isMarked(r) && !others.includes(r));
    others.forEach((r, i) => {
      if (i === 0 && leftUnmarked.length === 0) return;
      toMark.add(r);
    });
    if (others.length && leftUnmarked.length === 0) lastCopyKept++;
  }
  const changed = setMarkedWhere((r) => toMark.has(r), true);
  const answer: Record<string, unknown> = { changed, marked_for_processing: markedCount() };
  if (notDuplicates || lastCopyKept) {
    const held: Record<string, number> = {};
    if (notDuplicates) held.not_duplicates = notDuplicates;
    if (lastCopyKept) held.last_copy_kept_in_groups = lastCopyKept;
    answer.not_marked = held;
    answer.note = NOTE;
  }
  return answer;
}
