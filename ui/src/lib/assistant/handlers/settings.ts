// "settings": the search settings the back end merges into get_settings.
import { currentPreferences } from '../../preferences';
console.log('Loading module: settings.ts');

export function settingsRequest(): Record<string, unknown> {
  const p = currentPreferences();
  return {
    match_criteria: p.match_criteria,
    ignore_filetype: p.ignore_filetype,
    preservation_order: p.preservation_order,
    tags: p.tags,
  };
}
