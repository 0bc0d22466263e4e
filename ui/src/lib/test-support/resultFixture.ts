// A generated search answer: `records` result records in about `groups`
// groups, with keepers, reasons and a mix of the fields the table shows.
import type { ResultGroup, ResultRecord } from '../types';

function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = ['Door', 'Wind', 'Impact', 'Whoosh', 'Rain', 'Crowd', 'Engine', 'Glass', 'Metal', 'Footstep', 'Água', 'Ötzi'];
const REASONS = ['Basic', 'SimilarFilename', 'Tags', 'Waveforms', 'Duration', 'InvalidPath', 'Compare'];

export function makeAnswer(records = 100_000, groups = 60_000, seed = 7): ResultGroup[] {
  const rand = rng(seed);
  const out: ResultGroup[] = [];
  let id = 1;
  const singles = Math.max(0, 2 * groups - records);
  for (let g = 0; g < groups && id <= records; g++) {
    const size = g < singles ? 1 : 2 + (rand() < 0.1 ? 1 : 0);
    const word = WORDS[Math.floor(rand() * WORDS.length)];
    const name = `${word} ${Math.floor(rand() * 100000)}.wav`;
    const secs = rand() * 300;
    const duration = `${Math.floor(secs / 60)}:${(secs % 60).toFixed(3).padStart(6, '0')}`;
    const group: ResultRecord[] = [];
    for (let i = 0; i < size && id <= records; i++) {
      const reason = REASONS[Math.floor(rand() * REASONS.length)];
      const keep = size > 1 ? i === 0 : rand() < 0.5;
      group.push({
        id: id++,
        path: `/Volumes/Library ${Math.floor(rand() * 40)}/${word}/Take ${i}`,
        filename: name,
        algorithm: keep ? ['Keep'] : size === 1 ? [reason === 'Basic' ? 'Duration' : reason] : [reason],
        channels: 1 + Math.floor(rand() * 2),
        bitdepth: 24,
        samplerate: 48000,
        duration,
        description: `${word} take ${i}`,
      });
    }
    out.push(group);
  }
  return out;
}

/** Result records written out by hand: each has the next id from the last
 *  `reset`, the folder "/lib" and plain audio fields, unless `extra` says. */
export function recordMaker() {
  let n = 0;
  return {
    rec: (filename: string, algorithm: string[] = ['Basic'], extra: Partial<ResultRecord> = {}): ResultRecord => ({
      id: ++n,
      path: '/lib',
      filename,
      algorithm,
      channels: '2',
      bitdepth: '24',
      samplerate: '48000',
      duration: '0:01.000',
      description: '',
      ...extra,
    }),
    reset: () => {
      n = 0;
    },
  };
}

/** A group of one record. */
export const one = (r: ResultRecord): ResultGroup => [r];
