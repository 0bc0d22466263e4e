// The vocabulary of searching: the checks, search types and modes, the switch
// map sent with `search`, the summary and hint texts, check help texts and the
// reason tags with their filter labels and reason phrases.
import type { CheckEntry, Enabled, MetadataSettings, Preferences, ResultRecord } from './types';
import { isValidDatabaseUrl } from './searchSource';

console.log('Loading module: algorithms.ts');

/**
 * A length limit as the search sheet shows it: the "Longer than" field is in
 * minutes, so its reasons and summary are too ("10 min", "1.5 min"); below a
 * minute, seconds.
 */
export function minutesText(seconds: number): string {
  if (!(seconds >= 60)) return `${seconds} s`;
  return `${Math.round((seconds / 60) * 100) / 100} min`;
}

export const defaultAlgorithms: CheckEntry[] = [
  { id: 'basic', name: 'Duplicate Search', enabled: true },
  { id: 'filename', name: 'Common Duplicate Suffixes', enabled: false },
  { id: 'audiosuite', name: 'Audiosuite Tags', enabled: false },
  { id: 'waveform', name: 'Audio Content Comparison', enabled: false },
  { id: 'dual_mono', name: 'Dual Mono Check', enabled: false },
  { id: 'filetags', name: 'Filename Contains Tag', enabled: false },
  { id: 'invalidpath', name: 'Invalid Files', enabled: false },
  { id: 'duration', name: 'Minimum Duration', enabled: false, min_dur: 0.5 },
  { id: 'longduration', name: 'Maximum Duration', enabled: false, max_dur: 600 },
  { id: 'silent', name: 'Silent Files', enabled: false, silent_db: -60 },
  { id: 'trim', name: 'Trim Silence', enabled: false, trim_pad: 0.5, trim_gaps: false },
  { id: 'downsample', name: 'Downsample', enabled: false, downsample_level: -80 },
  { id: 'dbcompare', name: 'Compare', enabled: false },
];

export const searchTypeChecks: Record<string, string[]> = {
  duplicates: ['basic', 'filename', 'audiosuite'],
  audio: ['waveform'],
  compare: ['dbcompare'],
  cleanup: ['invalidpath', 'duration', 'longduration', 'filetags', 'dual_mono', 'silent', 'trim', 'downsample'],
  metadata: [],
};

export interface SearchType {
  id: string;
  label: string;
  icon: string;
  blurb: string;
  detail: string;
}

export const searchTypes: SearchType[] = [
  {
    id: 'duplicates',
    label: 'Duplicates',
    icon: 'copy',
    blurb: 'Records whose filename and other match criteria are the same',
    detail:
      'Fast. Groups records by filename, duration and the other match criteria, plus suffixed copies (.1, copy 2) and AudioSuite renders.',
  },
  {
    id: 'audio',
    label: 'Similarity',
    icon: 'audio-waveform',
    blurb: 'Files that sound the same',
    detail: 'Reads the audio. Finds identical and processed copies, and clips inside longer files.',
  },
  {
    id: 'cleanup',
    label: 'Cleanup',
    icon: 'eraser',
    blurb: 'Files to clear out on their own',
    detail:
      'Tidies up your database: missing files, files too short or too long, dual mono, dead air, and extra silence.',
  },
  {
    id: 'metadata',
    label: 'Metadata',
    icon: 'pen-line',
    blurb: 'Find and replace text in a metadata field',
    detail:
      'Finds records containing some text in one field, like Description or Category, so you can replace it across all of them.',
  },
  {
    id: 'compare',
    label: 'Compare',
    icon: 'arrow-left-right-circles',
    blurb: 'Records already in another database or folder',
    detail:
      'Marks records that also exist in another Soundminer database or set of folders you choose, or that are missing from it.',
  },
];

export interface SearchTypeCard extends SearchType {
  types: string[];
}

export const searchTypeCards: SearchTypeCard[] = searchTypes
  .filter((t) => t.id !== 'audio')
  .map((t) =>
    t.id === 'duplicates'
      ? {
          ...t,
          types: ['duplicates', 'audio'],
          blurb: 'Copies of the same sound',
          detail:
            'Finds copies of the same sound across your database, keeps the best one by your Keep Order, and clears out the rest.',
        }
      : { ...t, types: [t.id] },
  );

export interface SearchMenuEntry {
  id: string;
  type: string;
  deep?: boolean;
  label: string;
  icon: string;
  blurb: string;
}

const iconOf = (type: string) => searchTypes.find((t) => t.id === type)?.icon ?? '';

export const searchMenuEntries: SearchMenuEntry[] = [
  { id: 'duplicates', type: 'duplicates', label: 'Duplicates', icon: iconOf('duplicates'), blurb: 'Records whose filename and other match criteria are the same' },
  { id: 'audio', type: 'audio', deep: true, label: 'Similarity', icon: iconOf('audio'), blurb: 'Reads the audio: identical, processed and clipped copies' },
  { id: 'cleanup', type: 'cleanup', deep: false, label: 'Cleanup', icon: iconOf('cleanup'), blurb: 'Missing files, too short or long, names with text you choose. Instant.' },
  { id: 'deepclean', type: 'cleanup', deep: true, label: 'Deep Clean', icon: 'sparkle', blurb: 'Reads the audio: dual mono, dead air, silence to trim' },
  { id: 'metadata', type: 'metadata', label: 'Metadata', icon: iconOf('metadata'), blurb: 'Find and replace text in a metadata field' },
  { id: 'compare', type: 'compare', label: 'Compare', icon: iconOf('compare'), blurb: 'Records already in another database or folder' },
];

export interface ModeEntry {
  id: string;
  label: string;
  blurb: string;
}

export const audioModes: ModeEntry[] = [
  { id: 'exact', label: 'Exact', blurb: 'Identical audio, even in another file format or with other metadata' },
  { id: 'similar', label: 'Similar', blurb: 'Processed copies: EQ, compression, limiting' },
  { id: 'subset', label: 'Subset', blurb: 'Clips contained in longer files, plus identical copies' },
];

export const deepModes: ModeEntry[] = [
  { id: 'dual_mono', label: 'Dual Mono', blurb: 'Stereo files with two identical channels, or one silent side' },
  { id: 'dead_air', label: 'Dead Air', blurb: 'Files without usable audio: nothing louder than the level' },
  { id: 'trim', label: 'Trim', blurb: 'Silence at the head and tail (Ends), or also between sounds (Gaps), shortened to the padding' },
  { id: 'downsample', label: 'Downsample', blurb: 'Downsample audio files to the lowest sample rate that still preserves all their audio content' },
];

export const searchSettingsPage: Record<string, { page: string; label: string }> = {
  duplicates: { page: 'preservationOrder', label: 'Keep Order' },
  audio: { page: 'audioData', label: 'Saved Audio Data' },
  compare: { page: 'matchCriteria', label: 'Matching' },
  cleanup: { page: 'safeFolders', label: 'Always Safe' },
  metadata: { page: 'safeFolders', label: 'Always Safe' },
};

const DESCRIPTIONS: Record<string, string> = {
  basic: 'Finds duplicates by comparing Match Criteria set in Preferences.',
  filename: 'Endings added to copies are ignored: Door.1, Door.01, Door.M and "Door copy 2" count as Door',
  audiosuite:
    'Pro Tools AudioSuite tags (-PiSh_, -RVRS_ …) are ignored, so a rendered file counts as its original. Edit the tags in Preferences',
  duration: 'Files shorter than this are marked for removal.',
  longduration: 'Files longer than this are marked for removal.',
  trim: 'Files with more silence at the head or tail than the padding. Processing trims them to the padding, with a short fade at each cut. WAV, AIFF and FLAC.',
  silent:
    'Files whose loudest moment is quieter than this level are marked for removal. At −∞, only files with no signal at all. A single sound surrounded by silence is never marked.',
  waveform: 'Compares audio waveform patterns to find similar sounds.  This may take a while.',
  dbcompare: 'Compares against another database or folders.',
  invalidpath: "Records whose audio file can't be found on disk are marked for removal.",
  filetags: 'Files whose name contains any of this text are marked for removal. Separate entries with commas.',
  dual_mono:
    'Files where all channels contain identical audio will be identified.  User can choose to remove extra channels in results panel.',
};

export function algorithmDescription(id: string): string {
  return DESCRIPTIONS[id] ?? 'No description available';
}

// ---------------------------------------------------------------------------
// The switch map

/** Defaults of the numbers of `Enabled`, used when a stored value is unusable. */
export const enabledNumberDefaults = {
  min_dur: 0,
  max_dur: 600,
  silent_db: -60,
  downsample_level: -80,
  trim_pad: 0.5,
} as const;

/** A stored number the back end can take, else the default. */
function usable(value: unknown, fallback: number, allowed: (n: number) => boolean): number {
  if (typeof value === 'string' ? value.trim() === '' : typeof value !== 'number') return fallback;
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) && allowed(n) ? n : fallback;
}

const nonNegative = (n: number) => n >= 0;
const decibels = (n: number) => n <= 0;

function check(list: CheckEntry[] | undefined, id: string): CheckEntry | undefined {
  return (list ?? []).find((c) => c && c.id === id);
}

/**
 * The switch map from the stored check list: every check's switch and the
 * numbers of their checks. Seconds must be finite and not negative, levels
 * finite and not above 0 dB; anything else takes the default.
 */
export function buildEnabled(checks: CheckEntry[] | undefined): Enabled {
  const e: Record<string, unknown> = {};
  for (const d of defaultAlgorithms) e[d.id] = false;
  for (const c of checks ?? []) if (c && typeof c.id === 'string') e[c.id] = !!c.enabled;
  const d = enabledNumberDefaults;
  e.min_dur = usable(check(checks, 'duration')?.min_dur, d.min_dur, nonNegative);
  e.max_dur = usable(check(checks, 'longduration')?.max_dur, d.max_dur, nonNegative);
  e.silent_db = usable(check(checks, 'silent')?.silent_db, d.silent_db, decibels);
  e.downsample_level = usable(check(checks, 'downsample')?.downsample_level, d.downsample_level, decibels);
  const trim = check(checks, 'trim');
  e.trim_pad = usable(trim?.trim_pad, d.trim_pad, nonNegative);
  e.trim_gaps = !!trim?.trim_gaps;
  const cmp = check(checks, 'dbcompare');
  e.compare_db = cmp?.db && isValidDatabaseUrl(cmp.db) ? String(cmp.db) : '';
  e.compare_folders = Array.isArray(cmp?.folders) ? cmp!.folders!.map(String) : [];
  e.compare_missing = false;
  return e as Enabled;
}

export interface SearchChoice {
  search_type?: string;
  audio_mode?: string;
  compare_mode?: string;
  cleanup_mode?: string;
  deep_mode?: string;
}

/** Shapes the switch map in place for the chosen search type and modes. */
export function applySearchType(
  enabled: Record<string, unknown>,
  checks: CheckEntry[] | undefined,
  searchType: string | undefined,
  audioMode?: string,
  compareMode?: string,
  cleanupMode?: string,
  deepMode?: string,
): void {
  void checks;
  const type = searchType || 'duplicates';
  enabled.compare_missing = compareMode === 'not_in_other';
  const own = new Set(searchTypeChecks[type] ?? []);
  for (const d of defaultAlgorithms) if (!own.has(d.id)) enabled[d.id] = false;
  if (type === 'duplicates') enabled.basic = true;
  if (type === 'audio') {
    const mode = audioMode || 'exact';
    if (!['dual_mono', 'silent', 'trim'].includes(mode)) enabled.waveform = true;
  }
  if (type === 'cleanup') {
    const deep = cleanupMode === 'deep';
    const mode = deepMode || 'dual_mono';
    if (deep) {
      enabled.invalidpath = false;
      enabled.duration = false;
      enabled.longduration = false;
      enabled.filetags = false;
    }
    enabled.dual_mono = deep && mode === 'dual_mono';
    enabled.silent = deep && mode === 'dead_air';
    enabled.trim = deep && mode.startsWith('trim');
    if (enabled.trim && mode !== 'trim') enabled.trim_gaps = mode === 'trim_gaps';
    enabled.downsample = deep && mode === 'downsample';
  }
}

/**
 * Whole numbers the back end reads as unsigned integers: written without a
 * fraction or an exponent, so no larger than the largest safe integer.
 */
function unsignedOr(value: unknown, fallback: number, min = 0): number {
  return Math.floor(usable(value, fallback, (n) => n >= min && n <= Number.MAX_SAFE_INTEGER));
}

export function withAudioMode<T extends Partial<Preferences>>(pref: T): T {
  const mode = pref.audio_mode;
  const out: Record<string, unknown> = { ...pref };
  out.waveform_search_type = mode === 'similar' ? 'Similar' : mode === 'subset' ? 'Subset' : 'Exact';
  out.subset_search = mode === 'subset';
  out.batch_size = unsignedOr(pref.batch_size, 1000, 1);
  out.save_seconds = unsignedOr(pref.save_seconds, 30);
  // A percentage: anything else would find every file alike, or none.
  out.similarity_threshold = usable(pref.similarity_threshold, 80, (n) => n >= 0 && n <= 100);
  return out as T;
}

/** The name tags that "Name contains" looks for: its entries that hold any text. */
export function nameTagsOf(autoselects: readonly string[] | undefined): string[] {
  return (Array.isArray(autoselects) ? autoselects : []).filter((t) => typeof t === 'string' && t.trim() !== '');
}

/** "Name contains" is switched on with nothing to look for: it checks nothing. */
export function nameTagsMissing(pref: Partial<Preferences>): boolean {
  return enabledIn(pref, 'filetags') && nameTagsOf(pref.autoselects).length === 0;
}

/**
 * Whether the type can run with the stored switches. With `autoselects`
 * given, "Name contains" counts as a check only when its field holds text.
 */
export function canStartSearch(
  searchType: string | undefined,
  checks: CheckEntry[] | undefined,
  cleanupMode?: string,
  autoselects?: readonly string[],
): boolean {
  const type = searchType || 'duplicates';
  if (type === 'audio' || type === 'duplicates') return true;
  // A Deep Clean always runs the one check of its mode, whatever the stored switches say.
  if (type === 'cleanup' && cleanupMode === 'deep') return true;
  if (type === 'compare') {
    const c = check(checks, 'dbcompare');
    return !!c && (!!c.db || (Array.isArray(c.folders) && c.folders.length > 0));
  }
  const own = new Set(searchTypeChecks[type] ?? []);
  const empty = autoselects !== undefined && nameTagsOf(autoselects).length === 0;
  return (checks ?? []).some((c) => c && own.has(c.id) && c.enabled && !(c.id === 'filetags' && empty));
}

export function currentSearchEntry(pref: Partial<Preferences> | undefined | null): SearchMenuEntry {
  const type = pref?.search_type || 'duplicates';
  const id = type === 'cleanup' && pref?.cleanup_mode === 'deep' ? 'deepclean' : type;
  return searchMenuEntries.find((e) => e.id === id) ?? searchMenuEntries[0];
}

// ---------------------------------------------------------------------------
// Summary and hint

function enabledIn(pref: Partial<Preferences>, id: string): boolean {
  return !!check(pref.algorithms, id)?.enabled;
}

function numberOr(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

function compareTarget(pref: Partial<Preferences>, label: (checks: CheckEntry[]) => string): string {
  return label(pref.algorithms ?? []);
}

export function searchSummary(
  pref: Partial<Preferences>,
  meta: Partial<MetadataSettings> | undefined,
  compareLabel: (checks: CheckEntry[]) => string,
): string {
  const type = pref.search_type || 'duplicates';
  if (type === 'duplicates') {
    const parts = [`Match on ${(pref.match_criteria ?? []).join(' + ')}`];
    if (enabledIn(pref, 'filename')) parts.push('Common Duplicate Suffixes');
    if (enabledIn(pref, 'audiosuite')) parts.push('AudioSuite tags');
    return parts.join(' · ');
  }
  if (type === 'cleanup' && pref.cleanup_mode === 'deep') {
    const silentDb = numberOr(check(pref.algorithms, 'silent')?.silent_db, -60);
    const level = silentDb <= -150 ? 'digital silence' : `below ${silentDb} dB`;
    const trim = check(pref.algorithms, 'trim');
    const pad = numberOr(trim?.trim_pad, 0.5);
    const mode = pref.deep_mode || 'dual_mono';
    if (mode === 'dead_air') return `Deep · Dead Air ${level}`;
    if (mode === 'trim' || mode === 'trim_ends' || mode === 'trim_gaps') {
      return `Deep · Trim ${trim?.trim_gaps ? 'Gaps' : 'Ends'} · ${level} · keep ${pad} s`;
    }
    if (mode === 'downsample') {
      const lvl = numberOr(check(pref.algorithms, 'downsample')?.downsample_level, -80);
      return `Deep · Downsample · threshold ${lvl} dB`;
    }
    return 'Deep · Dual Mono';
  }
  if (type === 'cleanup') {
    const parts: string[] = [];
    if (enabledIn(pref, 'invalidpath')) parts.push('Missing files');
    if (enabledIn(pref, 'duration')) parts.push(`Under ${numberOr(check(pref.algorithms, 'duration')?.min_dur, 0)} s`);
    if (enabledIn(pref, 'longduration')) parts.push(`Over ${minutesText(numberOr(check(pref.algorithms, 'longduration')?.max_dur, 600))}`);
    if (enabledIn(pref, 'filetags')) {
      const tags = pref.autoselects ?? [];
      parts.push(`Name contains ${tags.length ? tags.join(', ') : '…'}`);
    }
    return parts.length ? parts.join(' · ') : 'Nothing selected';
  }
  if (type === 'audio') {
    const mode = audioModes.find((m) => m.id === (pref.audio_mode || 'exact')) ?? audioModes[0];
    if (mode.id === 'similar') {
      return `Similar · at least ${pref.similarity_threshold ?? 80}% alike · ${pref.similar_careful ? 'Careful' : 'Fast'}`;
    }
    return mode.label;
  }
  if (type === 'compare') {
    const n = compareTarget(pref, compareLabel);
    if (!n) return 'Nothing chosen to compare against';
    return pref.compare_mode === 'not_in_other' ? `Not in ${n}` : `Found in ${n}`;
  }
  if (meta?.find) return `“${meta.find}” in ${meta.column ?? ''}`;
  return 'Nothing to find yet';
}

export function searchHint(pref: Partial<Preferences>, compareLabel: (checks: CheckEntry[]) => string): string {
  const type = pref.search_type || 'duplicates';
  const lines = (a: string, b: string) => `${a}\n${b}`;
  if (type === 'duplicates') {
    const first = 'Your Keep Order picks which copy stays in each group.';
    const fn = enabledIn(pref, 'filename');
    const as = enabledIn(pref, 'audiosuite');
    if (!fn) return lines(first, 'Turn on Common Duplicate Suffixes to also catch Door.1.wav and Door copy 2.wav.');
    if (!as) return lines(first, 'Turn on AudioSuite Tags to also catch Pro Tools renders like Door-RVRS_01.wav.');
    return lines(first, 'Copies saved under a different name need Deep.');
  }
  if (type === 'audio') {
    const mode = pref.audio_mode || 'exact';
    if (mode === 'exact') {
      return lines(
        'Exact finds identical audio only.',
        'For copies converted to another bit depth, sample rate or MP3, or changed in level, use Similar at 95%.',
      );
    }
    if (mode === 'similar') {
      return lines(
        'Find copies of the same sound after EQ, compression, or format changes.',
        pref.similar_careful ? 'Careful will find more matches than Fast.' : 'Fast is about 5 times faster than Careful.',
      );
    }
    if (mode === 'subset') {
      return lines(
        'Finds clips of at least a second cut from longer files, plus identical copies.',
        'The longer file is always the one kept.',
      );
    }
    return '';
  }
  if (type === 'compare') {
    const n = compareTarget(pref, compareLabel) || 'the other database';
    const m = (pref.match_criteria ?? []).join(' + ');
    const first =
      pref.compare_mode === 'not_in_other'
        ? `Marks records here that aren't in ${n}, matched on ${m}.`
        : `Marks records here that are also in ${n}, matched on ${m}.`;
    return lines(first, `Nothing in ${n} is ever changed.`);
  }
  if (type === 'cleanup' && pref.cleanup_mode === 'deep') {
    const s = numberOr(check(pref.algorithms, 'silent')?.silent_db, -60);
    const d = numberOr(check(pref.algorithms, 'downsample')?.downsample_level, -80);
    const mode = pref.deep_mode || 'dual_mono';
    if (mode === 'dead_air') {
      return s > -60
        ? lines('Warning: above −60 dB, very quiet room tone and ambiences can be marked.', 'Check the loudest results at the top before processing.')
        : lines("Finds files without usable audio, judged by each file's loudest moment.", 'Requires audio fingerprints.');
    }
    if (mode === 'downsample') {
      return d > -80
        ? lines('Warning: above −80 dB, quiet ultrasonic recordings (bats, insects) can be downsampled.', 'Check your results before processing.')
        : lines('Downsample audio files to the lowest sample rate that still preserves all their audio content.', 'Requires audio fingerprints.');
    }
    if (mode === 'trim' || mode === 'trim_ends' || mode === 'trim_gaps') {
      if (s > -60) {
        return lines(
          'Warning: above −60 dB, ambiences are likely to be cut down a lot, though it can suit sound effects.',
          'Either way, always check your results before processing.',
        );
      }
      const gaps = mode === 'trim_gaps' || (mode !== 'trim_ends' && !!check(pref.algorithms, 'trim')?.trim_gaps);
      return gaps
        ? lines('Shortens silence at the head, the tail and between sounds to the padding, with a short fade at each cut.', 'Requires audio fingerprints.')
        : lines('Trims silence at the head and tail to the padding, with a short fade at each cut.', 'Requires audio fingerprints.');
    }
    return lines(
      'Finds stereo files whose two channels carry the same audio, or one side silent.',
      'Processing converts them to mono. Requires audio fingerprints.',
    );
  }
  if (type === 'cleanup') {
    if (nameTagsMissing(pref)) {
      return lines(
        'Warning: “Name contains” is on, but its field is empty, so it checks nothing.',
        'Type the text to look for (separate entries with commas), or turn it off.',
      );
    }
    const first = 'Add folders or files you never want touched to Always Safe.';
    return enabledIn(pref, 'invalidpath') ? lines(first, 'Files on disconnected drives are never marked as missing.') : first;
  }
  return lines(
    'Finds the text anywhere in the chosen field, like Description or Category.',
    'Nothing changes until you review and process the results.',
  );
}

// ---------------------------------------------------------------------------
// Reason tags

/** Filter labels, in the order the results filter lists them. */
export const reasonLabels: Record<string, string> = {
  Basic: 'Duplicates',
  SimilarFilename: 'Duplicate Suffixes',
  Tags: 'AudioSuite Tags',
  FileTags: 'Name contains',
  InvalidPath: 'Missing files',
  OfflineCopy: 'Duplicates on unconnected drives',
  OfflineFile: 'Files on unconnected drives',
  Duration: 'Too short',
  LongDuration: 'Too long',
  Silent: 'Silent',
  TrimSilence: 'Trim',
  Downsample: 'Downsample',
  Waveforms: 'Same audio',
  SimilarAudio: 'Similar audio',
  Subset: 'Clips in longer files',
  DualMono: 'Dual mono',
  Compare: 'Compare',
  Replace: 'Metadata matches',
};

export const reasonTagOrder: string[] = Object.keys(reasonLabels);

/** Values the reason phrases insert, taken from the preferences at load. */
export interface ReasonContext {
  criteria: string[];
  tags: string[];
  autoselects: string[];
  minDur: number;
  maxDur: number;
  silentDb: number;
  compareName: string;
  compareMissing: boolean;
  threshold: number;
  find: string;
}

export const defaultReasonContext: ReasonContext = {
  criteria: [],
  tags: [],
  autoselects: [],
  minDur: 0.5,
  maxDur: 600,
  silentDb: -60,
  compareName: 'the other database',
  compareMissing: false,
  threshold: 80,
  find: '',
};

export function reasonContextFrom(
  pref: Partial<Preferences> | null | undefined,
  find: string,
  compareLabel: (checks: CheckEntry[]) => string,
): ReasonContext {
  const p = pref ?? {};
  const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
  return {
    criteria: Array.isArray(p.match_criteria) ? p.match_criteria : [],
    tags: Array.isArray(p.tags) ? p.tags : [],
    autoselects: Array.isArray(p.autoselects) ? p.autoselects : [],
    minDur: num(check(p.algorithms, 'duration')?.min_dur, 0.5),
    maxDur: num(check(p.algorithms, 'longduration')?.max_dur, 600),
    silentDb: num(check(p.algorithms, 'silent')?.silent_db, -60),
    compareName: compareLabel(p.algorithms ?? []) || 'the other database',
    compareMissing: p.compare_mode === 'not_in_other',
    threshold: num(p.similarity_threshold, 80),
    find: find ?? '',
  };
}

export function formatSpan(t: number): string {
  if (t >= 60) {
    const min = Math.floor(t / 60);
    return `${min} min ${Math.round(t - min * 60)} s`;
  }
  return `${t.toFixed(1)} s`;
}

export function trimPhrase(rec: Pick<ResultRecord, 'trim'>): string {
  const [head, tail, gaps] = Array.isArray(rec.trim) ? rec.trim : [0, 0, 0];
  const parts: string[] = [];
  if (head) parts.push(`${formatSpan(head)} from the head`);
  if (tail) parts.push(`${formatSpan(tail)} from the tail`);
  if (gaps) parts.push(`${formatSpan(gaps)} of gaps`);
  return `Trim ${parts.join(' · ')}`;
}

export function formatKilo(value: number): string {
  return String(Number(value.toFixed(1)));
}

export function formatRate(hz: number | string): string {
  const n = Number(hz);
  return Number.isFinite(n) ? `${formatKilo(n / 1000)}k` : String(hz);
}

export function downsamplePhrase(rec: Pick<ResultRecord, 'downsample' | 'samplerate'>): string {
  const pair = rec.downsample;
  if (!Array.isArray(pair) || !pair[0]) return 'Downsample';
  const [target, content] = pair;
  const what = Number(content) > 16 ? `Sound up to ${formatKilo(Number(content))} kHz` : 'Nothing above 16 kHz';
  return `${what} · ${formatRate(rec.samplerate)} → ${formatRate(target)}`;
}

function fileStem(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

const GROUP_KINDS = new Set(['Basic', 'Tags', 'SimilarFilename', 'Waveforms', 'SimilarAudio', 'Subset']);

function phraseFor(tag: string, rec: ResultRecord, keeper: string | null, ctx: ReasonContext): string | null {
  const k = keeper !== null;
  switch (tag) {
    case 'Basic':
      if (!k) return 'Duplicate';
      return ctx.criteria.length ? `Duplicate of ${keeper} (same ${ctx.criteria.join(', ')})` : `Duplicate of ${keeper}`;
    case 'SimilarFilename':
      return k ? `Duplicate suffix of ${keeper}` : 'Duplicate suffix';
    case 'Tags': {
      const stem = fileStem(String(rec.filename ?? ''));
      const tag = ctx.tags.find((t) => t && stem.includes(t));
      const br = tag ? ` (${tag})` : '';
      return k ? `AudioSuite copy of ${keeper}${br}` : `AudioSuite copy${br}`;
    }
    case 'FileTags': {
      const name = String(rec.filename ?? '');
      const full = `${rec.path}/${name}`;
      const hit = ctx.autoselects.find((t) => t && name.includes(t)) ?? ctx.autoselects.find((t) => t && full.includes(t));
      return hit ? `Name contains “${hit}”` : 'Name contains a filename tag';
    }
    case 'InvalidPath':
      return 'File not found';
    case 'OfflineCopy':
      return k ? `Duplicate of ${keeper} (drive not connected)` : "Duplicate on a drive that isn't connected";
    case 'OfflineFile':
      return "On a drive that isn't connected";
    case 'Duration':
      return `Shorter than ${ctx.minDur} s`;
    case 'LongDuration':
      return `Longer than ${minutesText(ctx.maxDur)}`;
    case 'Silent': {
      if (rec.peak_db === null || rec.peak_db === undefined) return 'Silent (no signal)';
      const p = Number(rec.peak_db).toFixed(1);
      return ctx.silentDb <= -150 ? `Silent (peak ${p} dB)` : `Quieter than ${ctx.silentDb} dB (peak ${p} dB)`;
    }
    case 'TrimSilence':
      return trimPhrase(rec);
    case 'Downsample':
      return downsamplePhrase(rec);
    case 'Waveforms':
      return k ? `Same audio as ${keeper}` : 'Same audio';
    case 'SimilarAudio':
      return k ? `Sounds like ${keeper} (≥${ctx.threshold}%)` : `Similar audio (≥${ctx.threshold}%)`;
    case 'Subset':
      return k ? `Clip of ${keeper}` : 'Clip of a longer file';
    case 'DualMono':
      return 'Dual mono: one channel adds nothing';
    case 'Compare':
      return ctx.compareMissing ? `Not in ${ctx.compareName}` : `Found in ${ctx.compareName}`;
    case 'Replace':
      return ctx.find ? `Contains “${ctx.find}”` : 'Metadata match';
    default:
      return null;
  }
}

/** Reason phrases of a record's tags, in the order of its tag list. */
export function reasonPhrases(
  rec: ResultRecord,
  keeper: string | null,
  skipGroupKinds: boolean,
  ctx: ReasonContext = defaultReasonContext,
): string[] {
  const out: string[] = [];
  for (const tag of rec.algorithm ?? []) {
    if (skipGroupKinds && GROUP_KINDS.has(tag)) continue;
    const p = phraseFor(tag, rec, keeper, ctx);
    if (p !== null) out.push(p);
  }
  return out;
}
