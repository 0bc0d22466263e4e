// The functions both windows share, gathered under one name: the stores kept
// in the web view's storage, the folders of a folder search, console
// forwarding, the Help log actions, the platform test, version comparison and
// the update check, the search sources' helpers and the confirmation that
// leads with warnings. Each lives in a module of its own; the program's
// modules import them from there.
export { persistentStore, sessionStore } from './storage';
export { searchFolders, searchFoldersStore } from './searchFolders';
export { installConsoleForwarding } from './consoleForwarding';
export { exportLogs, showLogFolder } from './logActions';
export { isMac, isMacPlatform } from './platform';
export { checkForUpdates, compareVersions, type UpdateInfo } from './updateCheck';
export { compareSourceLabel, isValidDatabaseUrl } from './searchSource';
export { confirmWithWarnings, type WarningRequest } from './dialogs';

console.log('Loading module: utils.ts');
