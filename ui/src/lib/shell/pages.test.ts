import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

describe('pages', () => {
  it('render text from the back end only as text', () => {
    const root = join(__dirname, '..', '..');
    const offenders = files(root).filter((f) => /\.(svelte|ts)$/.test(f) && !f.endsWith('.test.ts') && /\{@html|innerHTML\s*=|insertAdjacentHTML/.test(readFileSync(f, 'utf8')));
    expect(offenders).toEqual([]);
  });
});
