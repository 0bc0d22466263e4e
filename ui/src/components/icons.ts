// Line icons on a 24 × 24 grid, drawn with the current text colour: each is a
// list of SVG path data strings (circles written as arcs).

/** A cog of `teeth` teeth between radii `inner` and `outer`, centred on (12, 12). */
function cog(teeth: number, inner: number, outer: number): string {
  const pts: string[] = [];
  const step = (2 * Math.PI) / teeth;
  for (let t = 0; t < teeth; t++) {
    const a = t * step;
    const at = (ang: number, r: number) => `${(12 + r * Math.cos(ang)).toFixed(2)} ${(12 + r * Math.sin(ang)).toFixed(2)}`;
    pts.push(at(a - step * 0.32, inner), at(a - step * 0.18, outer), at(a + step * 0.18, outer), at(a + step * 0.32, inner));
  }
  return `M${pts.join('L')}Z`;
}

const circle = (cx: number, cy: number, r: number) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;

export const icons: Record<string, string[]> = {
  database: ['M4 6c0-1.7 3.6-3 8-3s8 1.3 8 3-3.6 3-8 3-8-1.3-8-3z', 'M4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6', 'M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3'],
  folder: ['M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'],
  folders: ['M7 6a2 2 0 0 1 2-2h3l2 2h5a2 2 0 0 1 2 2v6a2 2 0 0 1-2 2H9a2 2 0 0 1-2-2z', 'M3 10v8a2 2 0 0 0 2 2h11'],
  gear: [cog(8, 7, 9.5), circle(12, 12, 3)],
  search: [circle(11, 11, 6.5), 'M20.5 20.5l-4.8-4.8'],
  x: ['M6 6l12 12M18 6L6 18'],
  chevronDown: ['M6 9l6 6 6-6'],
  check: ['M5 12.5l4.5 4.5L19 7.5'],
  copy: ['M9 9h10a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H9a1 1 0 0 1-1-1V10a1 1 0 0 1 1-1z', 'M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1'],
  'audio-waveform': ['M2 12h2l2-6 3 13 3-16 3 15 2-8 1.5 2H22'],
  eraser: ['M7 21h13', 'M4.5 15.5l9.8-9.8a2 2 0 0 1 2.8 0l2.2 2.2a2 2 0 0 1 0 2.8L11 19H8l-3.5-3.5z', 'M9.5 10.5l6 6'],
  sparkle: ['M12 3l1.9 5.3L19 10l-5.1 1.7L12 17l-1.9-5.3L5 10l5.1-1.7z', 'M19 16l.7 1.8 1.8.7-1.8.7L19 21l-.7-1.8-1.8-.7 1.8-.7z'],
  'pen-line': ['M12 20h9', 'M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z'],
  'arrow-left-right-circles': ['M8 7h11l-3-3M16 17H5l3 3', circle(5, 7, 2), circle(19, 17, 2)],
  speaker: ['M4 9h4l5-4v14l-5-4H4z', 'M16.5 8.5a5 5 0 0 1 0 7M19 6a8.5 8.5 0 0 1 0 12'],
  play: ['M7 4.5v15l12-7.5z'],
  stop: ['M6 6h12v12H6z'],
  waveformToggle: ['M3 12h1.5M6 8v8M9 5v14M12 9v6M15 6v12M18 10v4M21 12h-1'],
  filter: ['M3 5h18l-7 8.5V19l-4 2v-7.5z'],
  selection: ['M4 5h2M4 12h2M4 19h2', 'M9 5h11M9 12h11M9 19h11'],
  refresh: ['M20 11a8 8 0 0 0-14.6-4.5L3 9', 'M3 4v5h5', 'M4 13a8 8 0 0 0 14.6 4.5L21 15', 'M21 20v-5h-5'],
  keep: ['M12 3l7 3v5c0 4.5-3 8.3-7 10-4-1.7-7-5.5-7-10V6z', 'M8.5 12l2.5 2.5 4.5-5'],
  trash: ['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13', 'M10 11v6M14 11v6'],
  'file-x': ['M14 3H6a1 1 0 0 0-1 1v16a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8z', 'M14 3v5h5', 'M9.5 12.5l5 5M14.5 12.5l-5 5'],
  'drive-off': ['M3 14h18v5a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z', 'M3 14l3-8h12l3 8', 'M7 17h.01', 'M2 2l20 20'],
  'plug-off': ['M9 2v5M15 2v5', 'M6 7h12v4a6 6 0 0 1-6 6 6 6 0 0 1-6-6z', 'M12 17v5', 'M3 3l18 18'],
  suffix: ['M4 17V7h5a3 3 0 0 1 0 6H4', 'M14 17h6', 'M17 14v6'],
  scissors: [circle(6, 6, 3), circle(6, 18, 3), 'M8.2 8.2L20 20M8.2 15.8L20 4'],
  tag: ['M3 12V4a1 1 0 0 1 1-1h8l9 9-9 9z', 'M7.5 7.5h.01'],
  short: [circle(12, 13, 8), 'M12 9v4l2 2', 'M9 2h6'],
  long: ['M6 2h12M6 22h12', 'M7 2v4l5 6-5 6v4M17 2v4l-5 6 5 6v4'],
  mute: ['M4 9h4l5-4v14l-5-4H4z', 'M17 9l5 6M22 9l-5 6'],
  trim: ['M3 12h3M18 12h3', 'M7 7v10M17 7v10', 'M10 10v4M12 8v8M14 10v4'],
  downsample: ['M3 5l3 4 3-4 3 4 3-4 3 4 3-4', 'M12 12v9', 'M8 17l4 4 4-4'],
  'audio-lines': ['M4 10v4M8 6v12M12 3v18M16 8v8M20 10v4'],
  subset: ['M3 12h18', 'M8 7v10M16 7v10', 'M3 9v6M21 9v6'],
  hash: ['M4 9h16M4 15h16M10 3L8 21M16 3l-2 18'],
  'dual-mono': [circle(9, 12, 5), circle(15, 12, 5)],
  replace: ['M4 7h12l-3-3', 'M20 17H8l3 3', 'M4 11v-4M20 13v4'],
  help: [circle(12, 12, 9), 'M9.5 9a2.5 2.5 0 0 1 5 .5c0 1.7-2.5 2-2.5 3.5', 'M12 17h.01'],
  ellipsis: ['M5 12h.01M12 12h.01M19 12h.01'],
  info: [circle(12, 12, 9), 'M12 11v5', 'M12 8h.01'],
  warning: ['M12 3l10 18H2z', 'M12 10v4', 'M12 17.5h.01'],
};

/** The icon of each reason tag in the Why column, with its tooltip. */
export const reasonIcons: Record<string, { icon: string; tip: string; tone?: 'success' | 'error' }> = {
  Keep: { icon: 'keep', tip: 'Keep', tone: 'success' },
  Basic: { icon: 'copy', tip: 'Duplicate Match' },
  InvalidPath: { icon: 'file-x', tip: 'Invalid Path' },
  OfflineCopy: { icon: 'drive-off', tip: "Duplicate on a drive that isn't connected" },
  OfflineFile: { icon: 'plug-off', tip: "On a drive that isn't connected" },
  Offline: { icon: 'drive-off', tip: "On a drive that isn't connected" },
  SimilarFilename: { icon: 'suffix', tip: 'Duplicate Suffix' },
  Tags: { icon: 'scissors', tip: 'Duplicate contains Tag' },
  FileTags: { icon: 'tag', tip: 'Filename contains tag' },
  Waveforms: { icon: 'audio-waveform', tip: 'Waveform Match' },
  Duration: { icon: 'short', tip: 'Too short' },
  LongDuration: { icon: 'long', tip: 'Too long' },
  Silent: { icon: 'mute', tip: 'Silent' },
  TrimSilence: { icon: 'trim', tip: 'Silence to trim' },
  Downsample: { icon: 'downsample', tip: 'Downsample' },
  Compare: { icon: 'arrow-left-right-circles', tip: 'Compare' },
  SimilarAudio: { icon: 'audio-lines', tip: 'Similar Audio' },
  Subset: { icon: 'subset', tip: 'Audio Contained in Longer File' },
  ExactPCM: { icon: 'hash', tip: 'Exact PCM Hash' },
  DualMono: { icon: 'dual-mono', tip: 'Dual Mono' },
  Replace: { icon: 'replace', tip: 'Replace Metadata' },
  Remove: { icon: 'trash', tip: 'Marked for Removal', tone: 'error' },
};

/** Marker tags of the user's decisions: never shown as reasons. */
const MARKERS = new Set(['Keep', 'NoConvert', 'NoTrim', 'NoDownsample']);

/**
 * The icons of a row: the keep icon while it is not marked, else its reasons.
 * `marked` defaults to what the tags say of a found duplicate; a row marked
 * for a conversion still carries Keep, so the table passes its real state.
 */
export function reasonIconsOf(
  tags: readonly string[] | undefined,
  marked: boolean = !(tags ?? []).includes('Keep'),
): { icon: string; tip: string; tone?: 'success' | 'error' }[] {
  const list = tags ?? [];
  if (!marked) return [reasonIcons.Keep];
  // "Offline" goes with the kind of offline record, which has its own icon.
  const offlineKind = list.includes('OfflineCopy') || list.includes('OfflineFile');
  return list
    .filter((t) => !MARKERS.has(t) && !(t === 'Offline' && offlineKind))
    .map((t) => reasonIcons[t] ?? { icon: 'help', tip: t });
}
