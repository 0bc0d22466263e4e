// Whether the main window's menu bar is built, its last error, and how to
// stop following the stores it shows.
import { writable } from 'svelte/store';
console.log('Loading module: menuState.ts');

export const menuState = writable<{ isReady: boolean; error: string | null; unsubscribe: (() => void) | null }>({
  isReady: false,
  error: null,
  unsubscribe: null,
});
