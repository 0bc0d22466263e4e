// Every front-end module says "Loading module: {file name}" when it loads, so
// the log shows which modules a window has started.
import { describe, expect, it } from 'vitest';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { basename, join, relative } from 'node:path';

function modules(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === 'test-support' ? [] : modules(path);
    return name.endsWith('.ts') && !name.endsWith('.test.ts') && !name.endsWith('.d.ts') ? [path] : [];
  });
}

describe('module announcements', () => {
  it('every module of lib announces itself by its own file name', () => {
    const lib = join(__dirname, 'lib');
    const silent = modules(lib).filter(
      (path) => !readFileSync(path, 'utf8').includes(`console.log('Loading module: ${basename(path)}');`),
    );
    expect(silent.map((p) => relative(lib, p))).toEqual([]);
  });
});
