// propose_keep_order: the user sees the current and the suggested Keep Order
// in a dialog and decides; only Save stores the rules.
import { get } from 'svelte/store';
import type { PreservationLogic } from '../../types';
import { currentPreferences, setRules } from '../../preferences';
import { rankedWithStore } from '../../results/stores';
import { updateResults } from '../../selection';
import { askButtons } from '../../dialogs';
import { dismissMessage } from '../../bridge';
import { currentSource, databaseStore } from '../../database';
import type { Payload } from '../rows';
console.log('Loading module: proposeKeepOrder.ts');

const OPERATOR_WORDS: Record<string, string> = {
  Largest: 'largest',
  Smallest: 'smallest',
  Contains: 'contains',
  DoesNotContain: "doesn't contain",
  Is: 'is',
  IsNot: "isn't",
  IsEmpty: 'is empty',
  IsNotEmpty: "isn't empty",
};
const NO_VARIABLE = new Set(['Largest', 'Smallest', 'IsEmpty', 'IsNotEmpty']);

export function ruleText(r: PreservationLogic): string {
  const op = String(r.operator);
  const word = OPERATOR_WORDS[op] ?? op;
  return NO_VARIABLE.has(op) ? `${r.column} ${word}` : `${r.column} ${word} “${r.variable ?? ''}”`;
}

function numbered(rules: PreservationLogic[]): string {
  return rules.length ? rules.map((r, i) => `  ${i + 1}. ${ruleText(r)}`).join('\n') : '  (none)';
}

export interface ProposalSummary {
  groups: number;
  keeper_changes_vs_current: number;
  ties: number;
}

export function proposalMessage(
  current: PreservationLogic[],
  suggested: PreservationLogic[],
  reason: string,
  summary: ProposalSummary | null,
  locale?: string,
): string {
  const sections: string[] = ['Your AI assistant suggests a new Keep Order.'];
  const kept = new Set(suggested.map(ruleText));
  const removed = current.map(ruleText).filter((t) => !kept.has(t));
  if (removed.length) {
    const head = removed.length === 1 ? '⚠️ Removes this rule of yours:' : `⚠️ Removes these ${removed.length} rules of yours:`;
    sections.push([head, ...removed.map((t) => `  • ${t}`)].join('\n'));
  }
  if (reason) sections.push(reason);
  sections.push(`Now:\n${numbered(current)}`);
  sections.push(`Suggested:\n${numbered(suggested)}`);
  if (summary) {
    const n = (v: number) => Number(v ?? 0).toLocaleString(locale);
    sections.push(
      `On your last search (${n(summary.groups)} groups): ${n(summary.keeper_changes_vs_current)} would keep a different file, ${n(summary.ties)} are ties no rule decides.`,
    );
  }
  return sections.join('\n\n');
}

function readRules(v: unknown): PreservationLogic[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((r) => r && typeof r === 'object')
    .map((r) => ({ column: String(r.column ?? ''), operator: r.operator, variable: String(r.variable ?? '') }) as PreservationLogic);
}

function readSummary(v: unknown): ProposalSummary | null {
  if (!v || typeof v !== 'object') return null;
  const s = v as Record<string, unknown>;
  return { groups: Number(s.groups ?? 0), keeper_changes_vs_current: Number(s.keeper_changes_vs_current ?? 0), ties: Number(s.ties ?? 0) };
}

/** The box's name for the shell, which closes it when its source goes. */
export const PROPOSAL_TAG = 'keep-order-proposal';

/** What the search results come from now ('' while nothing is open). */
function sourceKey(): string {
  return JSON.stringify(currentSource());
}

export async function proposeKeepOrderRequest(p: Payload): Promise<string> {
  const suggested = readRules(p.rules);
  const current = currentPreferences().preservation_order ?? [];
  const text = proposalMessage(current, suggested, typeof p.reason === 'string' ? p.reason : '', readSummary(p.summary));
  const ranked = get(rankedWithStore) !== null;
  const buttons = ranked ? ['Save & Update Results', 'Save'] : ['Save'];
  // The proposal was checked against this catalogue and its last search:
  // once another one is open its figures are wrong, and updating would
  // rerank the other catalogue's results. The box closes then, and an
  // answer given meanwhile is not applied.
  const madeFor = sourceKey();
  let gone = false;
  const stop = databaseStore.subscribe(() => {
    if (gone || sourceKey() === madeFor) return;
    gone = true;
    dismissMessage(PROPOSAL_TAG).catch((e) => console.error('Could not close the Keep Order proposal:', e));
  });
  let choice: string | null;
  try {
    choice = await askButtons(text, { title: 'New Keep Order', kind: 'info', buttons, cancel: 'Cancel', safe: true, tag: PROPOSAL_TAG });
  } finally {
    stop();
  }
  if (gone || sourceKey() !== madeFor) {
    throw new Error(
      'Another catalogue was opened before the user answered, so the proposal was closed and nothing was saved. Propose it again for the catalogue open now.',
    );
  }
  if (!choice) return 'declined';
  await setRules(suggested);
  if (choice === 'Save & Update Results') {
    const done = await updateResults();
    return done === 'done' ? 'saved_and_updated' : 'saved';
  }
  return 'saved';
}
