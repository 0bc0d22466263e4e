// The main window's page. The document carries its loading screen; the
// page's modules are fetched while that screen paints, and the page is
// mounted over it only once it has been painted, so the window shows it as
// soon as the document is read.
import './app.css';

const page = import('./mainWindow');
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
await (await page).startMainWindowPage();
