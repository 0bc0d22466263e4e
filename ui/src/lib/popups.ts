// The views of the main window's popup windows, by the value of `Popup`.
import type { Component } from 'svelte';
console.log('Loading module: popups.ts');

export const popupTitles: Record<string, string> = {
  remove: 'Process Records',
  'connect-ai': 'Connect AI Assistant',
};

/** Filled in by the popup windows' own modules. */
export const popupViews: Record<string, Component> = {};
