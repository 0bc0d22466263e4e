// set_match_criteria: the columns duplicates must share (and whether file
// extensions are ignored), stored at once.
import { currentPreferences, updatePreference } from '../../preferences';
import type { Payload } from '../rows';
console.log('Loading module: setMatchCriteria.ts');

export async function setMatchCriteriaRequest(p: Payload): Promise<Record<string, unknown>> {
  const columns = (Array.isArray(p.columns) ? p.columns : []).filter((c): c is string => typeof c === 'string' && c !== '');
  if (!columns.length) throw new Error('Give at least one column');
  const pref = currentPreferences();
  const before = { columns: [...(pref.match_criteria ?? [])], ignore_filetype: !!pref.ignore_filetype };
  await updatePreference('match_criteria', columns);
  if (typeof p.ignore_filetype === 'boolean') await updatePreference('ignore_filetype', p.ignore_filetype);
  const after = { columns, ignore_filetype: typeof p.ignore_filetype === 'boolean' ? p.ignore_filetype : before.ignore_filetype };
  return { before, after, note: 'Search again to use them.' };
}
