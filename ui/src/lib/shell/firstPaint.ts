// Logs when the page first painted content (the loading screen), measured
// from the start of the page's navigation: the start-up timing reads it.
export function reportFirstPaint(): void {
  try {
    const observer = new PerformanceObserver((list) => {
      const paint = list.getEntries().find((e) => e.name === 'first-contentful-paint');
      if (!paint) return;
      observer.disconnect();
      console.info(`First contentful paint ${Math.round(paint.startTime)} ms into the page`);
    });
    observer.observe({ type: 'paint', buffered: true });
  } catch {
    // an engine without paint timing: nothing to report
  }
}
