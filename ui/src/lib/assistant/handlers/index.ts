// The main window's answers to the assistant's requests, one module a kind.
import type { Payload } from '../rows';
import { alwaysSafeRequest } from './alwaysSafe';
import { getResultsRequest, getResultsWindowRequest } from './getResults';
import { offerLegacyCleanupRequest } from './legacyCleanup';
import { metadataFindRequest, metadataPrepareReplaceRequest } from './metadata';
import { openDatabaseRequest } from './openDatabase';
import { openProcessWindowRequest } from './openProcessWindow';
import { proposeKeepOrderRequest } from './proposeKeepOrder';
import { quitAppRequest } from './quitApp';
import { recentDatabasesRequest } from './recentDatabases';
import { resultsSummaryRequest } from './resultsSummary';
import { runSearchRequest } from './runSearch';
import { searchProgressRequest } from './searchProgress';
import { setCheckedRequest } from './setChecked';
import { setMatchCriteriaRequest } from './setMatchCriteria';
import { settingsRequest } from './settings';
import { listShortcutsRequest, setShortcutsRequest } from './shortcuts';
import { getThemeRequest, setThemeRequest } from './theme';
import { updateResultsRequest } from './updateResults';
console.log('Loading module: index.ts');

/** Answers one request from its payload; a throw becomes the request's error. */
export type RequestHandler = (payload: Payload) => unknown | Promise<unknown>;

export const requestHandlers: Record<string, RequestHandler> = {
  settings: settingsRequest,
  results_summary: resultsSummaryRequest,
  propose_keep_order: proposeKeepOrderRequest,
  recent_databases: recentDatabasesRequest,
  open_database: openDatabaseRequest,
  run_search: runSearchRequest,
  search_progress: searchProgressRequest,
  update_results: updateResultsRequest,
  get_results: getResultsRequest,
  // Not an assistant tool: the back end's read of many rows at once for get_results.
  get_results_window: getResultsWindowRequest,
  set_checked: setCheckedRequest,
  always_safe: alwaysSafeRequest,
  set_match_criteria: setMatchCriteriaRequest,
  metadata_find: metadataFindRequest,
  metadata_prepare_replace: metadataPrepareReplaceRequest,
  open_process_window: openProcessWindowRequest,
  offer_1x_cleanup: offerLegacyCleanupRequest,
  get_theme: getThemeRequest,
  set_theme: setThemeRequest,
  list_shortcuts: listShortcutsRequest,
  set_shortcuts: setShortcutsRequest,
  quit_app: quitAppRequest,
};
