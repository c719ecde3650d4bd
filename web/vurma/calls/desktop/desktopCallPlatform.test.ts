import { describe, expect, it, vi } from 'vitest';
import type { CallBridge } from './callBridge';
import { failureText } from '../callMedia';
import { desktopCallPlatform } from './desktopCallPlatform';
import { asStream, EngineStream, EngineTrack } from './engineMedia';

type Call = { operation: string; args: Record<string, unknown> };

function bridge(answers: Record<string, (args: Record<string, unknown>) => unknown>): CallBridge & { calls: Call[] } {
  const calls: Call[] = [];
  return {
    calls,
    async call<T>(operation: string, args: Record<string, unknown> = {}) {
      calls.push({ operation, args });
      if (operation === 'events' && !answers.events) return new Promise<T>(() => undefined);
      const answer = answers[operation];
      if (!answer) throw `no ${operation}`;
      return answer(args) as T;
    },
  };
}

const devices = {
  enumerateDevices: async () =>
    [
      { kind: 'audioinput', deviceId: 'id-usb', label: 'USB Headset Mono', groupId: '' },
      { kind: 'audiooutput', deviceId: 'id-usb', label: 'USB Headset Speakers', groupId: '' },
    ] as MediaDeviceInfo[],
};

const micInfo = (label: string) => ({ id: 't1', kind: 'audio', label, settings: { deviceId: '' } });

describe('desktopCallPlatform', () => {
  it('is available only when the engine says so', async () => {
    const off = desktopCallPlatform(bridge({ available: () => ({ available: false }) }), devices);
    await off.ready;
    expect(off.available()).toBe(false);
    expect(() => off.createPeerConnection({})).toThrow('This device does not provide WebRTC media access.');
    const on = desktopCallPlatform(bridge({ available: () => ({ available: true }) }), devices);
    await on.ready;
    expect(on.available()).toBe(true);
  });

  it('opens the chosen microphone by the label the page lists, and keeps the capture outcomes', async () => {
    const b = bridge({ available: () => ({ available: true }), capture: (a) => micInfo((a.label as string) || 'System default'), track: () => micInfo('x') });
    const platform = desktopCallPlatform(b, devices);
    const graph = platform.createAudioGraph()!;
    const mic = await platform.openMicrophone('id-usb', 150, graph);
    const capture = b.calls.find((c) => c.operation === 'capture')!;
    expect(capture.args).toMatchObject({ kind: 'microphone', label: 'USB Headset Mono', microphoneVolume: 150, echoCancellation: true, noiseSuppression: true, autoGainControl: true });
    expect(mic.input.getAudioTracks()[0].label).toBe('USB Headset Mono');
    // The engine's volume is the gain stage, moved through the engine.
    mic.gain!.setGain(0.5);
    expect(b.calls.filter((c) => c.operation === 'track').at(-1)!.args).toEqual({ track: 't1', microphoneVolume: 50 });

    const fallback = await platform.openMicrophone('', 100, null);
    expect(b.calls.filter((c) => c.operation === 'capture').at(-1)!.args.label).toBe('');
    expect(fallback.input.getAudioTracks()[0].label).toBe('System default');
  });

  it('shares only what the user picks in the chooser, and nothing when it is closed', async () => {
    const screenInfo = (label: string) => ({ id: 't9', kind: 'video', label, settings: { width: 1280, height: 720 } });
    const picture = 'data:image/jpeg;base64,/9j/4AAQSkZJRg==';
    const listed = {
      sources: [
        { id: 'screen', kind: 'screen', name: 'Entire screen', thumbnail: picture },
        { id: 'window:77', kind: 'window', name: '<b>Notes</b>', thumbnail: 'javascript:alert(1)' },
        { id: 'window:78', kind: 'tab', name: 'not a kind the engine gives' },
        { id: 'window:79', kind: 'window', name: 'A picture too large', thumbnail: `data:image/jpeg;base64,${'A'.repeat(200_000)}` },
        { id: 'window:80', kind: 'window', name: 'No picture' },
      ],
    };
    const b = bridge({ available: () => ({ available: true }), screenSources: () => listed, capture: () => screenInfo('<b>Notes</b>') });
    const platform = desktopCallPlatform(b, devices);
    const choice = platform.screenChoice!;

    const shared = platform.openDisplay({ frameRate: 30 });
    await vi.waitFor(() => expect(choice.offer).not.toBeNull());
    // The odd entry costs its own row only, an odd picture only itself; names are kept as the
    // text they are.
    expect(choice.offer!.map((s) => [s.name, s.thumbnail])).toEqual([
      ['Entire screen', picture],
      ['<b>Notes</b>', null],
      ['A picture too large', null],
      ['No picture', null],
    ]);
    expect(b.calls.some((c) => c.operation === 'capture')).toBe(false);
    choice.pick('window:77');
    const stream = await shared;
    expect(stream.getVideoTracks()[0].label).toBe('<b>Notes</b>');
    expect(b.calls.find((c) => c.operation === 'capture')!.args).toMatchObject({ kind: 'screen', source: 'window:77', constraints: { frameRate: 30 } });
    expect(choice.offer).toBeNull();

    const closed = platform.openDisplay({});
    await vi.waitFor(() => expect(choice.offer).not.toBeNull());
    choice.pick('window:999');
    expect(choice.offer).not.toBeNull();
    choice.cancel();
    await expect(closed).rejects.toMatchObject({ name: 'AbortError' });
    expect(b.calls.filter((c) => c.operation === 'capture')).toHaveLength(1);
  });

  it.each([
    ['lists nothing to choose from', () => ({ sources: [] })],
    ['fails to list', () => {
      throw 'The call engine is not running.';
    }],
    ['answers a list of another shape', () => ({ sources: 'screen' })],
  ])('captures nothing and says sharing is not available when the engine %s', async (_case, screenSources) => {
    const b = bridge({ available: () => ({ available: true }), screenSources, capture: () => ({ id: 't9', kind: 'video', label: 'Screen', settings: { width: 1920, height: 1080 } }) });
    const platform = desktopCallPlatform(b, devices);
    await expect(platform.openDisplay({})).rejects.toBe('Screen sharing is not available on this system.');
    expect(platform.screenChoice!.offer).toBeNull();
    expect(b.calls.filter((c) => c.operation === 'capture')).toHaveLength(0);
  });

  it('shares through the system chooser where the portal is there: no chooser of its own, a cancel is quiet, a failure says why', async () => {
    const screenInfo = { id: 't9', kind: 'video', label: 'Screen', settings: { width: 1920, height: 1080, displaySurface: 'monitor' } };
    const answers: unknown[] = [{ cancelled: true }, 'The system could not start screen sharing.', screenInfo];
    const b = bridge({
      available: () => ({ available: true }),
      // An entry the page could list is no reason to show its chooser: the system's asks.
      screenSources: () => ({ sources: [{ id: 'screen', kind: 'screen', name: 'Entire screen' }], chooser: 'system' }),
      capture: () => {
        const next = answers.shift();
        if (typeof next === 'string') throw next;
        return next;
      },
    });
    const platform = desktopCallPlatform(b, devices);
    await expect(platform.openDisplay({ frameRate: 30 })).rejects.toMatchObject({ name: 'AbortError' });
    await expect(platform.openDisplay({})).rejects.toBe('The system could not start screen sharing.');
    const stream = await platform.openDisplay({ frameRate: 60 });
    expect(stream.getVideoTracks()[0].id).toBe('t9');
    expect(platform.screenChoice!.offer).toBeNull();
    const captures = b.calls.filter((c) => c.operation === 'capture');
    expect(captures).toHaveLength(3);
    for (const c of captures) expect(c.args).toMatchObject({ kind: 'screen', source: 'portal' });
    expect(captures[2].args.constraints).toEqual({ frameRate: 60 });
  });

  it.each([
    ['a portal share the system stopped', { sources: [], chooser: 'system' }],
    ['a window share whose window was closed', { sources: [{ id: 'window:77', kind: 'window', name: 'Notes' }] }],
  ])('ends %s, and only that track', async (_what, offer) => {
    let deliver: (events: unknown) => void = () => undefined;
    let asked = 0;
    const b = bridge({
      available: () => ({ available: true }),
      screenSources: () => offer,
      capture: () => ({ id: `t${asked + 5}`, kind: 'video', label: 'Screen' }),
      stopTrack: () => ({}),
      events: () => (asked++ === 0 ? new Promise((resolve) => (deliver = resolve)) : new Promise(() => undefined)),
    });
    const platform = desktopCallPlatform(b, devices);
    const opening = platform.openDisplay({});
    if (!('chooser' in offer)) {
      await vi.waitFor(() => expect(platform.screenChoice!.offer).not.toBeNull());
      platform.screenChoice!.pick('window:77');
    }
    const track = (await opening).getVideoTracks()[0] as unknown as EngineTrack;
    const ended = vi.fn();
    track.addEventListener('ended', ended);
    await vi.waitFor(() => expect(asked).toBeGreaterThan(0));
    deliver({ events: [{ seq: 1, type: 'trackended', track: 'not-a-local-track' }, { seq: 2, type: 'trackended', track: track.id }] });
    await vi.waitFor(() => expect(ended).toHaveBeenCalledTimes(1));
    expect(track.readyState).toBe('ended');
    // The engine lets go of what captured it; the stop the call then makes asks nothing more.
    await vi.waitFor(() => expect(b.calls.filter((c) => c.operation === 'stopTrack').map((c) => c.args)).toEqual([{ track: track.id }]));
    track.stop();
    expect(b.calls.filter((c) => c.operation === 'stopTrack')).toHaveLength(1);
  });

  it.each([
    ['The selected microphone is not connected.', 'microphone', 'The selected microphone is not connected.'],
    ['No microphone is connected.', 'microphone', 'No microphone was found. Connect one to join voice.'],
    ['No camera is connected.', 'camera', 'No camera was found. Connect one to turn the camera on.'],
  ] as const)('the engine answering "%s" reaches the call as "%s"', async (engine, device, shown) => {
    const platform = desktopCallPlatform(
      bridge({
        available: () => ({ available: true }),
        capture: () => {
          throw new Error(engine);
        },
      }),
      devices,
    );
    const opening = device === 'camera' ? platform.openCamera({}) : platform.openMicrophone('id-usb', 100, null);
    const error = await opening.catch((e: unknown) => e);
    expect((error as Error).message).toBe(engine);
    expect(failureText(error, device)).toBe(shown);
  });

  it('releases the engine call when the call closes its audio graph, and not before', async () => {
    const b = bridge({ available: () => ({ available: true }), capture: () => micInfo('System default'), track: () => micInfo('x'), release: () => ({}) });
    const platform = desktopCallPlatform(b, devices);
    const graph = platform.createAudioGraph()!;
    await platform.openMicrophone('', 100, graph);
    expect(b.calls.some((c) => c.operation === 'release')).toBe(false);
    await graph.close();
    expect(b.calls.filter((c) => c.operation === 'release')).toHaveLength(1);
  });

  it('holds no events request until the call captures or connects', async () => {
    const b = bridge({ available: () => ({ available: true }), capture: () => micInfo('System default'), playout: () => ({}) });
    const platform = desktopCallPlatform(b, devices);
    await platform.ready;
    platform.createAudioGraph();
    platform.playRemoteAudio({ volume: 1, muted: false, addEventListener: () => undefined } as unknown as HTMLAudioElement, {} as MediaStream, '');
    await Promise.resolve();
    expect(b.calls.some((c) => c.operation === 'events')).toBe(false);
    await platform.openMicrophone('', 100, null);
    expect(b.calls.filter((c) => c.operation === 'events')).toHaveLength(1);
  });

  it('forwards the sink element volume and deafen to the engine playout', async () => {
    const b = bridge({ available: () => ({ available: true }), playout: () => ({}) });
    const platform = desktopCallPlatform(b, devices);
    const element = { volume: 0.4, muted: true, addEventListener: () => undefined } as unknown as HTMLAudioElement;
    platform.playRemoteAudio(element, {} as MediaStream, '');
    await Promise.resolve();
    expect(b.calls.find((c) => c.operation === 'playout')!.args).toEqual({ speakerVolume: 40, deafened: true });
    // The sink applies its settings at every snapshot; only a change reaches the engine.
    platform.playRemoteAudio(element, {} as MediaStream, '');
    element.muted = false;
    platform.playRemoteAudio(element, {} as MediaStream, '');
    await Promise.resolve();
    expect(b.calls.filter((c) => c.operation === 'playout').map((c) => c.args)).toEqual([
      { speakerVolume: 40, deafened: true },
      { speakerVolume: 40, deafened: false },
    ]);
  });

  it('asks the engine for frames at the size the tile tells, in device pixels', async () => {
    const track = { kind: 'video', requestFrame: () => undefined, stop: () => undefined };
    const canvas = { width: 0, height: 0, getContext: () => null, captureStream: () => ({ getVideoTracks: () => [track], getTracks: () => [track] }) };
    const made = vi.spyOn(document, 'createElement').mockReturnValueOnce(canvas as unknown as HTMLCanvasElement);
    const engine = bridge({ frame: () => new Promise((resolve) => setTimeout(() => resolve({ frame: null }), 5)) });
    const platform = desktopCallPlatform(engine, devices);
    const remote = asStream(new EngineStream([new EngineTrack({ id: 'p1-r1', kind: 'video', label: 'video' }, engine, true)]));
    platform.displayStream(remote);
    platform.displaySize?.(remote, 640, 360);
    await vi.waitFor(() => expect(engine.calls.some((c) => c.operation === 'frame' && c.args.width === 640 && c.args.height === 360)).toBe(true));
    expect(engine.calls.find((c) => c.operation === 'frame')?.args.track).toBe('p1-r1');
    made.mockRestore();
  });

  it("gives a tile the canvas its track's frames are drawn on, one painter a track, and none for another stream", async () => {
    const track = { kind: 'video', requestFrame: () => undefined, stop: () => undefined };
    const canvas = { width: 0, height: 0, getContext: () => null, captureStream: () => ({ getVideoTracks: () => [track], getTracks: () => [track] }) };
    const made = vi.spyOn(document, 'createElement').mockReturnValue(canvas as unknown as HTMLCanvasElement);
    const engine = bridge({ frame: () => new Promise((resolve) => setTimeout(() => resolve({ frame: null }), 5)) });
    const platform = desktopCallPlatform(engine, devices);
    const remote = asStream(new EngineStream([new EngineTrack({ id: 'p1-r1', kind: 'video', label: 'video' }, engine, true)]));
    expect(platform.displayCanvas?.(remote)).toBe(canvas);
    expect(platform.displayCanvas?.(remote)).toBe(canvas);
    platform.displayStream(remote);
    expect(made.mock.calls.filter(([tag]) => tag === 'canvas')).toHaveLength(1);
    await vi.waitFor(() => expect(engine.calls.filter((c) => c.operation === 'frame').length).toBeGreaterThan(1));
    // One frame loop for the track, whichever the tile asked for.
    expect(new Set(engine.calls.filter((c) => c.operation === 'frame').map((c) => c.args.track))).toEqual(new Set(['p1-r1']));
    const browserStream = { getVideoTracks: () => [{ kind: 'video' }] } as unknown as MediaStream;
    expect(platform.displayCanvas?.(browserStream)).toBeNull();
    made.mockRestore();
  });
});
