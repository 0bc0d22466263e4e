// update_results: reranks the results on screen with the current Keep Order,
// keeping the rows checked by hand unless told to replace them.
import { updateResults, userChoiceCount } from '../../selection';
import { requireOwnResults, resultsSummary, type Payload } from '../rows';
console.log('Loading module: updateResults.ts');

export async function updateResultsRequest(p: Payload): Promise<Record<string, unknown>> {
  requireOwnResults();
  const byHand = userChoiceCount();
  const before = resultsSummary();
  const replace = p.manual_checks === 'replace';
  await updateResults({ keepMyChoices: !replace });
  const answer: Record<string, unknown> = {
    updated: true,
    marked_before: before.marked_for_processing ?? 0,
    ...resultsSummary(),
  };
  if (byHand > 0) {
    answer.checked_by_hand = byHand;
    answer.hand_checks = replace ? 'replaced by the Keep Order' : 'kept';
  }
  return answer;
}
