// What the page's JSON workers do with each message (jsonParser.worker.ts
// only wires it to the worker's scope): a whole answer's gzip pieces become
// its value; a piece of an array answer becomes its elements in parts, in the
// compact form of compactElements.ts, one message a part (a piece the back
// end wrote in that form is only read; one of JSON text is parsed and
// written in it, or, asked for text, sent as the texts of its parts, which
// the page parses itself). The pieces of
// one array answer may be shared out between several workers: each keeps
// what it has sent of the answer, since its parts refer back to it, until
// its last piece.
import { ElementEncoder } from './compactElements';
import { compactPieceParts, parseGzipPieces, unpackPieceParts } from './storedAnswer';

console.log('Loading module: jsonWork.ts');

/** A whole answer. */
export interface ParseRequest {
  job: number;
  pieces: ArrayBuffer[];
  size: number;
}

/** One piece of an array answer. With `compact`, its values go back in the
 *  compact form, and `last` tells this worker gets no more of the answer;
 *  without, the texts of its parts go back. */
export interface PieceRequest {
  job: number;
  index: number;
  piece: ArrayBuffer;
  compact?: boolean;
  last?: boolean;
}

export type Post = (message: unknown, transfer?: Transferable[]) => void;

/** How long what was sent of an answer is kept after its latest piece, when
 *  its last piece never comes (its hand-over failed or was left): longer
 *  than the back end keeps any piece. */
const encoderLifetimeMs = 120_000;

/** One worker's work: messages are handled one at a time, in order. */
export class JsonWork {
  private encoders = new Map<number, { encoder: ElementEncoder; used: number }>();

  constructor(private post: Post) {}

  /** What is kept of array answers still arriving. */
  get answersKept(): number {
    return this.encoders.size;
  }

  private encoderFor(job: number): ElementEncoder {
    const now = Date.now();
    for (const [j, e] of this.encoders) if (now - e.used > encoderLifetimeMs) this.encoders.delete(j);
    let entry = this.encoders.get(job);
    if (!entry) this.encoders.set(job, (entry = { encoder: new ElementEncoder(), used: now }));
    entry.used = now;
    return entry.encoder;
  }

  async handle(data: ParseRequest | PieceRequest): Promise<void> {
    const post = this.post;
    if ('piece' in data && !data.compact) {
      const { job, index, piece } = data;
      try {
        const { bytes, parts } = await unpackPieceParts(piece);
        parts.forEach(({ compact, text, transfer }, part) =>
          post({ job, index, part, parts: parts.length, ok: true, bytes, ...(compact ? { compact } : { text }) }, transfer),
        );
      } catch (e) {
        post({ job, index, ok: false, error: String(e) });
      }
      return;
    }
    if ('piece' in data) {
      const { job, index, piece } = data;
      const encoder = this.encoderFor(job);
      if (data.last) this.encoders.delete(job);
      try {
        await compactPieceParts(piece, encoder, (compact, transfer, part, parts, bytes) =>
          post({ job, index, part, parts, ok: true, bytes, compact }, transfer),
        );
      } catch (e) {
        this.encoders.delete(job);
        post({ job, index, ok: false, error: String(e) });
      }
      return;
    }
    const { job, pieces, size } = data;
    try {
      post({ job, ok: true, value: await parseGzipPieces(pieces, size) });
    } catch (e) {
      post({ job, ok: false, error: String(e) });
    }
  }
}
