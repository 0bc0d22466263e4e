// Writes pieces of an array answer in the back end's compact form (the layout
// written out in src/shell/compact_answer.h), so that tests can hand the page
// pieces as the back end sends them. Short strings go in the table, longer
// ones with their part alone; each part after the first goes on with the
// table of the one before.

/** The bytes of a piece whose parts hold `parts`' elements, its JSON text
 *  being `jsonBytes` long (as announced to the page). */
export function writeCompactPiece(parts: unknown[][], jsonBytes: number): Uint8Array {
  const chunks: Uint8Array[] = [];
  const u32s = (...values: number[]) => {
    const b = new Uint8Array(values.length * 4);
    const v = new DataView(b.buffer);
    values.forEach((x, i) => v.setUint32(i * 4, x >>> 0, true));
    chunks.push(b);
  };
  chunks.push(new Uint8Array([0, 0x4f, 0x52, 0x56]));
  u32s(jsonBytes, parts.length, 0);
  const table = new Map<string, number>();
  const shapes = new Map<string, number>();
  parts.forEach((elements, p) => {
    const tape: number[] = [];
    const numbers: number[] = [];
    const kept: string[] = [];
    const own: string[] = [];
    const fresh: string[][] = [];
    const word = (payload: number, tag: number) => tape.push(((payload << 3) | tag) | 0);
    const value = (v: unknown): void => {
      if (typeof v === 'string') {
        if (v.length > 8) {
          word(0, 7);
          own.push(v);
          return;
        }
        let id = table.get(v);
        if (id === undefined) {
          table.set(v, (id = table.size));
          kept.push(v);
        }
        word(id, 1);
      } else if (typeof v === 'number') {
        if (Number.isInteger(v) && v >= -(2 ** 28) && v < 2 ** 28 && !Object.is(v, -0)) word(v, 0);
        else {
          word(0, 2);
          numbers.push(v);
        }
      } else if (typeof v === 'boolean') word(v ? 2 : 1, 5);
      else if (v === null) word(0, 5);
      else if (Array.isArray(v)) {
        word(v.length, 3);
        v.forEach(value);
      } else {
        const keys = Object.keys(v as object);
        let id = shapes.get(keys.join('\0'));
        if (id === undefined) {
          shapes.set(keys.join('\0'), (id = shapes.size));
          fresh.push(keys);
        }
        word(id, 4);
        for (const k of keys) value((v as Record<string, unknown>)[k]);
      }
    };
    elements.forEach(value);
    const wide = (s: string) => [...s].some((c) => c.codePointAt(0)! > 0xff);
    const strings = [...kept, ...own];
    const encoder = new TextEncoder();
    const narrowBytes = encoder.encode(strings.filter((s) => !wide(s)).join(''));
    const wideBytes = encoder.encode(strings.filter(wide).join(''));
    const shapeBytes = encoder.encode(JSON.stringify(fresh));
    u32s(elements.length, p === 0 ? 1 : 0, tape.length, numbers.length, kept.length, own.length, narrowBytes.length, wideBytes.length, shapeBytes.length, 0);
    chunks.push(new Uint8Array(Float64Array.from(numbers).buffer));
    chunks.push(new Uint8Array(Int32Array.from(tape).buffer));
    u32s(...strings.map((s) => s.length | (wide(s) ? 0x80000000 : 0)));
    chunks.push(narrowBytes, wideBytes, shapeBytes);
    const written = chunks.reduce((n, c) => n + c.length, 0);
    chunks.push(new Uint8Array((8 - (written % 8)) % 8));
  });
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}
