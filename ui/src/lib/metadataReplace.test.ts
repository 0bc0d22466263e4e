import { describe, it, expect, vi } from 'vitest';
import { pathColumnOf, replaceConfirmation, replaceErrorMessage, runReplace, type ReplaceHooks } from './metadataReplace';
import type { ReplaceMetadataRequest } from './processRequest';

const request = (over: Partial<ReplaceMetadataRequest['data']> = {}): ReplaceMetadataRequest => ({
  data: { find: 'Rain', replace: 'Storm', column: 'FilePath', case_sensitive: false, mark_dirty: true, ids: [1, 3], clone: false, clone_tag: 'thinned', ...over },
});

function hooks(req: ReplaceMetadataRequest | Error, answer: unknown = { status: 'Replace Success', db: 'sqlite:///L/Library.sqlite', found: 2, changed: 2 }) {
  const order: string[] = [];
  const h = {
    request: () => {
      if (req instanceof Error) throw req;
      return req;
    },
    confirm: vi.fn(async () => true),
    invoke: vi.fn(async (cmd: string) => {
      order.push(cmd);
      if (answer instanceof Error) throw answer.message;
      return answer as never;
    }),
    ensureDatabaseOpen: vi.fn(async () => order.push('ensureDatabaseOpen')),
    openUrl: () => 'sqlite:///L/Library.sqlite',
    openSource: vi.fn(async (url: string) => order.push(`open ${url}`)),
    copyName: (tag: string) => `Library_${tag}.sqlite`,
    setStatus: vi.fn(),
    tell: vi.fn(async () => {}),
    clearReplacement: vi.fn(() => order.push('clear')),
    refresh: vi.fn(async () => {
      order.push('refresh');
    }),
  } satisfies ReplaceHooks;
  return { h, order };
}

describe('the replace confirmation', () => {
  it('warns that there is no undo without a safety copy', () => {
    expect(replaceConfirmation({ find: 'Rain', replace: 'Storm', column: 'FilePath' }, 2, null)).toEqual({
      title: 'Replace Metadata?',
      okLabel: 'Replace',
      details: ['Replace “Rain” with “Storm” in FilePath in 2 records.'],
      permanent: [['2 records will be changed permanently.', "There's no undo and no safety copy for metadata changes."]],
      permanentOkLabel: 'Replace Permanently',
    });
  });

  it('names the copy instead when one is made', () => {
    const c = replaceConfirmation({ find: 'Rain', replace: '', column: 'Description' }, 1, 'Library_thinned.sqlite');
    expect(c.title).toBe('Remove Text?');
    expect(c.okLabel).toBe('Remove');
    expect(c.permanent).toEqual([]);
    expect(c.details).toEqual([
      'Remove “Rain” in Description in 1 record.',
      'The changes go to a safety copy, Library_thinned.sqlite, which then becomes the open database; the original is left as it is.',
    ]);
  });
});

describe('the replacement run', () => {
  it('reopens, replaces, empties the replacement and finds again', async () => {
    const { h, order } = hooks(request());
    expect(await runReplace(h)).toMatchObject({ changed: 2 });
    expect(order).toEqual(['ensureDatabaseOpen', 'replace_metadata', 'clear', 'refresh']);
    expect(h.invoke).toHaveBeenCalledWith('replace_metadata', request());
    expect(h.setStatus).toHaveBeenLastCalledWith(false);
    expect(h.tell).not.toHaveBeenCalled();
  });

  it('opens the safety copy the back end wrote to', async () => {
    const { h, order } = hooks(request({ clone: true }), { db: 'sqlite:///L/Library_thinned.sqlite', changed: 2 });
    await runReplace(h);
    expect(h.confirm.mock.calls[0][0].details[1]).toContain('Library_thinned.sqlite');
    expect(order).toEqual(['ensureDatabaseOpen', 'replace_metadata', 'open sqlite:///L/Library_thinned.sqlite', 'clear', 'refresh']);
  });

  it('stops before writing when nothing is checked, the request is refused or the user cancels', async () => {
    const none = hooks(request({ ids: [] }));
    expect(await runReplace(none.h)).toBeNull();
    expect(none.h.tell).toHaveBeenCalledWith('No records are checked.', 'Replace Metadata');
    const refused = hooks(new Error('Metadata can only be replaced in a database. Open the database and find the text again.'));
    expect(await runReplace(refused.h)).toBeNull();
    expect(refused.h.tell).toHaveBeenCalledWith('Metadata can only be replaced in a database. Open the database and find the text again.', 'Replace Metadata');
    const cancelled = hooks(request());
    cancelled.h.confirm.mockResolvedValueOnce(false);
    expect(await runReplace(cancelled.h)).toBeNull();
    for (const x of [none, refused, cancelled]) expect(x.order).toEqual([]);
  });

  it.each([
    [
      'database is locked (the catalogue is in use by another program; close it there and try again)',
      'An error occurred while replacing metadata.\n\ndatabase is locked (the catalogue is in use by another program; close it there and try again)',
    ],
    [
      'PERMISSION_ERROR: Update failed: attempt to write a readonly database (no permission to write the catalogue)',
      'An error occurred while replacing metadata.\n\nUpdate failed: attempt to write a readonly database (no permission to write the catalogue)\n\nThis database can’t be written with your rights. Check its permissions and those of its folder, or make a copy you can write.',
    ],
  ])('tells why a replace failed: %s', async (error, shown) => {
    expect(replaceErrorMessage(error)).toBe(shown);
    const { h, order } = hooks(request(), new Error(error));
    expect(await runReplace(h)).toBeNull();
    expect(h.tell).toHaveBeenCalledWith(shown);
    expect(order).toEqual(['ensureDatabaseOpen', 'replace_metadata']);
    expect(h.setStatus).toHaveBeenLastCalledWith(false);
  });
});

describe('path columns', () => {
  it.each([
    ['filepath', 'FilePath'],
    ['FILENAME', 'Filename'],
    ['Pathname', 'Pathname'],
    ['Description', null],
    ['FilePath2', null],
  ])('%s is %s', (column, kind) => {
    expect(pathColumnOf(column)).toBe(kind);
  });
});
