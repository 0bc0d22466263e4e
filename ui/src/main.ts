// The main window's page. The document carries its loading screen; the
// page's modules are fetched and run only once that screen has been painted,
// so the window shows it as soon as the document is read.
import './app.css';

await new Promise<void>((resolve) => {
  // After the frame that painted the document; a page that is not shown
  // (no frames) goes on after a moment all the same.
  const fallback = setTimeout(resolve, 100);
  requestAnimationFrame(() =>
    setTimeout(() => {
      clearTimeout(fallback);
      resolve();
    }, 0),
  );
});
await import('./mainWindow');
