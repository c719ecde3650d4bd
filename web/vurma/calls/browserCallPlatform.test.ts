import { browserCallPlatform, GAIN_TIME_CONSTANT, microphoneThroughGain, timeDomainLevel } from './browserCallPlatform';
import type { CallAudioGraph, CallGainStage } from './CallPlatform';

const stream = (id: string) => ({ id, getTracks: () => [], getAudioTracks: () => [] }) as unknown as MediaStream;

function graph(overrides: Partial<CallAudioGraph> = {}): CallAudioGraph & { built: number } {
  const stage: CallGainStage = { setGain: () => undefined, disconnect: () => undefined };
  const made = {
    built: 0,
    resume: async () => undefined,
    gainStage: () => {
      made.built += 1;
      return { stage, output: stream('after-gain') };
    },
    levelMeter: () => ({ level: () => 0, disconnect: () => undefined }),
    close: async () => undefined,
    ...overrides,
  };
  return made;
}

describe('timeDomainLevel', () => {
  it.each([
    ['silence', new Uint8Array(256).fill(128), 0],
    ['full swing', Uint8Array.from({ length: 256 }, (_, i) => (i % 2 ? 0 : 256 - 1)), Math.sqrt((1 + (127 / 128) ** 2) / 2)],
    ['a quarter swing', Uint8Array.from({ length: 256 }, (_, i) => (i % 2 ? 96 : 160)), 0.25],
    ['no samples', new Uint8Array(0), 0],
  ])('%s', (_name, bytes, level) => {
    expect(timeDomainLevel(bytes)).toBeCloseTo(level, 6);
  });
});

describe('microphoneThroughGain', () => {
  it('sends the captured stream itself without a graph', async () => {
    const input = stream('mic');
    const mic = await microphoneThroughGain(async () => input, 100, null);
    expect(mic).toEqual({ input, output: input, gain: null });
  });

  it('sends the gain output at volume ÷ 100, even when the graph will not resume', async () => {
    let asked = -1;
    const g = graph({
      resume: async () => {
        throw new Error('suspended');
      },
      gainStage: (_input, gain) => {
        asked = gain;
        return { stage: { setGain: () => undefined, disconnect: () => undefined }, output: stream('after-gain') };
      },
    });
    const mic = await microphoneThroughGain(async () => stream('mic'), 150, g);
    expect(asked).toBe(1.5);
    expect(mic.output.id).toBe('after-gain');
    expect(mic.gain).not.toBeNull();
  });

  it('falls back to the raw stream when the gain stage cannot be built', async () => {
    const input = stream('mic');
    const g = graph({
      gainStage: () => {
        throw new Error('no destination track');
      },
    });
    expect(await microphoneThroughGain(async () => input, 100, g)).toEqual({ input, output: input, gain: null });
  });

  it('passes a capture failure on untouched', async () => {
    const refusal = Object.assign(new Error('denied'), { name: 'NotAllowedError' });
    const g = graph();
    await expect(
      microphoneThroughGain(
        async () => {
          throw refusal;
        },
        100,
        g,
      ),
    ).rejects.toBe(refusal);
    expect(g.built).toBe(0);
  });
});

describe('browserCallPlatform', () => {
  const peer = class {} as never;
  const getUserMedia = async () => stream('x');

  it.each([
    ['peer connections and capture', { RTCPeerConnection: peer, mediaDevices: { getUserMedia } }, true],
    ['no peer connections', { mediaDevices: { getUserMedia } }, false],
    ['no capture', { RTCPeerConnection: peer, mediaDevices: {} }, false],
    ['nothing', {}, false],
  ])('available() with %s', (_name, globals, expected) => {
    expect(browserCallPlatform(globals).available()).toBe(expected);
  });

  it('has no audio graph without an audio-context facility, and uses the prefixed one', () => {
    expect(browserCallPlatform({}).createAudioGraph()).toBeNull();
    class Prefixed {}
    expect(browserCallPlatform({ webkitAudioContext: Prefixed as never }).createAudioGraph()).not.toBeNull();
  });

  it('moves the gain with the short time constant from the current time, and builds source → gain → destination', () => {
    const calls: unknown[] = [];
    const track = { kind: 'audio' };
    const node = { gain: { value: 0, setTargetAtTime: (...args: unknown[]) => calls.push(args) }, connect: (to: unknown) => calls.push(['gain→', to]), disconnect: () => undefined };
    const destination = { stream: { getAudioTracks: () => [track] } };
    const source = { connect: (to: unknown) => calls.push(['source→', to === node ? 'gain' : 'other']), disconnect: () => undefined };
    class Context {
      currentTime = 12.5;
      createMediaStreamSource = () => source;
      createGain = () => node;
      createMediaStreamDestination = () => destination;
    }
    class FakeStream {
      constructor(readonly tracks: unknown[]) {}
    }
    vi.stubGlobal('MediaStream', FakeStream);
    try {
      const built = browserCallPlatform({ AudioContext: Context as never }).createAudioGraph()!.gainStage(stream('mic'), 0.4);
      expect(node.gain.value).toBe(0.4);
      expect((built.output as unknown as FakeStream).tracks).toEqual([track]);
      built.stage.setGain(2);
      expect(calls).toEqual([['source→', 'gain'], ['gain→', destination], [2, 12.5, GAIN_TIME_CONSTANT]]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('binds a remote stream once and ignores refused output routing and playback', async () => {
    let binds = 0;
    let bound: unknown = null;
    const element = {
      get srcObject() {
        return bound;
      },
      set srcObject(value) {
        binds += 1;
        bound = value;
      },
      sinks: [] as string[],
      setSinkId(id: string) {
        this.sinks.push(id);
        return Promise.reject(new Error('not allowed'));
      },
      play: () => Promise.reject(new Error('autoplay refused')),
    };
    const platform = browserCallPlatform({});
    const remote = stream('remote');
    platform.playRemoteAudio(element as unknown as HTMLAudioElement, remote, '');
    platform.playRemoteAudio(element as unknown as HTMLAudioElement, remote, 'speaker-2');
    await Promise.resolve();
    expect(binds).toBe(1);
    expect(element.sinks).toEqual(['', 'speaker-2']);
  });
});
