// Window-wide flags that several modules read: search running, cancelling,
// which popup shows, whether the search sheet is open, and what the shown
// results are for.
import { writable } from 'svelte/store';
import { sessionStore } from './storage';
console.log('Loading module: windowState.ts');

/** A search or another long operation is running. */
export const showStatus = writable(false);
/** A cancel was requested; reset whenever `showStatus` falls. */
export const cancelling = writable(false);
showStatus.subscribe((on) => {
  if (!on) cancelling.set(false);
});

export const searchWindowOpen = writable(false);
export const showPopup = writable(false);
export const Popup = writable<'search' | 'connect-ai' | 'remove'>('search');

/** The shown results are for removal (false: for a metadata replace). */
export const isRemove = sessionStore<boolean>('isRemove', true);
/** The shown results come from a folder search. */
export const isFilesOnly = sessionStore<boolean>('isFilesOnly', false);

/** The waveform view is on screen (it then handles Space itself). */
export const waveformViewShown = writable(false);
