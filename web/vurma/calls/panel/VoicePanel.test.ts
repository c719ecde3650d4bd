// The panel and the sink mounted in a DOM, over snapshots with fake streams.
import { flushSync, mount, unmount } from 'svelte';
import type { CallPlatform } from '../CallPlatform';
import { asStream, FakeStream, FakeTrack } from '../testing/fakeCall';
import { idleVoiceSnapshot, type VoiceParticipant, type VoiceSnapshot } from '../voiceSnapshot';
import VoiceAudioSink from './VoiceAudioSink.svelte';
import VoicePanel from './VoicePanel.svelte';

const platform = (): CallPlatform & { played: [HTMLAudioElement, MediaStream, string][] } => {
  const played: [HTMLAudioElement, MediaStream, string][] = [];
  return {
    played,
    available: () => true,
    createPeerConnection: () => {
      throw new Error('unused');
    },
    createAudioGraph: () => null,
    openMicrophone: async () => {
      throw new Error('unused');
    },
    openCamera: async () => {
      throw new Error('unused');
    },
    openDisplay: async () => {
      throw new Error('unused');
    },
    playRemoteAudio: (element, stream, speakerId) => {
      played.push([element, stream, speakerId]);
    },
    // The test DOM binds only its own stream objects.
    displayStream: () => new MediaStream(),
  };
};

function person(patch: Partial<VoiceParticipant>): VoiceParticipant {
  return { connection: 'connected', local: false, peerId: 'p', speaking: false, streams: [], username: 'bob', ...patch };
}

function snapshot(participants: VoiceParticipant[], patch: Partial<VoiceSnapshot> = {}): VoiceSnapshot {
  return { ...idleVoiceSnapshot(), phase: 'connected', participants, ...patch };
}

const noop = () => undefined;
let mounted: ReturnType<typeof mount>[] = [];
afterEach(() => {
  for (const m of mounted) unmount(m);
  mounted = [];
  document.body.innerHTML = '';
});

function panel(voice: VoiceSnapshot, onPresentationChange = vi.fn(), maxScreenFrameRate?: number, extra: Partial<CallPlatform> = {}) {
  const target = document.createElement('div');
  document.body.append(target);
  mounted.push(
    mount(VoicePanel, {
      target,
      props: {
        voice,
        roomName: 'general',
        onToggleMute: noop,
        onToggleDeafen: noop,
        onToggleCamera: noop,
        onToggleScreen: noop,
        onPresentationChange,
        onLeave: noop,
        platform: { ...platform(), maxScreenFrameRate, ...extra },
      },
    }),
  );
  flushSync();
  return target;
}

describe('VoicePanel', () => {
  it('shows a camera and a screen share of one participant as two labelled tiles', () => {
    const camera = asStream(new FakeStream([new FakeTrack('video')]));
    const screenTrack = new FakeTrack('video');
    screenTrack.settings = { displaySurface: 'monitor' };
    const screen = asStream(new FakeStream([screenTrack, new FakeTrack('audio')]));
    const mic = asStream(new FakeStream([new FakeTrack('audio')]));
    const target = panel(snapshot([person({ streams: [mic, camera, screen] })]));
    const tiles = [...target.querySelectorAll('.voice-tile')];
    expect(tiles.map((t) => t.querySelector('.voice-tile-kind')?.textContent)).toEqual(['Camera', 'Screen share']);
    expect(tiles.map((t) => t.querySelector('button')?.getAttribute('aria-label'))).toEqual([
      'Open Camera from bob full screen',
      'Open Screen share from bob full screen',
    ]);
    expect(target.querySelector('.voice-tiles')?.classList.contains('two')).toBe(true);
  });

  it("shows the canvas a platform draws a stream on in that stream's tile, in place of a video, and gives its size", () => {
    const drawn = asStream(new FakeStream([new FakeTrack('video')]));
    const played = asStream(new FakeStream([new FakeTrack('video')]));
    const canvas = document.createElement('canvas');
    const sized: [MediaStream, number, number][] = [];
    const observed: Element[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(private readonly tell: () => void) {}
        observe(element: Element) {
          observed.push(element);
          this.tell();
        }
        disconnect() {}
      },
    );
    const target = panel(snapshot([person({ streams: [drawn] }), person({ username: 'cai', peerId: 'q', streams: [played] })]), vi.fn(), undefined, {
      displayCanvas: (stream) => (stream === drawn ? canvas : null),
      displaySize: (stream, width, height) => sized.push([stream, width, height]),
    });
    const [first, second] = [...target.querySelectorAll('.voice-tile')];
    expect(first.querySelector('canvas')).toBe(canvas);
    expect(first.querySelector('video')).toBeNull();
    expect(second.querySelector('video')).not.toBeNull();
    expect(second.querySelector('canvas')).toBeNull();
    expect(observed).toContain(canvas);
    expect(sized.some(([stream]) => stream === drawn)).toBe(true);
    vi.unstubAllGlobals();
  });

  it('reads "{name} (You)" on the own card with no note, and notes the others by their connection', () => {
    const target = panel(
      snapshot([
        person({ local: true, connection: 'local', peerId: 'me', username: 'ann' }),
        person({ peerId: 'b', connection: 'new', username: 'bob' }),
        person({ peerId: 'c', connection: 'disconnected', username: '' }),
      ]),
    );
    const cards = [...target.querySelectorAll('.voice-card')];
    expect(cards.map((c) => c.querySelector('.voice-name')?.textContent)).toEqual(['ann (You)', 'bob', '']);
    expect(cards.map((c) => c.querySelector('.voice-note')?.textContent ?? null)).toEqual([null, 'Connecting', 'Disconnected']);
    expect(cards.map((c) => c.querySelector('.voice-avatar')?.textContent)).toEqual(['A', 'B', '?']);
  });

  it('switches to the compact grid above six participants', () => {
    const six = Array.from({ length: 6 }, (_, i) => person({ peerId: `p${i}` }));
    expect(panel(snapshot(six)).querySelector('.voice-grid')?.classList.contains('compact')).toBe(false);
    const seven = [...six, person({ peerId: 'p7' })];
    expect(panel(snapshot(seven)).querySelectorAll('.voice-grid.compact')).toHaveLength(1);
  });

  it('renders names and errors from the host as text', () => {
    const target = panel(snapshot([person({ username: '<img src=x onerror=alert(1)>' })], { error: '<b>bad</b>' }));
    expect(target.querySelector('img')).toBeNull();
    expect(target.querySelector('b')).toBeNull();
    expect(target.querySelector('[role="alert"]')?.textContent).toBe('<b>bad</b>');
  });

  it('marks a speaking card, and offers the presentation choices with one field replaced', () => {
    const onChange = vi.fn();
    const target = panel(snapshot([person({ speaking: true })], { presentation: { fps: 30, resolution: 1080 } }), onChange);
    expect(target.querySelector('.voice-card.speaking')).not.toBeNull();
    const display = target.querySelector('button[aria-label="Display: Presentation settings"]') as HTMLButtonElement;
    expect(display.getAttribute('aria-expanded')).toBe('false');
    display.click();
    flushSync();
    const [fps, resolution] = [...target.querySelectorAll('[aria-label="Presentation settings"][role="dialog"] select')] as HTMLSelectElement[];
    expect([...fps.options].map((o) => o.textContent)).toEqual(['15 FPS', '24 FPS', '30 FPS', '60 FPS', '120 FPS']);
    expect([...resolution.options].map((o) => o.textContent)).toEqual(['720p', '1080p', '1440p']);
    fps.value = '60';
    fps.dispatchEvent(new Event('change', { bubbles: true }));
    expect(onChange).toHaveBeenCalledWith({ fps: 60, resolution: 1080 });
  });

  it('offers no frame rate above what the platform can capture and says so; without a limit it says nothing', () => {
    for (const [max, enabled, note] of [
      [60, ['15 FPS', '24 FPS', '30 FPS', '60 FPS'], 'This device shares the screen at up to 60 FPS.'],
      [undefined, ['15 FPS', '24 FPS', '30 FPS', '60 FPS', '120 FPS'], null],
    ] as const) {
      const target = panel(snapshot([person({})], { presentation: { fps: 30, resolution: 1080 } }), vi.fn(), max);
      (target.querySelector('button[aria-label="Display: Presentation settings"]') as HTMLButtonElement).click();
      flushSync();
      const fps = target.querySelector('[role="dialog"] select') as HTMLSelectElement;
      expect([...fps.options].map((o) => o.textContent)).toEqual(['15 FPS', '24 FPS', '30 FPS', '60 FPS', '120 FPS']);
      expect([...fps.options].filter((o) => !o.disabled).map((o) => o.textContent)).toEqual(enabled);
      expect(target.querySelector('.voice-picker-note')?.textContent ?? null).toBe(note);
      target.remove();
    }
  });

  it.each([
    ['off', {}],
    ['on', { muted: true, deafened: true, cameraOn: true, screenOn: true }],
  ])('names each control with the word it shows, everything %s', (_state, patch) => {
    const target = panel(snapshot([person({ local: true })], patch));
    const controls = [...target.querySelectorAll('.voice-controls button')].map((b) => [b.textContent!.trim().toLowerCase(), b.getAttribute('aria-label')!.toLowerCase()]);
    expect(controls.length).toBe(6);
    expect(controls.filter(([shown, name]) => !name.includes(shown))).toEqual([]);
  });

  it('opens the presentation picker with the focus on its first choice, and Escape closes it back to Display', () => {
    const target = panel(snapshot([person({ local: true })]));
    const display = target.querySelector('button[aria-label="Display: Presentation settings"]') as HTMLButtonElement;
    display.click();
    flushSync();
    const picker = target.querySelector<HTMLElement>('[role="dialog"][aria-label="Presentation settings"]')!;
    expect(document.activeElement).toBe(picker.querySelector('select'));
    picker.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    flushSync();
    expect([target.querySelector('[role="dialog"]'), document.activeElement]).toEqual([null, display]);
  });

  it('shows the joining text while joining', () => {
    const target = panel(snapshot([], { phase: 'joining' }));
    expect(target.textContent).toContain('Connecting to voice…');
    expect(target.textContent).toContain('Requesting microphone access');
  });
});

describe('VoiceAudioSink', () => {
  function sink(voice: VoiceSnapshot, speakerVolume: number) {
    const target = document.createElement('div');
    document.body.append(target);
    const p = platform();
    mounted.push(mount(VoiceAudioSink, { target, props: { voice, media: { speakerId: 'spk', speakerVolume }, platform: p } }));
    flushSync();
    return { audio: [...target.querySelectorAll('audio')], p };
  }

  const mic = asStream(new FakeStream([new FakeTrack('audio')]));
  const camera = asStream(new FakeStream([new FakeTrack('video')]));
  const own = asStream(new FakeStream([new FakeTrack('audio')]));
  const people = [person({ local: true, peerId: 'me', streams: [own] }), person({ peerId: 'b', streams: [mic, camera] })];

  it.each([
    [40, false, 0.4],
    [100, true, 1],
    [250, false, 1],
  ])('speaker volume %i, deafened %s: every remote audio stream plays at %d', (volume, deafened, expected) => {
    const { audio, p } = sink(snapshot(people, { deafened }), volume);
    expect(audio).toHaveLength(1);
    expect(audio[0].volume).toBe(expected);
    expect(audio[0].muted).toBe(deafened);
    expect(p.played.map(([, stream, speaker]) => [stream.id, speaker])).toEqual([[mic.id, 'spk']]);
  });
});
