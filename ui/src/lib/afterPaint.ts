// Work that waits until the page has drawn what it was just given.
console.log('Loading module: afterPaint.ts');

/** Runs `work` once the page has drawn: after its next frame, or after 50 ms when frames come seldom. */
export function afterPaint(work: () => void): void {
  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    setTimeout(work, 0);
  };
  globalThis.requestAnimationFrame?.(start);
  setTimeout(start, 50);
}

/** Settles once the page has drawn, as `afterPaint`. */
export const painted = (): Promise<void> => new Promise((resolve) => afterPaint(resolve));
