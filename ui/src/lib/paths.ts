// Paths of records and of the files the back end names: a record's full
// path, the readable part of a byte-keeping path, the bytes a path names, and
// the last name of a path.
import { isMacNow } from './platform';

console.log('Loading module: paths.ts');

/**
 * A record's full path: "{path}/{filename}", or "{path}\{filename}" for a
 * Windows path (drive letter or backslashes only) away from macOS. Paths of
 * this machine and of Mac-made databases always join with "/". A file whose
 * name is not UTF-8 comes with its whole path in the byte-keeping form, which
 * is what goes back to the back end (show it through readablePath).
 */
export function fullPath(rec: { path: string; filename: string; filepath?: string }, mac = isMacNow()): string {
  if (typeof rec.filepath === 'string' && rec.filepath) return rec.filepath;
  const path = String(rec.path ?? '');
  const windows = !mac && !path.includes('/') && (/^[A-Za-z]:/.test(path) || path.includes('\\'));
  return `${path}${windows ? '\\' : '/'}${rec.filename}`;
}

/**
 * The readable part of a path the back end handed over. A path whose bytes
 * are not UTF-8 comes as its readable text, a NUL and its bytes in hex: the
 * whole string goes back to the back end, this part is what is shown.
 */
export function readablePath(p: string): string {
  const s = String(p);
  const nul = s.indexOf('\u0000');
  return nul < 0 ? s : s.slice(0, nul);
}

/**
 * The bytes a path names, as lower-case hex: the same key for a path's text
 * and for its byte-keeping form, so paths of either kind compare.
 */
export function pathBytesHex(p: string): string {
  const s = String(p);
  const nul = s.indexOf('\u0000');
  if (nul >= 0) return s.slice(nul + 1).toLowerCase();
  let out = '';
  for (const b of new TextEncoder().encode(s)) out += b.toString(16).padStart(2, '0');
  return out;
}

export function shortName(p: string): string {
  const t = readablePath(p).replace(/[/\\]+$/, '');
  const parts = t.split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}
