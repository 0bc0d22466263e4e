// Applies the colour variables and the text size, derives readable text
// colours for coloured surfaces and moves users off an old default palette.
import type { ColorMap } from './types';
import { builtInColors, colorKeys, defaultColors } from './schemeData';
import { broadcast } from './broadcast';
import { readFlag, writeFlag } from './storage';
import { listen } from './bridge';
import { currentPreferences, preferencesStore } from './preferences';
import { applyFontSize } from './fontSize';

console.log('Loading module: colors.ts');

export { colorKeys, colorLabels } from './schemeData';

/** "primaryBg" → "--primary-bg". */
export function cssVariableFor(key: string): string {
  return `--${key.replace(/([A-Z])/g, '-$1').toLowerCase()}`;
}

function root(): HTMLElement | null {
  return typeof document !== 'undefined' ? document.documentElement : null;
}

export function applyColors(map: ColorMap | null | undefined): void {
  if (!map) return;
  console.log('Applying colors:', Object.keys(map));
  const el = root();
  for (const [key, value] of Object.entries(map)) {
    try {
      el?.style.setProperty(cssVariableFor(key), String(value));
    } catch (e) {
      console.error(`Error applying color ${key}:`, e);
    }
  }
}

export function changeColor(key: string, color: string): void {
  try {
    const cssVariable = cssVariableFor(key);
    preferencesStore.update((p) => ({ ...p, colors: { ...(p.colors ?? {}), [key]: color } }));
    root()?.style.setProperty(cssVariable, color);
    if (key === 'textColor' && typeof document !== 'undefined') {
      document.body?.style.setProperty('color', `var(${cssVariable})`);
      const sel = '.color-label, p, h1, h2, h3, h4, h5, h6, span, label, button';
      document.querySelectorAll<HTMLElement>(sel).forEach((n) => n.style.removeProperty('color'));
    }
    broadcast('color-updated', { colorKey: key, cssVariable, newColor: color }).catch(() => {});
    console.log(`Updated ${key} (${cssVariable}) to ${color}`);
  } catch (e) {
    console.error(`Error changing color ${key}:`, e);
  }
}

export function resetColors(): void {
  const colors = defaultColors();
  preferencesStore.update((p) => ({ ...p, colors }));
  applyColors(colors);
  for (const key of colorKeys) {
    broadcast('color-updated', { colorKey: key, cssVariable: cssVariableFor(key), newColor: colors[key] }).catch(
      () => {},
    );
  }
  console.log('Reset colors to defaults');
}

const EARLIER_DEFAULT: ColorMap = { primaryBg: '#171A1F', secondaryBg: '#292E36', topbarColor: '#101317' };

function sameColors(stored: ColorMap, reference: ColorMap): boolean {
  return Object.entries(reference).every(
    ([k, v]) => typeof stored[k] === 'string' && stored[k].toLowerCase() === v.toLowerCase(),
  );
}

/** The one-time move off an old default palette; the new map, or nothing. */
export function migrateToNewDefaultColors(stored: ColorMap | null | undefined): ColorMap | undefined {
  if (readFlag('v2DefaultColorsApplied2') !== null) return undefined;
  if (!writeFlag('v2DefaultColorsApplied2', '1')) return undefined;
  if (!stored || typeof stored !== 'object') return undefined;
  if (sameColors(stored, builtInColors('Classic (v1)')) || sameColors(stored, EARLIER_DEFAULT)) {
    return defaultColors();
  }
  return undefined;
}

// ---------------------------------------------------------------------------
// Derived colours

export type Rgb = [number, number, number];

export function parseNormalizedColor(style: string): Rgb {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})/i.exec(style.trim());
  if (hex) return [parseInt(hex[1], 16), parseInt(hex[2], 16), parseInt(hex[3], 16)];
  const nums = style.match(/-?\d+(\.\d+)?/g) ?? [];
  return [Number(nums[0] ?? 0), Number(nums[1] ?? 0), Number(nums[2] ?? 0)];
}

export function relativeLuminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrast(a: number, b: number): number {
  const [hi, lo] = a >= b ? [a, b] : [b, a];
  return (hi + 0.05) / (lo + 0.05);
}

export interface DerivedColors {
  '--topbar-text': string;
  '--on-accent': string;
  '--on-warning': string;
  '--topbar-accent': string;
}

/** Readable text colours for the coloured surfaces, from five parsed colours. */
export function deriveColors(c: { topbar: Rgb; accent: Rgb; warning: Rgb; text: Rgb; primary: Rgb }): DerivedColors {
  const L = {
    topbar: relativeLuminance(c.topbar),
    accent: relativeLuminance(c.accent),
    warning: relativeLuminance(c.warning),
    text: relativeLuminance(c.text),
    primary: relativeLuminance(c.primary),
  };
  const readable = (surface: number) =>
    contrast(surface, L.text) >= contrast(surface, L.primary) ? 'var(--text-color)' : 'var(--primary-bg)';
  return {
    '--topbar-text': readable(L.topbar),
    '--on-accent': readable(L.accent),
    '--on-warning': readable(L.warning),
    '--topbar-accent': contrast(L.topbar, L.accent) >= 2.5 ? 'var(--accent-color)' : 'var(--topbar-text)',
  };
}

function canvasParser(): (color: string) => Rgb {
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = typeof document !== 'undefined' ? document.createElement('canvas').getContext('2d') : null;
  } catch {
    ctx = null;
  }
  return (color: string) => {
    if (!ctx) return [0, 0, 0];
    ctx.fillStyle = '#000';
    ctx.fillStyle = color;
    return parseNormalizedColor(String(ctx.fillStyle));
  };
}

export function watchDerivedColors(): () => void {
  const el = root();
  if (!el || typeof getComputedStyle === 'undefined') return () => {};
  const parse = canvasParser();
  let last = '';
  const run = () => {
    const cs = getComputedStyle(el);
    const names = ['--topbar-color', '--accent-color', '--warning-color', '--text-color', '--primary-bg'];
    const values = names.map((n) => cs.getPropertyValue(n).trim());
    const key = values.join('|');
    if (key === last) return;
    last = key;
    const [topbar, accent, warning, text, primary] = values.map(parse);
    const derived = deriveColors({ topbar, accent, warning, text, primary });
    for (const [name, value] of Object.entries(derived)) el.style.setProperty(name, value);
  };
  run();
  if (typeof MutationObserver === 'undefined') return () => {};
  const obs = new MutationObserver(run);
  obs.observe(el, { attributes: true, attributeFilter: ['style', 'class'] });
  return () => obs.disconnect();
}

/** The stored colours and text size applied at page start. */
export function applyStoredAppearance(): void {
  const p = currentPreferences();
  applyColors(p.colors);
  applyFontSize(p.fontSize);
}

/**
 * Follows the appearance broadcasts of the other window (and this one): text
 * size, single colours and loaded schemes. The main window also keeps the
 * colours in its preferences. Returns a function that stops following.
 */
export async function followAppearanceEvents(storeColors: boolean): Promise<() => void> {
  const offs = await Promise.all([
    listen<{ fontSize: number }>('font-size-updated', (p) => {
      const n = Number(p?.fontSize);
      if (!Number.isFinite(n)) return;
      const el = root();
      el?.style.setProperty('--font-size', `${n}px`);
      const rel: [string, number][] = [['xs', -4], ['sm', -3], ['md', -2], ['lg', 2], ['xl', 8]];
      for (const [k, d] of rel) el?.style.setProperty(`--font-size-${k}`, `${n + d}px`);
    }),
    listen<{ colorKey: string; cssVariable: string; newColor: string }>('color-updated', (p) => {
      if (!p?.cssVariable) return;
      root()?.style.setProperty(p.cssVariable, p.newColor);
      if (storeColors && p.colorKey) {
        preferencesStore.update((pref) => ({ ...pref, colors: { ...(pref.colors ?? {}), [p.colorKey]: p.newColor } }));
      }
    }),
    listen<{ name: string; colors: ColorMap }>('color-scheme-loaded', (p) => {
      if (!p?.colors) return;
      applyColors(p.colors);
      if (storeColors) preferencesStore.update((pref) => ({ ...pref, colors: { ...p.colors } }));
    }),
    listen<{ name: string }>('color-scheme-saved', (p) => console.log('Color scheme saved:', p?.name)),
    listen<{ name: string }>('color-scheme-deleted', (p) => console.log('Color scheme deleted:', p?.name)),
    listen('color-schemes-reset', () => console.log('Color schemes reset')),
  ]);
  return () => offs.forEach((off) => off());
}
