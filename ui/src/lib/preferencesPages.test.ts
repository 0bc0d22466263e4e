import { describe, it, expect } from 'vitest';
import {
  captureMouseShortcut,
  captureShortcut,
  chooseRuleColumn,
  clickTag,
  criteriaShown,
  criteriaToRemove,
  isSafeFile,
  moveRule,
  operatorsFor,
  ruleSkippedInFolderSearch,
  ruleText,
  shortcutBoxes,
  shortcutClash,
  shortcutDisplayName,
  shortcutSections,
  sortedTags,
  startPage,
  tagsToAdd,
} from './preferencesPages';
import { defaultHotkeys } from './shortcuts';

describe('pages', () => {
  it('opens at a known page and falls back to Matching', () => {
    expect([startPage('audioData'), startPage('general'), startPage(null), startPage('')]).toEqual([
      'audioData',
      'matchCriteria',
      'matchCriteria',
      'matchCriteria',
    ]);
  });
});

describe('Matching', () => {
  it('lists Filename first and keeps it unless Command or Control is held', () => {
    expect(criteriaShown(['Channels', 'Filename', 'Duration'])).toEqual(['Filename', 'Channels', 'Duration']);
    expect(criteriaToRemove(new Set(['Filename', 'Channels']), false)).toEqual(['Channels']);
    expect(criteriaToRemove(new Set(['Filename', 'Channels']), true)).toEqual(['Filename', 'Channels']);
  });
});

describe('Keep Order editor', () => {
  it('offers the two Channels operators only for Channels', () => {
    expect(operatorsFor('Channels').map((o) => o.id)).toEqual([
      'Is', 'IsNot', 'Largest', 'Smallest', 'IsEmpty', 'IsNotEmpty', 'Contains', 'DoesNotContain', 'Interleaved', 'SplitMono',
    ]);
    expect(operatorsFor('Duration').map((o) => o.id)).toEqual(['Is', 'IsNot', 'Largest', 'Smallest', 'IsEmpty', 'IsNotEmpty', 'Contains', 'DoesNotContain']);
  });

  it('turns a Channels-only operator into "is" and a column a folder search lacks into Pathname', () => {
    expect(chooseRuleColumn('Duration', 'SplitMono', false)).toEqual({ column: 'Duration', operator: 'Is' });
    expect(chooseRuleColumn('Channels', 'SplitMono', false)).toEqual({ column: 'Channels', operator: 'SplitMono' });
    expect(chooseRuleColumn('ScannedDate', 'Smallest', true)).toEqual({ column: 'Pathname', operator: 'Smallest' });
    expect(chooseRuleColumn('ScannedDate', 'Smallest', false)).toEqual({ column: 'ScannedDate', operator: 'Smallest' });
    expect(ruleSkippedInFolderSearch({ column: 'ScannedDate', operator: 'Smallest' }, true)).toBe(true);
    expect(ruleSkippedInFolderSearch({ column: 'ScannedDate', operator: 'Smallest' }, false)).toBe(false);
    expect(ruleSkippedInFolderSearch({ column: 'BWDate', operator: 'Smallest' }, true)).toBe(false);
  });

  it('writes each of the ten operators as its row reads', () => {
    const rows = [
      [{ column: 'Pathname', operator: 'Contains', variable: 'LIBRARIES' }, 2, '3. Pathname contains `LIBRARIES`'],
      [{ column: 'Pathname', operator: 'DoesNotContain', variable: 'Audio Files' }, 0, '1. Pathname does NOT contain `Audio Files`'],
      [{ column: 'AudioFileType', operator: 'Is', variable: 'FLAC' }, 0, '1. AudioFileType is `FLAC`'],
      [{ column: 'AudioFileType', operator: 'IsNot', variable: '' }, 0, '1. AudioFileType is NOT ``'],
      [{ column: 'Duration', operator: 'Largest', variable: 'ignored' }, 0, '1. Duration is largest'],
      [{ column: 'BWDate', operator: 'Smallest' }, 0, '1. BWDate is smallest'],
      [{ column: 'Description', operator: 'IsEmpty' }, 0, '1. Description is empty'],
      [{ column: 'Description', operator: 'IsNotEmpty' }, 9, '10. Description is NOT empty'],
      [{ column: 'Channels', operator: 'Interleaved' }, 0, '1. Channels are interleaved'],
      [{ column: 'Channels', operator: 'SplitMono' }, 0, '1. Channels are split mono'],
    ] as const;
    for (const [rule, i, text] of rows) expect(ruleText(rule, i)).toBe(text);
  });

  it('moves a dragged rule to its drop target', () => {
    const five = ['r1', 'r2', 'r3', 'r4', 'r5'];
    expect(moveRule(five, 0, 5)).toEqual(['r2', 'r3', 'r4', 'r5', 'r1']);
    expect(moveRule(five, 4, 0)).toEqual(['r5', 'r1', 'r2', 'r3', 'r4']);
    expect(moveRule(five, 1, 3)).toEqual(['r1', 'r3', 'r2', 'r4', 'r5']);
    expect(moveRule(five, 1, 9)).toEqual(five);
  });
});

describe('Always Safe and AudioSuite Tags', () => {
  it('tells files from folders by the audio extension', () => {
    expect(['/x/Rain.WAV', '/x/Rain', '/x/Take.aifc', '/x/Kit.v2', '/x/Rain.wav/', '/x/.wav'].map(isSafeFile)).toEqual([
      true, false, true, false, true, false,
    ]);
  });

  it('adds each new tag of the field once', () => {
    expect(tagsToAdd('-A, -B ,, -A', [])).toEqual(['-A', '-B']);
    expect(tagsToAdd(' -A , -C', ['-A'])).toEqual(['-C']);
    expect(tagsToAdd(' , ', [])).toEqual([]);
  });

  it('sorts without regard to letter case or accents', () => {
    expect(sortedTags(['-b', '-C', '-é', '-Ä', '-d'])).toEqual(['-Ä', '-b', '-C', '-d', '-é']);
  });

  it('selects by toggle, range from the anchor and Option for all or none', () => {
    const shown = ['a', 'b', 'c', 'd'];
    let r = clickTag(shown, new Set(), null, 'b', {});
    expect([[...r.selected], r.anchor]).toEqual([['b'], 'b']);
    r = clickTag(shown, r.selected, r.anchor, 'd', { shiftKey: true });
    expect([[...r.selected].sort(), r.anchor]).toEqual([['b', 'c', 'd'], 'b']);
    r = clickTag(shown, r.selected, r.anchor, 'c', {});
    expect([[...r.selected].sort(), r.anchor]).toEqual([['b', 'd'], 'b']);
    expect([...clickTag(shown, r.selected, r.anchor, 'a', { altKey: true }).selected]).toEqual([]);
    expect([...clickTag(shown, new Set(), null, 'a', { altKey: true }).selected]).toEqual(shown);
  });
});

describe('Shortcuts', () => {
  it('records key presses in the stored form', () => {
    const cases: [Parameters<typeof captureShortcut>[0], string][] = [
      [{ key: 'k', metaKey: true, shiftKey: true }, 'CmdOrCtrl+Shift+K'],
      [{ key: 'K', ctrlKey: true, shiftKey: true, altKey: true }, 'CmdOrCtrl+Shift+Alt+K'],
      [{ key: ' ' }, 'Space'],
      [{ key: 'Escape' }, 'Esc'],
      [{ key: 'ArrowUp', altKey: true }, 'Alt+Up'],
      [{ key: 'F1' }, 'F1'],
      [{ key: 'Backspace', ctrlKey: true }, 'CmdOrCtrl+Backspace'],
      [{ key: 'Shift', shiftKey: true }, 'Shift'],
      [{ key: ',', ctrlKey: true }, 'CmdOrCtrl+,'],
    ];
    for (const [ev, want] of cases) expect(captureShortcut(ev)).toBe(want);
    expect(captureMouseShortcut({ key: 'Shift', shiftKey: true }, 'Click')).toBe('Shift+Click');
    expect(captureMouseShortcut({ key: 'a' }, 'Drag')).toBe('Drag');
  });

  it('shows the boxes with the platform names', () => {
    expect(shortcutBoxes('CmdOrCtrl+Shift+K', true)).toEqual(['Cmd', 'Shift', 'K']);
    expect(shortcutBoxes('CmdOrCtrl+Shift+K', false)).toEqual(['Ctrl', 'Shift', 'K']);
    expect(shortcutBoxes('Alt+Click', true)).toEqual(['Opt', 'Click']);
    expect(shortcutBoxes('CmdOrCtrl+Alt+K', true)).toEqual(['Cmd', 'Alt', 'K']);
    expect(shortcutBoxes('CmdOrCtrl++', false)).toEqual(['Ctrl', '+']);
    expect(shortcutBoxes('', false)).toEqual([]);
  });

  it('names entries and splits mouse from keyboard, filtered by the search text', () => {
    expect(shortcutDisplayName('openDatabase')).toBe('Open Database');
    expect(shortcutDisplayName('search_again')).toBe('Search again');
    const s = shortcutSections([...defaultHotkeys], '');
    expect(s.mouse.map((r) => r.name)).toEqual(['toggleRowSelect', 'toggleSelectAll', 'selectRange', 'unselectRange', 'lassoSelect', 'lassoUnselect']);
    expect(s.keyboard.length).toBe(defaultHotkeys.length - 6);
    const found = shortcutSections([...defaultHotkeys], 'drag');
    expect([found.mouse.map((r) => r.name), found.keyboard.length]).toEqual([['lassoSelect', 'lassoUnselect'], 0]);
    expect(shortcutSections([...defaultHotkeys], 'open database').keyboard.map((r) => r.name)).toEqual(['openDatabase']);
  });

  it('refuses a combination another entry already uses', () => {
    const list = [...defaultHotkeys];
    expect(shortcutClash(list, 'clearResults', 'CmdOrCtrl+S')).toBe('openSearch');
    expect(shortcutClash(list, 'clearResults', 'cmdorctrl+s')).toBe('openSearch');
    expect(shortcutClash(list, 'openSearch', 'CmdOrCtrl+S')).toBeNull();
    expect(shortcutClash(list, 'clearResults', 'CmdOrCtrl+J')).toBeNull();
    expect(shortcutClash(list, 'toggleWaveform', '')).toBeNull();
    expect(shortcutClash(list, 'lassoUnselect', 'Shift+Click')).toBe('selectRange');
  });
});
