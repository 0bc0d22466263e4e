import { describe, expect, it } from 'vitest';
import { NOTHING_PLAYING, WaveformPlayer, type PlaybackPosition } from './waveformPlayer';

/**
 * A back end whose calls stay out until the test answers them, so the order
 * in which replies come back can be chosen case by case.
 */
function backEnd() {
  const out: { cmd: string; args?: Record<string, unknown>; answer: (v: unknown) => void }[] = [];
  const call = <T,>(cmd: string, args?: Record<string, unknown>) =>
    new Promise<T>((resolve) => out.push({ cmd, args, answer: resolve as (v: unknown) => void }));
  const take = (cmd: string) => {
    const i = out.findIndex((c) => c.cmd === cmd);
    if (i < 0) throw new Error(`no ${cmd} call is out (out: ${out.map((c) => c.cmd).join(', ')})`);
    return out.splice(i, 1)[0];
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { out, call, take, settle };
}

const FILE = '/lib/Door Slam.wav';
const at = (seconds: number, playing = true, path = FILE): PlaybackPosition => ({ path, seconds, playing });

/** A player showing FILE, over a back end of its own. */
function showing() {
  const b = backEnd();
  const p = new WaveformPlayer(b.call, () => 0);
  p.showFile(FILE);
  return { b, p };
}

/** The same, with FILE playing from its start. */
async function playing() {
  const { b, p } = showing();
  const started = p.play();
  b.take('play_audio').answer('Playing audio');
  await started;
  expect(p.playing).toBe(true);
  return { b, p };
}

describe('the waveform strip: a click while playing, then Space', () => {
  it('the sound ended before the seek reached it: playing starts again at the click, and Space stops it', async () => {
    const { b, p } = await playing();
    const pressed = p.press(1.2);
    b.take('seek_audio').answer(NOTHING_PLAYING);
    await b.settle();
    const play = b.take('play_audio');
    expect(play.args).toEqual({ path: FILE, start: 1.2 });
    play.answer('Playing audio');
    await pressed;
    expect(p.playing).toBe(true);
    void p.toggle(); // Space
    expect(b.take('stop_audio')).toBeTruthy();
    expect(p.playing).toBe(false);
    expect(p.playhead).toBe(1.2);
  });

  it('a position read while the seek was out cannot end playing; Space stops', async () => {
    const cases: [string, PlaybackPosition | null][] = [
      ['the sound had ended', at(1.9, false)],
      ['nothing was loaded', null],
      ['the old place', at(0.4)],
    ];
    for (const [what, reply] of cases) {
      const { b, p } = await playing();
      const pressed = p.press(0.9);
      const polled = p.poll(); // asked while the seek is out
      await b.settle();
      b.take('seek_audio').answer('Seeked');
      await pressed;
      if (b.out.some((c) => c.cmd === 'playback_position')) b.take('playback_position').answer(reply);
      await polled;
      expect(p.playing, what).toBe(true);
      expect(p.position(2), what).toBe(0.9);
      void p.toggle();
      expect(b.out.map((c) => c.cmd), what).toEqual(['stop_audio']);
      expect(p.playing, what).toBe(false);
      expect(p.playhead, what).toBe(0.9);
    }
  });

  it('a reading asked before the click and answered after it is dropped', async () => {
    const { b, p } = await playing();
    const polled = p.poll();
    await b.settle();
    const reading = b.take('playback_position');
    const pressed = p.press(0.5);
    reading.answer(at(1.8, false));
    await polled;
    expect(p.playing).toBe(true);
    b.take('seek_audio').answer('Seeked');
    await pressed;
    void p.toggle();
    expect(p.playing).toBe(false);
    expect(p.playhead).toBe(0.5);
  });

  it('after the seek, readings follow the sound again and the end of the sound ends playing', async () => {
    const { b, p } = await playing();
    const pressed = p.press(0.5);
    b.take('seek_audio').answer('Seeked');
    await pressed;
    let polled = p.poll();
    await b.settle();
    b.take('playback_position').answer(at(0.7));
    await polled;
    expect(p.anchor.seconds).toBe(0.7);
    polled = p.poll();
    await b.settle();
    b.take('playback_position').answer(at(2, false));
    await polled;
    expect(p.playing).toBe(false);
    expect(p.playhead).toBe(0.5);
  });

  it('Space while the play is still starting: the stop is sent again once the play has started', async () => {
    const { b, p } = showing();
    const started = p.play();
    void p.toggle(); // Space again before the play has started: a stop
    b.take('stop_audio').answer('No audio is playing'); // reached the audio thread first
    b.take('play_audio').answer('Playing audio');
    await started;
    expect(p.playing).toBe(false);
    expect(b.out.map((c) => c.cmd)).toEqual(['stop_audio']);
  });

  it('a reading asked while the stop is still out cannot start playing again', async () => {
    const { b, p } = await playing();
    void p.toggle(); // Space: a stop, not yet carried out by the audio thread
    const polled = p.poll();
    await b.settle();
    if (b.out.some((c) => c.cmd === 'playback_position')) b.take('playback_position').answer(at(0.6));
    await polled;
    expect(p.playing).toBe(false);
    expect(p.playhead).toBe(0);
    b.take('stop_audio').answer('Audio stopped');
    await b.settle();
    const after = p.poll();
    await b.settle();
    b.take('playback_position').answer(null);
    await after;
    expect(p.playing).toBe(false);
    expect(p.playhead).toBe(0);
  });

  it('without a click, Space returns the playhead to where playing began', async () => {
    const { b, p } = showing();
    await p.press(0.3); // not playing: only the playhead moves
    expect(b.out).toEqual([]);
    const started = p.play();
    b.take('play_audio').answer('Playing audio');
    await started;
    void p.toggle();
    expect(p.playhead).toBe(0.3);
  });
});
