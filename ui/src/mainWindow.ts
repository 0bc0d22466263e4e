// The main window's page, mounted over the document's loading screen.
import { mount } from 'svelte';
import { reportFirstPaint } from './lib/shell/firstPaint';
import { startPage } from './lib/shell/start';
import MainPage from './pages/MainPage.svelte';

export async function startMainWindowPage(): Promise<void> {
  await startPage();
  mount(MainPage, { target: document.getElementById('app')! });
  // The page's own loading screen now stands where the document's did.
  document.getElementById('boot-screen')?.remove();
  reportFirstPaint();
}
