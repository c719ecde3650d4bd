// Short synthesised cues of call events. All cues share one audio context of their own, kept
// open while cues follow each other and closed two seconds after the last one.

export type SoundCue =
  | 'join'
  | 'leave'
  | 'mute'
  | 'unmute'
  | 'deafen'
  | 'undeafen'
  | 'camera-on'
  | 'camera-off'
  | 'screen-on'
  | 'screen-off';

interface Tone {
  wave: OscillatorType;
  from: number;
  to: number;
  seconds: number;
}

const tone = (wave: OscillatorType, from: number, to: number, seconds: number): Tone => ({ wave, from, to, seconds });

export const soundCues: Readonly<Record<SoundCue, readonly Tone[]>> = Object.freeze({
  join: [tone('sine', 440, 660, 0.16), tone('sine', 660, 880, 0.18)],
  leave: [tone('sine', 660, 440, 0.18), tone('sine', 440, 330, 0.2)],
  mute: [tone('triangle', 390, 310, 0.1)],
  unmute: [tone('triangle', 390, 520, 0.1)],
  deafen: [tone('square', 340, 260, 0.1)],
  undeafen: [tone('square', 340, 500, 0.1)],
  'camera-on': [tone('sine', 520, 720, 0.12)],
  'camera-off': [tone('sine', 520, 360, 0.12)],
  'screen-on': [tone('sine', 560, 780, 0.12)],
  'screen-off': [tone('sine', 560, 390, 0.12)],
});

const FLOOR = 0.0001;
const PEAK = 0.045;
/** Each tone starts before the previous one has faded, so a cue sounds as one gesture. */
const OVERLAP = 0.72;
export const CUE_CONTEXT_LINGER_MS = 2000;

type CueContext = Pick<AudioContext, 'currentTime' | 'destination' | 'createOscillator' | 'createGain' | 'resume' | 'close'>;

function pageCueContext(): (() => CueContext) | null {
  if (typeof window === 'undefined') return null;
  const page = window as unknown as { AudioContext?: new () => AudioContext; webkitAudioContext?: new () => AudioContext };
  const Context = page.AudioContext ?? page.webkitAudioContext;
  return Context ? () => new Context() : null;
}

export class SoundCuePlayer {
  readonly #create: (() => CueContext) | null;
  #context: CueContext | null = null;
  #closeTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(create: (() => CueContext) | null = pageCueContext()) {
    this.#create = create;
  }

  play(cue: SoundCue): void {
    try {
      if (!this.#create) return;
      const context = (this.#context ??= this.#create());
      if (this.#closeTimer !== null) clearTimeout(this.#closeTimer);
      context.resume().catch(() => undefined);
      let at = context.currentTime;
      for (const { wave, from, to, seconds } of soundCues[cue]) {
        const oscillator = context.createOscillator();
        const gain = context.createGain();
        oscillator.type = wave;
        oscillator.frequency.setValueAtTime(from, at);
        oscillator.frequency.exponentialRampToValueAtTime(to, at + seconds);
        gain.gain.setValueAtTime(FLOOR, at);
        gain.gain.exponentialRampToValueAtTime(PEAK, at + Math.min(0.02, seconds / 4));
        gain.gain.exponentialRampToValueAtTime(FLOOR, at + seconds);
        oscillator.connect(gain);
        gain.connect(context.destination);
        oscillator.start(at);
        oscillator.stop(at + seconds + 0.01);
        at += seconds * OVERLAP;
      }
      this.#closeTimer = setTimeout(() => this.#close(context), CUE_CONTEXT_LINGER_MS);
    } catch {
      // a cue is a courtesy; the call goes on without it
    }
  }

  #close(context: CueContext): void {
    this.#closeTimer = null;
    if (this.#context === context) this.#context = null;
    context.close().catch(() => undefined);
  }
}

const pagePlayer = new SoundCuePlayer();

/** Plays one cue on the page's cue context; never fails. */
export function playSoundCue(cue: SoundCue): void {
  pagePlayer.play(cue);
}
