// The font size of every window: the size the user picked and the smaller and
// larger sizes derived from it, as CSS variables on the root element.
import { broadcast } from './broadcast';
console.log('Loading module: fontSize.ts');

function root(): HTMLElement | null {
  return typeof document !== 'undefined' ? document.documentElement : null;
}

export function applyFontSize(size: number | null | undefined): void {
  if (size === null || size === undefined || (size as unknown) === '') return;
  console.log('Applying font size:', size);
  const el = root();
  const n = Number(size);
  const set = (name: string, v: number) => el?.style.setProperty(name, `${v}px`);
  set('--font-size', n);
  set('--font-size-xs', n - 4);
  set('--font-size-sm', n - 3);
  set('--font-size-md', n - 2);
  set('--font-size-lg', n + 2);
  set('--font-size-xl', n + 8);
  broadcast('font-size-updated', { fontSize: n }).catch(() => {});
}
