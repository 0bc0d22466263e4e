// Every front-end module says "Loading module: {file name}" when it loads, so
// the log shows which modules a window has started.
import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { basename, join, relative } from 'node:path';
// @ts-expect-error the scanner is plain JavaScript for node
import { sourceFiles } from '../scripts/importCycles.mjs';

/** The modules under `dir`, from the same walk as the import-cycle check; test helpers left out. */
const modules = (dir: string): string[] =>
  (sourceFiles(dir) as string[]).filter(
    (path) => path.endsWith('.ts') && !path.endsWith('.d.ts') && !relative(dir, path).split(/[/\\]/).includes('test-support'),
  );

describe('module announcements', () => {
  it('every module of lib announces itself by its own file name', () => {
    const lib = join(__dirname, 'lib');
    const silent = modules(lib).filter(
      (path) => !readFileSync(path, 'utf8').includes(`console.log('Loading module: ${basename(path)}');`),
    );
    expect(silent.map((p) => relative(lib, p))).toEqual([]);
  });
});
