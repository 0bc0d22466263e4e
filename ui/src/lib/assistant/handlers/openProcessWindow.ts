// open_process_window: shows the Process window (or Replace Metadata) with the
// results on screen; only the user's click there processes anything.
import { openProcessWindow } from '../../processRequest';
import { allRows, resultsSummary } from '../rows';
console.log('Loading module: openProcessWindow.ts');

export async function openProcessWindowRequest(): Promise<Record<string, unknown>> {
  if (!allRows().length) throw new Error('No results to process');
  const opened = await openProcessWindow();
  if (!opened) throw new Error("The results on screen belong to another source than the open one: search again first");
  return {
    opened: true,
    marked_for_processing: resultsSummary().marked_for_processing ?? 0,
    note: "Orvane's Process window is open. Only the user's click there processes anything; you can't confirm it.",
  };
}
