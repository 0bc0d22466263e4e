// "results_summary": the results on screen in numbers.
import { resultsSummary } from '../rows';

export function resultsSummaryRequest(): Record<string, unknown> {
  return resultsSummary();
}
