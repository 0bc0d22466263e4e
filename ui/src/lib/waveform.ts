// The waveform view's arithmetic: the trim request of a row, the ruler's
// tick step and labels, the info and trim texts, and the peak range of one
// pixel column. The view (components/WaveformView.svelte) draws with these.
import type { ResultRecord } from './types';
import { trimRequestSettings } from './preferences';
console.log('Loading module: waveform.ts');

export interface WaveformLane {
  min: number[];
  max: number[];
}

export interface WaveformTrim {
  cuts: [number, number][];
  seconds_after: number;
  supported: boolean;
}

export interface Waveform {
  seconds: number;
  sample_rate: number;
  channels: number;
  lanes: WaveformLane[];
  read_ms: number;
  trim: WaveformTrim | null;
}

export interface TrimRequest {
  threshold_db: number;
  pad: number;
  gaps: boolean;
}

/** Only rows a silence trim would shorten ask for the trim preview. */
export function trimRequestFor(rec: ResultRecord): TrimRequest | null {
  if (!(rec.algorithm ?? []).includes('TrimSilence')) return null;
  const s = trimRequestSettings();
  return { threshold_db: s.trimDb, pad: s.trimPad, gaps: s.trimGaps };
}

const STEPS = [0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];

/** The first step whose ticks lie at least 90 CSS pixels apart. */
export function tickStep(cssWidth: number, seconds: number): number {
  const pps = cssWidth / (seconds || 1);
  return STEPS.find((s) => s * pps >= 90) ?? 3600;
}

/** "0s", "2.5s", "1:05.5": minutes appear once there are any. */
export function tickLabel(t: number, step: number): string {
  const decimals = step < 0.1 ? 2 : step < 1 ? 1 : 0;
  const m = Math.floor(t / 60 + 1e-9);
  const r = Math.max(0, t - m * 60);
  if (m > 0) {
    const text = r.toFixed(decimals);
    const [whole] = text.split('.');
    return `${m}:${whole.length < 2 ? '0' + text : text}`;
  }
  return `${r.toFixed(decimals)}s`;
}

/** m:ss.sss */
export function lengthText(seconds: number): string {
  const m = Math.floor(seconds / 60);
  const s = (seconds - m * 60).toFixed(3).padStart(6, '0');
  return `${m}:${s}`;
}

export function channelText(w: Waveform): string {
  const base = w.channels === 1 ? 'Mono' : w.channels === 2 ? 'Stereo' : `${w.channels} ch`;
  return w.lanes.length === 1 && w.channels > 1 ? `${base} (combined)` : base;
}

export function infoText(w: Waveform): string {
  return `${lengthText(w.seconds)} · ${channelText(w)} · ${(w.sample_rate / 1000).toLocaleString()} kHz`;
}

export function infoTip(w: Waveform): string {
  return w.read_ms === 0 ? 'Already in memory' : `Read in ${w.read_ms} ms`;
}

export function trimText(w: Waveform): string | null {
  const t = w.trim;
  if (!t) return null;
  if (!t.supported) return "Trim can't process this file type (WAV, AIFF and FLAC only)";
  if (t.cuts.length === 0) return 'Nothing to trim when checked sample by sample';
  const diff = (w.seconds - t.seconds_after).toFixed(1);
  return `Trim: ${lengthText(w.seconds)} → ${lengthText(t.seconds_after)} (−${diff} s)`;
}

export function trimTip(w: Waveform): string | null {
  const n = w.trim?.cuts.length ?? 0;
  if (!w.trim?.supported || n === 0) return null;
  return `Shaded: what processing will cut (${n} cut${n === 1 ? '' : 's'}), found sample by sample with your current Trim settings`;
}

/** The lowest min and highest max of the bins under pixel column x of w. */
export function columnRange(lane: WaveformLane, x: number, w: number): [number, number] | null {
  const p = lane.min.length;
  const from = Math.floor((x * p) / w);
  const to = Math.max(from + 1, Math.floor(((x + 1) * p) / w));
  let lo = 32767;
  let hi = -32767;
  for (let i = from; i < to && i < p; i++) {
    if (lane.min[i] < lo) lo = lane.min[i];
    if (lane.max[i] > hi) hi = lane.max[i];
  }
  return hi < lo ? null : [lo, hi];
}

export function errorText(e: unknown): string | null {
  const text = String(e);
  if (text === 'cancelled') return null;
  if (text === 'offline') return 'File not found. Its drive may be offline.';
  return `Couldn't read this file: ${text}`;
}
