// Large answers as the page receives them: the back end keeps the JSON text
// as gzip pieces under one-time addresses; here the pieces are unpacked,
// joined in order into the text of the announced size and parsed. An array
// answer comes in pieces that are arrays themselves, each taken in on its
// own: most in the compact form the back end writes them in (its layout is
// written out in src/shell/compact_answer.h), read here into the parts the
// page builds values from; a piece that form cannot carry, as JSON text.
// Runs in the page's JSON worker, or on the page where no worker can start.
import { type CompactPart, ElementEncoder } from './compactElements';

console.log('Loading module: storedAnswer.ts');

export const notJson = 'Orvane hit an internal error: the answer was not valid JSON';
export const notUnpacked = 'Orvane hit an internal error: the answer could not be unpacked';

export async function gunzip(piece: ArrayBuffer): Promise<Uint8Array> {
  const stream = new Response(piece).body!.pipeThrough(new DecompressionStream('gzip'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

/** The value of an answer given as its gzip pieces; rejects with the error text. */
export async function parseGzipPieces(pieces: ArrayBuffer[], size: number): Promise<unknown> {
  let text = '';
  try {
    const parts = await Promise.all(pieces.map(gunzip));
    const decoder = new TextDecoder('utf-8', { fatal: false });
    let total = 0;
    for (const part of parts) {
      total += part.length;
      text += decoder.decode(part, { stream: true });
    }
    text += decoder.decode();
    if (total !== size) throw new Error(`${total} bytes instead of ${size}`);
  } catch {
    throw notUnpacked;
  }
  try {
    return JSON.parse(text);
  } catch {
    throw notJson;
  }
}

/** Whether an unpacked piece is in the compact form: it starts with a zero
 *  byte and "ORV", and no JSON text starts with a zero byte. */
export function isCompactPiece(bytes: Uint8Array): boolean {
  return bytes.length >= 16 && bytes[0] === 0 && bytes[1] === 0x4f && bytes[2] === 0x52 && bytes[3] === 0x56;
}

/** A piece in the compact form: the size of its JSON text in bytes, and its
 *  parts, each with the buffers it can hand over. */
export interface CompactPiece {
  bytes: number;
  parts: { part: CompactPart; transfer: ArrayBuffer[] }[];
}

/** Reads a piece in the compact form; throws the error text. */
export function readCompactPiece(bytes: Uint8Array): CompactPiece {
  try {
    return readCompact(bytes);
  } catch {
    throw notUnpacked;
  }
}

const utf8 = new TextDecoder('utf-8');

function readCompact(bytes: Uint8Array): CompactPiece {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const u32 = (at: number) => view.getUint32(at, true); // a RangeError past the end
  const jsonBytes = u32(4);
  const count = u32(8);
  const parts: CompactPiece['parts'] = [];
  let at = 16;
  for (let p = 0; p < count; p++) {
    const [elements, reset, tapeWords, numberCount, keptCount, ownCount, narrowBytes, wideBytes, shapeBytes] = Array.from(
      { length: 9 },
      (_, i) => u32(at + 4 * i),
    );
    const strings = keptCount + ownCount;
    const size = 40 + numberCount * 8 + tapeWords * 4 + strings * 4 + narrowBytes + wideBytes + shapeBytes;
    if (at + size > bytes.length) throw new Error('cut short');
    // The part's bytes copied into a buffer of its own, which moves to the
    // page whole; its sections are read where they lie in it (the part
    // starts at a multiple of 8, so its numbers lie aligned). Its strings'
    // texts are decoded here, off the page's thread.
    const own = bytes.slice(at, at + size);
    const buffer = own.buffer;
    let o = 40;
    const numbers = new Float64Array(buffer, o, numberCount);
    o += numberCount * 8;
    const tape = new Int32Array(buffer, o, tapeWords);
    o += tapeWords * 4;
    const lengths = new Uint32Array(buffer, o, strings);
    o += strings * 4;
    const narrow = utf8.decode(own.subarray(o, (o += narrowBytes)));
    const wide = utf8.decode(own.subarray(o, (o += wideBytes)));
    const shapes: unknown = JSON.parse(utf8.decode(own.subarray(o, (o += shapeBytes))));
    if (!Array.isArray(shapes) || !shapes.every((k) => Array.isArray(k) && k.every((s) => typeof s === 'string')))
      throw new Error('key lists');
    parts.push({
      part: { reset: reset === 1, kept: [], own: [], text: { narrow, wide, lengths, kept: keptCount }, shapes: shapes as string[][], tape, numbers, count: elements },
      transfer: [buffer],
    });
    at = Math.ceil((at + size) / 8) * 8;
  }
  if (at !== bytes.length) throw new Error('left over');
  return { bytes: jsonBytes, parts };
}

/** One piece of an array answer unpacked: in the compact form, or its size
 *  in bytes and its text; rejects with the error text. */
export async function unpackArrayPiece(piece: ArrayBuffer): Promise<CompactPiece | { bytes: number; text: string }> {
  let unpacked: Uint8Array;
  try {
    unpacked = await gunzip(piece);
  } catch {
    throw notUnpacked;
  }
  if (isCompactPiece(unpacked)) return readCompactPiece(unpacked);
  return { bytes: unpacked.length, text: new TextDecoder('utf-8', { fatal: false }).decode(unpacked) };
}

/** About how many characters of an array piece's text the page parses in one
 *  turn: a few milliseconds' work, so that the page never stops for long. */
export const partLength = 512 * 1024;

/**
 * The text of an array `[a,b,...]` cut between its top-level elements into
 * texts of arrays of about `length` characters each, whose elements in order
 * are the array's. A text that does not begin with "[" and end with "]", or
 * whose strings do not close, stays whole (its parse then fails as it would).
 */
export function splitArrayText(text: string, length = partLength): string[] {
  const last = text.length - 1;
  if (text.length <= length * 1.5 || text.charCodeAt(0) !== 91 || text.charCodeAt(last) !== 93) return [text];
  const parts: string[] = [];
  let depth = 0;
  let start = 1;
  let next = length;
  for (let i = 1; i < last; i++) {
    const c = text.charCodeAt(i);
    if (c === 34) {
      // To the closing quote: one not escaped by an odd run of backslashes.
      let j = i;
      for (;;) {
        j = text.indexOf('"', j + 1);
        if (j < 0 || j >= last) return [text];
        let run = 0;
        while (text.charCodeAt(j - 1 - run) === 92) run++;
        if (run % 2 === 0) break;
      }
      i = j;
    } else if (c === 91 || c === 123) {
      depth++;
    } else if (c === 93 || c === 125) {
      depth--;
    } else if (c === 44 && depth === 0 && i >= next && last - i > length / 2) {
      parts.push(`[${text.slice(start, i)}]`);
      start = i + 1;
      next = i + length;
    }
  }
  if (depth !== 0) return [text];
  parts.push(`[${text.slice(start, last)}]`);
  return parts;
}

/** One part of a piece as the page takes it in: in the compact form, or as
 *  text it parses itself; with the buffers it can hand over. */
export interface PiecePart {
  compact?: CompactPart;
  text?: string;
  transfer: ArrayBuffer[];
}

/** One piece of an array answer unpacked into the parts the page takes in
 *  one a turn: the parts of its compact form, or its text cut by
 *  splitArrayText, with the size of its text in bytes; rejects with the
 *  error text. */
export async function unpackPieceParts(piece: ArrayBuffer): Promise<{ bytes: number; parts: PiecePart[] }> {
  const unpacked = await unpackArrayPiece(piece);
  if ('parts' in unpacked) return { bytes: unpacked.bytes, parts: unpacked.parts.map(({ part, transfer }) => ({ compact: part, transfer })) };
  return { bytes: unpacked.bytes, parts: splitArrayText(unpacked.text).map((text) => ({ text, transfer: [] })) };
}

/** The elements of one piece of an array answer; throws the error text. */
export function parseArrayText(text: string): unknown[] {
  let elements: unknown;
  try {
    elements = JSON.parse(text);
  } catch {
    throw notJson;
  }
  if (!Array.isArray(elements)) throw notJson;
  return elements;
}

/** One piece of an array answer unpacked and read (in the compact form) or
 *  parsed, its elements written by `encoder` (which holds what was sent of
 *  the answer before) in parts of
 *  about `partLength` characters of text each, each handed to `each` as soon
 *  as it is written, with the buffers it can hand over, how many parts there
 *  are and the piece's size in bytes. Rejects with the error text. */
export async function compactPieceParts(
  piece: ArrayBuffer,
  encoder: ElementEncoder,
  each: (part: CompactPart, transfer: ArrayBuffer[], index: number, count: number, bytes: number) => void,
): Promise<void> {
  const unpacked = await unpackArrayPiece(piece);
  if ('parts' in unpacked) {
    // Its first part resets the page's decoder: what this encoder sent before is gone there.
    encoder.startAfresh();
    unpacked.parts.forEach(({ part, transfer }, p) => each(part, transfer, p, unpacked.parts.length, unpacked.bytes));
    return;
  }
  const { bytes, text } = unpacked;
  const elements = parseArrayText(text);
  const count = Math.max(1, Math.min(elements.length, Math.round(text.length / partLength)));
  for (let p = 0; p < count; p++) {
    const from = Math.floor((elements.length * p) / count);
    const to = Math.floor((elements.length * (p + 1)) / count);
    const { part, transfer } = encoder.encode(elements.slice(from, to));
    each(part, transfer, p, count, bytes);
  }
}

/** The size the pieces of an array answer unpack to together: the answer's
 *  text and, for each cut between two pieces, a closing and an opening
 *  bracket in place of the comma. */
export function arrayPiecesSize(size: number, pieces: number): number {
  return size + Math.max(pieces - 1, 0);
}
