// "results_summary": the results on screen in numbers.
import { resultsSummary } from '../rows';
console.log('Loading module: resultsSummary.ts');

export function resultsSummaryRequest(): Record<string, unknown> {
  return resultsSummary();
}
