// The handlers of the assistant's requests, one module per kind, by kind.
import { settingsRequest } from './settings';
import { resultsSummaryRequest } from './resultsSummary';

/** Answers one request from its payload; a throw becomes the request's error. */
export type RequestHandler = (payload: Record<string, unknown>) => unknown | Promise<unknown>;

export const requestHandlers: Record<string, RequestHandler> = {
  settings: settingsRequest,
  results_summary: resultsSummaryRequest,
};
