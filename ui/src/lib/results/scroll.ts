// The kept scroll position of the results table.
console.log('Loading module: scroll.ts');

let keptScroll = 0;

export function saveScrollPosition(el: { scrollTop: number }): void {
  keptScroll = el.scrollTop;
}

/** Restores a saved position once, `delay` ms later (after processing changed the rows). */
export function restoreSavedScroll(el: { scrollTop: number }, delay = 300): void {
  const target = keptScroll;
  if (!(target > 0)) return;
  keptScroll = 0;
  setTimeout(() => restoreScrollPosition(el, target), delay);
}

export function restoreScrollPosition(el: { scrollTop: number }, offset?: number): void {
  const target = offset ?? keptScroll;
  if (!(target > 0)) return;
  const raf = globalThis.requestAnimationFrame ?? ((f: FrameRequestCallback) => setTimeout(() => f(0), 0));
  raf(() => {
    el.scrollTop = target;
  });
}
