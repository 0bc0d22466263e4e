// Start-up shared by both pages: make sure a bridge exists (the development
// substitute only in a development server, or in the page build made for the
// browser tests, over plain HTTP), then forward the console to the back end's
// log. The shared functions come in here through `utils`, so every page has
// them from its start.
import { hasBridge } from '../bridge';
import { installConsoleForwarding } from '../utils';
console.log('Loading module: start.ts');

export async function startPage(): Promise<void> {
  if ((import.meta.env.DEV || import.meta.env.MODE === 'devbridge') && !hasBridge() && location.protocol === 'http:') {
    const { installDevBridge } = await import('./devBridge');
    installDevBridge();
  }
  if (hasBridge()) installConsoleForwarding();
}
