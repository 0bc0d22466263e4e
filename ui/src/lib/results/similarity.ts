// The similarity of a record to its group's keeper.
import type { ResultGroup } from '../types';
import { has } from './keeper';
console.log('Loading module: similarity.ts');

export function similarityToKeeper(group: ResultGroup): Map<number, { pct: number; through: boolean }> {
  const out = new Map<number, { pct: number; through: boolean }>();
  const k = group.find((r) => has(r, 'Keep'));
  if (!k || !k.matches) return out;
  const km = k.matches;
  const kid = String(k.id);
  for (const r of group) {
    if (r === k || !r.matches) continue;
    const direct = r.matches[kid];
    if (direct !== undefined) {
      out.set(r.id, { pct: direct, through: false });
      continue;
    }
    let best = -Infinity;
    for (const [id, pct] of Object.entries(r.matches)) {
      const other = km[id];
      if (other !== undefined) best = Math.max(best, Math.min(pct, other));
    }
    if (best > -Infinity) out.set(r.id, { pct: best, through: true });
  }
  return out;
}
