// Logs when the page first painted content (the loading screen), measured
// from the start of the page's navigation and on the wall clock: the
// program adds how long after its own start that was.
export function reportFirstPaint(): void {
  try {
    const observer = new PerformanceObserver((list) => {
      const paint = list.getEntries().find((e) => e.name === 'first-contentful-paint');
      if (!paint) return;
      observer.disconnect();
      const at = performance.timeOrigin + paint.startTime;
      console.info(`First contentful paint ${Math.round(paint.startTime)} ms into the page, at ${at.toFixed(1)} ms since the epoch`);
    });
    observer.observe({ type: 'paint', buffered: true });
  } catch {
    // an engine without paint timing: nothing to report
  }
}
