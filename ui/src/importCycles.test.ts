// No module of the front end imports one that imports it back, directly or
// through others (scripts/importCycles.mjs lists them when run alone).
import { describe, expect, it } from 'vitest';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
// @ts-expect-error the scanner is plain JavaScript for node
import { importCycles, importGraph } from '../scripts/importCycles.mjs';

const cyclesOf = (root: string): string[][] => importCycles(importGraph(root));

describe('import cycles', () => {
  it('none in src', () => {
    expect(cyclesOf(join(__dirname))).toEqual([]);
  });

  it('are found through type-only imports, re-exports, dynamic imports and longer rings', () => {
    const root = mkdtempSync(join(tmpdir(), 'cycles-'));
    try {
      mkdirSync(join(root, 'lib', 'shell'), { recursive: true });
      const files: Record<string, string> = {
        'lib/bridge.ts': "import { keys } from './shell/keys';\nexport const b = keys;",
        'lib/shell/keys.ts': "import type { Menu } from '../bridge';\nexport const keys = 1;",
        'lib/a.ts': "export * from './b';",
        'lib/b.ts': "export const b = () => import('./c');",
        'lib/c.ts': "// import { x } from './a';\nimport { a } from './a';",
        'lib/leaf.ts': "import { b } from './bridge';\nimport 'svelte/store';",
        'Page.svelte': "<script lang=\"ts\">\n  import { b } from './lib/bridge';\n</script>",
      };
      for (const [name, text] of Object.entries(files)) writeFileSync(join(root, name), text);
      expect(cyclesOf(root)).toEqual([
        ['lib/a.ts', 'lib/b.ts', 'lib/c.ts'],
        ['lib/bridge.ts', 'lib/shell/keys.ts'],
      ]);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});
