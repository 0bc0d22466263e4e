// The elements of an array answer in a form that is cheap to hand from the
// JSON worker to the page: a tape of 32-bit words (numbers, and references
// to strings and to objects' key lists), which moves over without a copy,
// plus the strings the page has not been sent yet. The back end writes most
// pieces in this form, their strings as UTF-8 that the page cuts its strings
// from; for a piece of JSON text the worker parses it and writes the form
// here, its strings as strings. The page then only
// builds the values: no JSON to read on its thread, every object of one key
// list laid out alike, and a text that repeats (a folder, a duration, a
// reason) one string on the page however many rows hold it. The values built
// are the very values JSON.parse gives for the part's text.
console.log('Loading module: compactElements.ts');

/** One part's elements, as the worker sends them. */
export interface CompactPart {
  /** The table of kept strings and the key lists start afresh with this part. */
  reset: boolean;
  /** The part's new strings for the table, in order: each one arrives as
   *  a string of its own, as JSON.parse would make it. */
  kept: string[];
  /** The strings of this part alone (not kept for later parts), in order. */
  own: string[];
  /** Or, as the back end writes them, the kept and then the own strings
   *  one after the other in two texts, those up to U+00FF (`narrow`) and
   *  the others (`wide`), each one's length in UTF-16 units with the top bit
   *  set for a wide one, and how many of them are kept. Two texts cross
   *  from the worker as two copies, where thousands of strings would be
   *  made one by one on the page's thread. */
  text?: { narrow: string; wide: string; lengths: Uint32Array; kept: number };
  /** The key lists of objects first seen in this part. */
  shapes: string[][];
  /** The elements, value by value (see the tags below). */
  tape: Int32Array;
  /** The numbers that are not small integers, in order. */
  numbers: Float64Array;
  /** How many elements the part holds. */
  count: number;
}

// A tape word is a payload shifted left by three bits and a tag.
const INT = 0; // an integer in [-2^28, 2^28)
const STR = 1; // a kept string: its number in the table
const NUM = 2; // another number: the next in `numbers` (payload 0)
const ARR = 3; // an array: its length, its elements follow
const OBJ = 4; // an object: the number of its key list, its values follow
const LIT = 5; // null (0), false (1), true (2)
const BAG = 6; // an object with keys of its own: how many, then key and value pairs
const OWN = 7; // a string of this part alone: the next of them (payload 0)

const smallest = -(2 ** 28);
const largest = 2 ** 28 - 1;
/** How many strings the table keeps before it starts afresh: what both
 *  sides hold between parts. */
export const tableLimit = 1 << 16;
/** Strings longer than this are never kept. */
const keptLength = 4096;
/** How many key lists are remembered; objects of further ones carry their keys. */
const shapeLimit = 4096;
/** A column (the values under one key of one key list) whose strings are
 *  looked up this many times and found fewer than one time in eight holds
 *  texts of its own (file names, descriptions): they are no longer looked up. */
const columnTrial = 1024;
const indexKey = /^(0|[1-9][0-9]*)$/;

interface ShapeNode {
  id: number;
  next: Map<string, ShapeNode> | undefined;
}

/** Whether the strings of one column repeat: lookups, finds, and whether to
 *  look them up at all. */
class Column {
  looked = 0;
  found = 0;
  keep = true;
}

/** The worker's side: writes parts one after the other, remembering the
 *  strings and key lists it has sent. One per page job and worker. */
export class ElementEncoder {
  private strings = new Map<string, number>();
  private stringCount = 0;
  private shapeRoot: ShapeNode = { id: -1, next: undefined };
  private shapeCount = 0;
  // The last key lists found, tried first: rows come in a few lists.
  private recent: { keys: string[]; id: number }[] = [];
  // The columns of each key list, and the one of values in no key list.
  private columns: Column[][] = [];
  private loose = new Column();

  // The part being written.
  private tape = new Int32Array(1024);
  private at = 0;
  private numbers: number[] = [];
  private kept: string[] = [];
  private own: string[] = [];
  private freshShapes: string[][] = [];

  // The next part starts the table afresh: the page's decoder was reset by
  // parts written elsewhere (the back end's compact pieces).
  private afresh = false;

  /** Makes the next part start the table and the key lists afresh. */
  startAfresh(): void {
    this.afresh = true;
  }

  encode(elements: unknown[]): { part: CompactPart; transfer: ArrayBuffer[] } {
    let reset = false;
    if (this.stringCount >= tableLimit || this.afresh) {
      this.afresh = false;
      this.strings.clear();
      this.stringCount = 0;
      this.shapeRoot = { id: -1, next: undefined };
      this.shapeCount = 0;
      this.recent = [];
      this.columns = [];
      reset = true;
    }
    this.tape = new Int32Array(Math.max(1024, elements.length * 16));
    this.at = 0;
    this.numbers = [];
    this.kept = [];
    this.own = [];
    this.freshShapes = [];
    for (let i = 0; i < elements.length; i++) this.value(elements[i], this.loose);

    const tape = this.tape.slice(0, this.at);
    const numbers = Float64Array.from(this.numbers);
    const part: CompactPart = { reset, kept: this.kept, own: this.own, shapes: this.freshShapes, tape, numbers, count: elements.length };
    this.kept = [];
    this.own = [];
    this.freshShapes = [];
    this.numbers = [];
    return { part, transfer: [tape.buffer, numbers.buffer] };
  }

  private push(word: number): void {
    if (this.at === this.tape.length) {
      const bigger = new Int32Array(this.tape.length * 2);
      bigger.set(this.tape);
      this.tape = bigger;
    }
    this.tape[this.at++] = word;
  }

  /** Writes a string of `column`: kept in the table when its column's
   *  strings repeat, else sent with this part alone. */
  private string(s: string, column: Column): void {
    if (column.keep && s.length <= keptLength) {
      const id = this.strings.get(s);
      if (column.looked < columnTrial) {
        column.looked++;
        if (id !== undefined) column.found++;
        else if (column.looked === columnTrial && column.found * 8 < columnTrial) column.keep = false;
      }
      if (id !== undefined) {
        this.push((id << 3) | STR);
        return;
      }
      if (column.keep) {
        const fresh = this.stringCount++;
        this.strings.set(s, fresh);
        this.kept.push(s);
        this.push((fresh << 3) | STR);
        return;
      }
    }
    this.push(OWN);
    this.own.push(s);
  }

  private value(v: unknown, column: Column): void {
    switch (typeof v) {
      case 'string':
        this.string(v, column);
        return;
      case 'number':
        if (Number.isInteger(v) && v >= smallest && v <= largest && !Object.is(v, -0)) this.push((v << 3) | INT);
        else {
          this.push(NUM);
          this.numbers.push(v);
        }
        return;
      case 'boolean':
        this.push(((v ? 2 : 1) << 3) | LIT);
        return;
    }
    if (v === null) {
      this.push(LIT);
      return;
    }
    if (Array.isArray(v)) {
      // The elements of an array count as values of the array's column.
      this.push((v.length << 3) | ARR);
      for (let i = 0; i < v.length; i++) this.value(v[i], column);
      return;
    }
    const o = v as Record<string, unknown>;
    const keys = Object.keys(o);
    const shape = keys.length > 0 && !indexKey.test(keys[0]) ? this.shape(keys) : -1;
    if (shape < 0) {
      this.push((keys.length << 3) | BAG);
      for (const k of keys) {
        this.string(k, this.loose);
        this.value(o[k], this.loose);
      }
      return;
    }
    this.push((shape << 3) | OBJ);
    const columns = this.columns[shape];
    for (let i = 0; i < keys.length; i++) this.value(o[keys[i]], columns[i]);
  }

  /** The number of a key list, made when new; -1 when no more are kept. */
  private shape(keys: string[]): number {
    const recent = this.recent;
    for (let r = 0; r < recent.length; r++) {
      const known = recent[r].keys;
      if (known.length !== keys.length) continue;
      let i = 0;
      while (i < keys.length && known[i] === keys[i]) i++;
      if (i === keys.length) return recent[r].id;
    }
    const id = this.findShape(keys);
    if (id >= 0) {
      if (recent.length === 4) recent.pop();
      recent.unshift({ keys, id });
    }
    return id;
  }

  private findShape(keys: string[]): number {
    let node = this.shapeRoot;
    for (let i = 0; i < keys.length; i++) {
      node.next ??= new Map();
      let child = node.next.get(keys[i]);
      if (!child) {
        child = { id: -1, next: undefined };
        node.next.set(keys[i], child);
      }
      node = child;
    }
    if (node.id < 0) {
      if (this.shapeCount >= shapeLimit) return -1;
      node.id = this.shapeCount++;
      this.freshShapes.push(keys);
      this.columns.push(keys.map(() => new Column()));
    }
    return node.id;
  }
}

type Read = () => unknown;
type Build = (k: string[], r: Read) => Record<string, unknown>;

// An object of a known key list is one literal, so all the objects of one
// list share their layout, with their values in the object itself. Computed
// keys make own properties, "__proto__" too, as JSON.parse does.
const builders: Build[] = [
  () => ({}),
  (k, r) => ({ [k[0]]: r() }),
  (k, r) => ({ [k[0]]: r(), [k[1]]: r() }),
  (k, r) => ({ [k[0]]: r(), [k[1]]: r(), [k[2]]: r() }),
  (k, r) => ({ [k[0]]: r(), [k[1]]: r(), [k[2]]: r(), [k[3]]: r() }),
  (k, r) => ({ [k[0]]: r(), [k[1]]: r(), [k[2]]: r(), [k[3]]: r(), [k[4]]: r() }),
  (k, r) => ({ [k[0]]: r(), [k[1]]: r(), [k[2]]: r(), [k[3]]: r(), [k[4]]: r(), [k[5]]: r() }),
  (k, r) => ({ [k[0]]: r(), [k[1]]: r(), [k[2]]: r(), [k[3]]: r(), [k[4]]: r(), [k[5]]: r(), [k[6]]: r() }),
  (k, r) => ({ [k[0]]: r(), [k[1]]: r(), [k[2]]: r(), [k[3]]: r(), [k[4]]: r(), [k[5]]: r(), [k[6]]: r(), [k[7]]: r() }),
  (k, r) => ({
    [k[0]]: r(), [k[1]]: r(), [k[2]]: r(), [k[3]]: r(), [k[4]]: r(), [k[5]]: r(), [k[6]]: r(), [k[7]]: r(), [k[8]]: r(),
  }),
  (k, r) => ({
    [k[0]]: r(), [k[1]]: r(), [k[2]]: r(), [k[3]]: r(), [k[4]]: r(), [k[5]]: r(), [k[6]]: r(), [k[7]]: r(), [k[8]]: r(),
    [k[9]]: r(),
  }),
  (k, r) => ({
    [k[0]]: r(), [k[1]]: r(), [k[2]]: r(), [k[3]]: r(), [k[4]]: r(), [k[5]]: r(), [k[6]]: r(), [k[7]]: r(), [k[8]]: r(),
    [k[9]]: r(), [k[10]]: r(),
  }),
  (k, r) => ({
    [k[0]]: r(), [k[1]]: r(), [k[2]]: r(), [k[3]]: r(), [k[4]]: r(), [k[5]]: r(), [k[6]]: r(), [k[7]]: r(), [k[8]]: r(),
    [k[9]]: r(), [k[10]]: r(), [k[11]]: r(),
  }),
  (k, r) => ({
    [k[0]]: r(), [k[1]]: r(), [k[2]]: r(), [k[3]]: r(), [k[4]]: r(), [k[5]]: r(), [k[6]]: r(), [k[7]]: r(), [k[8]]: r(),
    [k[9]]: r(), [k[10]]: r(), [k[11]]: r(), [k[12]]: r(),
  }),
  (k, r) => ({
    [k[0]]: r(), [k[1]]: r(), [k[2]]: r(), [k[3]]: r(), [k[4]]: r(), [k[5]]: r(), [k[6]]: r(), [k[7]]: r(), [k[8]]: r(),
    [k[9]]: r(), [k[10]]: r(), [k[11]]: r(), [k[12]]: r(), [k[13]]: r(),
  }),
  (k, r) => ({
    [k[0]]: r(), [k[1]]: r(), [k[2]]: r(), [k[3]]: r(), [k[4]]: r(), [k[5]]: r(), [k[6]]: r(), [k[7]]: r(), [k[8]]: r(),
    [k[9]]: r(), [k[10]]: r(), [k[11]]: r(), [k[12]]: r(), [k[13]]: r(), [k[14]]: r(),
  }),
  (k, r) => ({
    [k[0]]: r(), [k[1]]: r(), [k[2]]: r(), [k[3]]: r(), [k[4]]: r(), [k[5]]: r(), [k[6]]: r(), [k[7]]: r(), [k[8]]: r(),
    [k[9]]: r(), [k[10]]: r(), [k[11]]: r(), [k[12]]: r(), [k[13]]: r(), [k[14]]: r(), [k[15]]: r(),
  }),
];

/** Sets a key as JSON.parse does: an own property, "__proto__" included. */
function define(o: Record<string, unknown>, key: string, value: unknown): void {
  if (key === '__proto__') Object.defineProperty(o, key, { value, writable: true, enumerable: true, configurable: true });
  else o[key] = value;
}

/** Strings as the back end writes them: the kept ones go on `table`; gives
 *  the part's own. Each is cut from the text of its kind, so that it shares
 *  that text's memory, and the narrow ones stay one byte a character. */
function cutStrings(text: NonNullable<CompactPart['text']>, table: string[]): string[] {
  const { narrow, wide, lengths } = text;
  const own: string[] = new Array(Math.max(0, lengths.length - text.kept));
  let n = 0;
  let w = 0;
  for (let i = 0; i < lengths.length; i++) {
    const word = lengths[i];
    const length = word & 0x7fffffff;
    const s = word >>> 31 ? wide.slice(w, (w += length)) : narrow.slice(n, (n += length));
    if (i < text.kept) table.push(s);
    else own[i - text.kept] = s;
  }
  if (n !== narrow.length || w !== wide.length) throw new Error('string lengths');
  return own;
}

/** The page's side: builds the elements of the parts of one worker, in the
 *  order that worker wrote them. Throws on a part that does not fit what
 *  came before (the hand-over then fails). */
export class ElementDecoder {
  private strings: string[] = [];
  private shapes: string[][] = [];

  decode(part: CompactPart): unknown[] {
    if (part.reset) {
      this.strings = [];
      this.shapes = [];
    }
    const strings = this.strings;
    const { kept } = part;
    let { own } = part;
    for (let i = 0; i < kept.length; i++) strings.push(kept[i]);
    if (part.text) own = cutStrings(part.text, strings);
    for (const keys of part.shapes) this.shapes.push(keys);
    const shapes = this.shapes;
    const { tape, numbers } = part;
    let at = 0;
    let nextNumber = 0;
    let nextOwn = 0;
    const read: Read = () => {
      if (at >= tape.length) throw new Error('cut short');
      const w = tape[at++];
      switch (w & 7) {
        case INT:
          return w >> 3;
        case STR: {
          const s = strings[w >>> 3];
          if (s === undefined) throw new Error('unknown string');
          return s;
        }
        case NUM:
          if (nextNumber >= numbers.length) throw new Error('no more numbers');
          return numbers[nextNumber++];
        case ARR: {
          const n = w >>> 3;
          const a = new Array(n);
          for (let i = 0; i < n; i++) a[i] = read();
          return a;
        }
        case OBJ: {
          const keys = shapes[w >>> 3];
          if (keys === undefined) throw new Error('unknown key list');
          const build = builders[keys.length];
          if (build) return build(keys, read);
          const o: Record<string, unknown> = {};
          for (let i = 0; i < keys.length; i++) define(o, keys[i], read());
          return o;
        }
        case LIT:
          return w === LIT ? null : w === ((2 << 3) | LIT);
        case OWN:
          if (nextOwn >= own.length) throw new Error('no more strings');
          return own[nextOwn++];
        case BAG: {
          const n = w >>> 3;
          const o: Record<string, unknown> = {};
          for (let i = 0; i < n; i++) {
            const key = read();
            if (typeof key !== 'string') throw new Error('key is not a string');
            define(o, key, read());
          }
          return o;
        }
      }
      throw new Error('unknown tag');
    };
    const out = new Array(part.count);
    for (let i = 0; i < part.count; i++) out[i] = read();
    if (at !== tape.length || nextNumber !== numbers.length || nextOwn !== own.length) throw new Error('left over');
    return out;
  }
}
