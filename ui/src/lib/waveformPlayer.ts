// Playing the waveform strip's file: where the playhead is, whether the
// strip plays, where a stop puts the playhead back, and how the replies of
// the back end's playback calls are ordered. Every play, stop and click
// advances a counter; a position reply that was out while the counter moved
// is dropped, and so is one that was out while a play, a seek or a stop was
// still being carried out, so a reply about the sound as it was can never undo
// what the user just did.
console.log('Loading module: waveformPlayer.ts');

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface PlaybackPosition {
  path: string;
  seconds: number;
  playing: boolean;
}

/** The seek's answer when nothing plays any more (the sound ended meanwhile). */
export const NOTHING_PLAYING = 'Nothing playing';

export class WaveformPlayer {
  path = '';
  /** Where the playhead rests while stopped (seconds). */
  playhead = 0;
  /** Where the last play started or the last click put the playhead. */
  resumeAt = 0;
  playing = false;
  /** The live position's anchor: at `time` (ms) the sound was at `seconds`. */
  anchor = { seconds: 0, time: 0 };
  private count = 0;
  /** The count the last stop left. */
  private stoppedAt = 0;
  /** Plays and seeks still out; position replies are not trusted meanwhile. */
  private busy = 0;
  /** The count of the play that is still starting, or 0. */
  private starting = 0;

  constructor(
    private readonly call: Invoke,
    private readonly now: () => number = () => performance.now(),
    private readonly changed: () => void = () => {},
  ) {}

  /** A new file is shown: a different path puts the playhead at 0 and forgets playing. */
  showFile(path: string): void {
    if (path !== this.path) {
      this.playhead = 0;
      this.resumeAt = 0;
      this.playing = false;
    }
    this.path = path;
    this.changed();
  }

  /** Where the playhead is drawn: the live position while playing. */
  position(length: number): number {
    if (!this.playing) return this.playhead;
    return Math.min(length, this.anchor.seconds + (this.now() - this.anchor.time) / 1000);
  }

  async play(): Promise<void> {
    const mine = ++this.count;
    this.resumeAt = this.playhead;
    this.anchor = { seconds: this.playhead, time: this.now() };
    this.busy++;
    this.starting = mine;
    let started = false;
    try {
      await this.call('play_audio', { path: this.path, start: this.playhead });
      started = true;
    } catch (e) {
      console.error('Playback failed:', e);
    } finally {
      this.busy--;
      if (this.starting === mine) this.starting = 0;
    }
    if (!started) return this.changed();
    if (this.stoppedAt > mine) {
      // Stopped while the play was starting: the stop may have reached the
      // audio thread first, so it goes again.
      this.sendStop();
      return;
    }
    this.playing = true;
    this.changed();
    // Clicked while the play was starting: it carries on from the click.
    if (mine !== this.count) await this.press(this.playhead);
  }

  stop(): void {
    this.stoppedAt = ++this.count;
    this.playing = false;
    this.playhead = this.resumeAt;
    this.sendStop();
    this.changed();
  }

  /** Sends a stop; a reading asked before it is carried out may still find the sound playing, so none is trusted meanwhile. */
  private sendStop(): void {
    this.busy++;
    this.call('stop_audio')
      .catch(() => {})
      .finally(() => this.busy--);
  }

  /** Space and the play button: a play that is still starting counts as playing. */
  toggle(): Promise<void> | void {
    return this.playing || this.starting ? this.stop() : this.play();
  }

  /**
   * A click on the strip at `seconds`: the playhead (and the resume point)
   * go there; while playing, the sound carries on from there. When the sound
   * ended before the seek reached it, playing starts again from the click.
   */
  async press(seconds: number): Promise<void> {
    this.playhead = seconds;
    this.resumeAt = seconds;
    const mine = ++this.count;
    if (!this.playing) {
      this.changed();
      return;
    }
    this.anchor = { seconds, time: this.now() };
    this.changed();
    this.busy++;
    let reply: unknown;
    try {
      reply = await this.call('seek_audio', { seconds });
    } catch {
      reply = null;
    } finally {
      this.busy--;
    }
    if (mine !== this.count) return;
    if (reply === NOTHING_PLAYING) {
      await this.play();
      return;
    }
    // Replies asked for while the seek was out may describe the old place.
    this.count++;
  }

  /** One reading of the back end's position. */
  async poll(): Promise<void> {
    if (this.busy > 0) return;
    const asked = this.count;
    let pos: PlaybackPosition | null;
    try {
      pos = await this.call<PlaybackPosition | null>('playback_position');
    } catch {
      return;
    }
    if (asked !== this.count || this.busy > 0) return;
    if (pos && pos.playing && pos.path === this.path) {
      this.anchor = { seconds: pos.seconds, time: this.now() };
      if (!this.playing) this.playing = true;
      this.changed();
    } else if (this.playing) {
      this.playing = false;
      this.playhead = this.resumeAt;
      this.changed();
    }
  }
}
