// Shapes shared by the front-end modules: the preferences object, check
// entries, Keep Order rules and the records of a search answer.
console.log('Loading module: types.ts');

export type RuleOperator =
  | 'Largest'
  | 'Smallest'
  | 'Contains'
  | 'DoesNotContain'
  | 'Is'
  | 'IsNot'
  | 'IsEmpty'
  | 'IsNotEmpty'
  | 'Interleaved'
  | 'SplitMono';

export interface PreservationLogic {
  column: string;
  operator: RuleOperator | string;
  variable?: string;
}

export interface CheckEntry {
  id: string;
  name: string;
  enabled: boolean;
  min_dur?: number | null;
  max_dur?: number | null;
  silent_db?: number | null;
  trim_pad?: number | null;
  trim_gaps?: boolean | null;
  downsample_level?: number | null;
  db?: string | null;
  folders?: string[];
}

export type ColorMap = Record<string, string>;

export interface Preferences {
  version: number;
  match_criteria: string[];
  ignore_filetype: boolean;
  safety_db: boolean;
  safety_db_tag: string;
  erase_files: string;
  dual_mono_originals: string;
  trim_originals: string;
  downsample_originals: string;
  archive_folder: string;
  strip_dual_mono: boolean;
  autoselects: string[];
  waveform_search_type: string;
  similarity_threshold: number;
  fetch_waveforms: boolean;
  subset_search: boolean;
  similar_careful: boolean;
  search_type: string;
  audio_mode: string;
  cleanup_mode: string;
  deep_mode: string;
  compare_mode: string;
  show_options_bar: boolean;
  firstOpen: boolean;
  showToolbars: boolean;
  algorithms: CheckEntry[];
  batch_size: number;
  save_seconds: number;
  fontSize: number;
  safe_folders: string[];
  safe_playlists: boolean;
  preservation_order: PreservationLogic[];
  tags: string[];
  columns: string[];
  colors: ColorMap;
  [extra: string]: unknown;
}

/** The switch map of one search, as the back end's `Enabled` reads it. */
export interface Enabled {
  basic: boolean;
  invalidpath: boolean;
  filename: boolean;
  filetags: boolean;
  audiosuite: boolean;
  waveform: boolean;
  duration: boolean;
  min_dur: number;
  longduration: boolean;
  max_dur: number;
  dbcompare: boolean;
  compare_db: string;
  compare_folders: string[];
  dual_mono: boolean;
  silent: boolean;
  silent_db: number;
  trim: boolean;
  trim_pad: number;
  trim_gaps: boolean;
  compare_missing: boolean;
  downsample: boolean;
  downsample_level: number;
  [extra: string]: unknown;
}

export interface ResultRecord {
  id: number;
  path: string;
  filename: string;
  /** Only for a file whose name is not UTF-8: its whole path in the form that
   * keeps the bytes (see readablePath); `path` and `filename` are readable. */
  filepath?: string;
  algorithm: string[];
  channels: number | string;
  bitdepth: number | string;
  samplerate: number | string;
  duration: string;
  description: string;
  why?: string;
  value?: string;
  matches?: Record<string, number>;
  peak_db?: number | null;
  trim?: [number, number, number];
  downsample?: [number, number];
  [extra: string]: unknown;
}

export type ResultGroup = ResultRecord[];

export interface MetadataSettings {
  find: string;
  replace: string;
  column: string;
  case_sensitive: boolean;
  mark_dirty: boolean;
}
