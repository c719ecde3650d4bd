import { CUE_CONTEXT_LINGER_MS, SoundCuePlayer } from './soundCues';

interface Started {
  type: string;
  frequency: [string, number, number][];
  start: number;
  stop: number;
}

class FakeCueContext {
  currentTime = 3;
  destination = {};
  closed = 0;
  oscillators: Started[] = [];
  gains: [string, number, number][][] = [];
  createOscillator() {
    const record: Started = { type: '', frequency: [], start: -1, stop: -1 };
    this.oscillators.push(record);
    return {
      set type(value: string) {
        record.type = value;
      },
      frequency: {
        setValueAtTime: (v: number, t: number) => record.frequency.push(['set', v, t]),
        exponentialRampToValueAtTime: (v: number, t: number) => record.frequency.push(['ramp', v, t]),
      },
      connect: () => undefined,
      start: (t: number) => (record.start = t),
      stop: (t: number) => (record.stop = t),
    };
  }
  createGain() {
    const ramps: [string, number, number][] = [];
    this.gains.push(ramps);
    return {
      gain: {
        setValueAtTime: (v: number, t: number) => ramps.push(['set', v, t]),
        exponentialRampToValueAtTime: (v: number, t: number) => ramps.push(['ramp', v, t]),
      },
      connect: () => undefined,
    };
  }
  resume = () => Promise.resolve();
  close = () => {
    this.closed += 1;
    return Promise.resolve();
  };
}

describe('sound cues', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('plays the join cue as two overlapping rising tones', () => {
    const context = new FakeCueContext();
    new SoundCuePlayer(() => context as never).play('join');
    const [first, second] = context.oscillators;
    expect(first).toEqual({ type: 'sine', frequency: [['set', 440, 3], ['ramp', 660, 3.16]], start: 3, stop: 3.17 });
    expect(second.start - first.start).toBeCloseTo(0.1152, 10);
    expect(second.frequency[1][1]).toBe(880);
    expect(context.gains[0]).toEqual([
      ['set', 0.0001, 3],
      ['ramp', 0.045, 3.02],
      ['ramp', 0.0001, 3.16],
    ]);
  });

  it('reuses one context within the linger time and closes it after the last cue', () => {
    const made: FakeCueContext[] = [];
    const player = new SoundCuePlayer(() => {
      made.push(new FakeCueContext());
      return made.at(-1) as never;
    });
    player.play('mute');
    vi.advanceTimersByTime(CUE_CONTEXT_LINGER_MS - 1);
    player.play('unmute');
    expect(made).toHaveLength(1);
    vi.advanceTimersByTime(CUE_CONTEXT_LINGER_MS - 1);
    expect(made[0].closed).toBe(0);
    vi.advanceTimersByTime(1);
    expect(made[0].closed).toBe(1);
    player.play('deafen');
    expect(made).toHaveLength(2);
    expect(made[1].oscillators[0].type).toBe('square');
  });

  it('never fails, with no audio facility or a broken one', () => {
    expect(() => new SoundCuePlayer(null).play('leave')).not.toThrow();
    expect(() =>
      new SoundCuePlayer(() => {
        throw new Error('no audio device');
      }).play('leave'),
    ).not.toThrow();
  });
});
