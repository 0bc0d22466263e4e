import { mount } from 'svelte';
import './app.css';
import { startPage } from './lib/shell/start';
import PreferencesPage from './pages/PreferencesPage.svelte';

await startPage();
mount(PreferencesPage, { target: document.getElementById('app')! });
