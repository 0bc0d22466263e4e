import { mount } from 'svelte';
import './app.css';
import { reportFirstPaint } from './lib/shell/firstPaint';
import { startPage } from './lib/shell/start';
import MainPage from './pages/MainPage.svelte';

await startPage();
mount(MainPage, { target: document.getElementById('app')! });
reportFirstPaint();
