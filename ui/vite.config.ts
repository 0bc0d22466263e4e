import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { resolve } from 'node:path';

// Two pages: the main window ("/") and the Preferences window ("/preferences").
// The build goes to dist/, which the native build compresses into the executable.
export default defineConfig({
  plugins: [svelte()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The shell serves only the files of the build: no inline data URLs for scripts.
    assetsInlineLimit: 0,
    // The shell keeps no cache, so a preloaded script is fetched again when
    // it is imported: the pages fetch each script once, when it is needed.
    modulePreload: false,
    rollupOptions: {
      input: {
        main: resolve(__dirname, 'index.html'),
        preferences: resolve(__dirname, 'preferences.html'),
      },
    },
  },
});
