import { describe, expect, it } from 'vitest';
import { channelText, columnRange, errorText, infoTip, lengthText, tickLabel, tickStep, trimText, type Waveform } from './waveform';

const wave = (over: Partial<Waveform> = {}): Waveform => ({
  seconds: 65.5,
  sample_rate: 48000,
  channels: 2,
  lanes: [
    { min: [0], max: [0] },
    { min: [0], max: [0] },
  ],
  read_ms: 12,
  trim: null,
  ...over,
});

describe('ruler', () => {
  it('a one-minute file 900 pixels wide ticks every 10 s', () => {
    expect(tickStep(900, 60)).toBe(10);
    expect([0, 10, 50].map((t) => tickLabel(t, 10))).toEqual(['0s', '10s', '50s']);
  });
  it('labels past a minute carry minutes and padded seconds', () => {
    expect(tickLabel(65.5, 0.5)).toBe('1:05.5');
    expect(tickLabel(125, 5)).toBe('2:05');
    expect(tickLabel(0.25, 0.05)).toBe('0.25s');
  });
  it('a very long file falls back to an hour', () => {
    expect(tickStep(10, 100000)).toBe(3600);
  });
});

describe('texts', () => {
  it('length, channels and cache tip', () => {
    expect(lengthText(65.5)).toBe('1:05.500');
    expect(lengthText(3.25)).toBe('0:03.250');
    expect(channelText(wave({ channels: 1, lanes: [{ min: [], max: [] }] }))).toBe('Mono');
    expect(channelText(wave())).toBe('Stereo');
    expect(channelText(wave({ channels: 6, lanes: Array(6).fill({ min: [], max: [] }) }))).toBe('6 ch');
    expect(channelText(wave({ channels: 10, lanes: [{ min: [], max: [] }] }))).toBe('10 ch (combined)');
    expect(infoTip(wave({ read_ms: 0 }))).toBe('Already in memory');
    expect(infoTip(wave())).toBe('Read in 12 ms');
  });
  it('trim texts', () => {
    expect(trimText(wave())).toBeNull();
    expect(trimText(wave({ trim: { cuts: [], seconds_after: 1, supported: false } }))).toBe(
      "Trim can't process this file type (WAV, AIFF and FLAC only)",
    );
    expect(trimText(wave({ trim: { cuts: [], seconds_after: 65.5, supported: true } }))).toBe(
      'Nothing to trim when checked sample by sample',
    );
    expect(trimText(wave({ trim: { cuts: [[0, 5.5]], seconds_after: 60, supported: true } }))).toBe(
      'Trim: 1:05.500 → 1:00.000 (−5.5 s)',
    );
  });
  it('errors', () => {
    expect(errorText('cancelled')).toBeNull();
    expect(errorText('offline')).toBe('File not found. Its drive may be offline.');
    expect(errorText('damaged audio: x')).toBe("Couldn't read this file: damaged audio: x");
  });
});

describe('columns', () => {
  it('a column spans its bins, at least one', () => {
    const lane = { min: [-10, -20, -30, -40], max: [10, 20, 30, 40] };
    expect(columnRange(lane, 0, 2)).toEqual([-20, 20]);
    expect(columnRange(lane, 1, 2)).toEqual([-40, 40]);
    expect(columnRange(lane, 7, 8)).toEqual([-40, 40]);
    expect(columnRange({ min: [32767], max: [-32767] }, 0, 1)).toBeNull();
  });
});
