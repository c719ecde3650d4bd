import { DEFAULT_MEDIA } from '../../shell/preferences/MediaSettings';
import { Generation } from '../../shell/state/Generation';
import { NOT_ALLOWED, SpeakingDetector } from './callMedia';
import type { CallSession } from './callSession';
import { LocalMedia } from './LocalMedia';
import { PRESENTATION_KEY } from './presentation';
import { asStream, deferred, FakeHost, FakePeerConnection, FakeStream, FakeTrack, FakePlatform } from './testing/fakeCall';
import { A, B, C, joinedPair, rig, run, settle } from './testing/engineRig';
import { idleVoiceSnapshot, type VoiceSnapshot } from './voiceSnapshot';

beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] }));
afterEach(() => vi.useRealTimers());

describe('VoiceEngine media', () => {
  async function twoInCall() {
    const { host, a, b } = await joinedPair();
    await run(1000);
    return { host, a, b };
  }

  it('two quick camera toggles while it starts leave it off and stop the late stream', async () => {
    const { a, b } = await twoInCall();
    const late = deferred<MediaStream>();
    a.platform.camera = () => late.promise;
    const first = a.engine.toggleCamera();
    await a.engine.toggleCamera();
    const stream = asStream(new FakeStream([new FakeTrack('video')]));
    late.resolve(stream);
    await first;
    expect(a.engine.snapshot.cameraOn).toBe(false);
    expect(stream.getTracks()[0].readyState).toBe('ended');
    expect(a.platform.cameraRequests).toEqual([{ width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30, max: 60 } }]);
    await a.engine.leave();
    await b.engine.leave();
  });

  it('a refused camera shows the access sentence and keeps the camera off', async () => {
    const { a, b } = await twoInCall();
    a.platform.camera = async () => {
      throw Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' });
    };
    await a.engine.toggleCamera();
    expect(a.engine.snapshot).toMatchObject({ cameraOn: false, error: NOT_ALLOWED });
    await a.engine.leave();
    await b.engine.leave();
  });

  it('a camera reaches the peer, and stopping it takes its track away again', async () => {
    const { a, b } = await twoInCall();
    await a.engine.toggleCamera();
    await run(2000);
    expect(a.engine.snapshot.cameraOn).toBe(true);
    expect(a.cues.at(-1)).toBe('camera-on');
    const seen = () => b.engine.snapshot.participants[1].streams.flatMap((s) => s.getVideoTracks()).length;
    expect(seen()).toBe(1);
    await a.engine.toggleCamera();
    await run(2000);
    expect(a.engine.snapshot.cameraOn).toBe(false);
    expect(seen()).toBe(0);
    await a.engine.leave();
    await b.engine.leave();
  });

  it('a share ended from the system control turns sharing off with its cue', async () => {
    const { a, b } = await twoInCall();
    const video = new FakeTrack('video');
    a.platform.display = async () => asStream(new FakeStream([video]));
    await a.engine.toggleScreen();
    expect(a.engine.snapshot).toMatchObject({ screenOn: true, screenAudio: false });
    expect(video.contentHint).toBe('detail');
    video.end();
    expect(a.engine.snapshot).toMatchObject({ screenOn: false, screenAudio: false });
    expect(a.cues.at(-1)).toBe('screen-off');
    await a.engine.leave();
    await b.engine.leave();
  });

  it.each([
    ['accepts the exact form', [], 'exact'],
    ['falls back to the preferred form', ['exact'], 'preferred'],
    ['falls back to the frame rate alone', ['exact', 'preferred'], 'frameRate'],
    ['gives up quietly', ['exact', 'preferred', 'frameRate'], null],
  ] as const)('a share whose track %s', async (_name, refuse, applied) => {
    const { a, b } = await twoInCall();
    const video = new FakeTrack('video');
    video.refuse = [...refuse];
    a.platform.display = async () => asStream(new FakeStream([video, new FakeTrack('audio')]));
    await a.engine.toggleScreen();
    expect(a.engine.snapshot).toMatchObject({ screenOn: true, screenAudio: true, error: null });
    const forms = video.applied.map((c) => (c.width === undefined ? 'frameRate' : (c.frameRate as ConstrainDoubleRange).min !== undefined ? 'exact' : 'preferred'));
    expect(forms).toEqual(applied ? [applied] : []);
    await a.engine.leave();
    await b.engine.leave();
  });

  it('shares nothing and shows no error when the user closes the chooser, and a refusal still says so', async () => {
    const { a, b } = await twoInCall();
    const refusal = (name: string) => Object.assign(new Error('closed'), { name });
    for (const [name, error] of [
      ['AbortError', null],
      ['NotAllowedError', 'Microphone, camera or screen access was not allowed.'],
    ] as const) {
      a.platform.display = async () => {
        throw refusal(name);
      };
      await a.engine.toggleScreen();
      expect(a.engine.snapshot).toMatchObject({ screenOn: false, error });
    }
    await a.engine.leave();
    await b.engine.leave();
  });

  it('puts the sender limits on the shared screen, with the reduced form after a refusal', async () => {
    const { a, b } = await twoInCall();
    const video = new FakeTrack('video');
    a.platform.display = async () => asStream(new FakeStream([video]));
    a.engine.configurePresentation({ fps: 60, resolution: 1440 });
    await a.engine.toggleScreen();
    await settle();
    const pc = a.platform.connections[0] as FakePeerConnection;
    const sender = pc.senders.find((s) => s.track?.id === video.id)!;
    expect(sender.parameters).toMatchObject({
      degradationPreference: 'maintain-resolution',
      encodings: [{ maxBitrate: 24_300_000, maxFramerate: 60, priority: 'high', scaleResolutionDownBy: 1 }],
    });
    sender.refuseParameters = 1;
    a.engine.configurePresentation({ fps: 24, resolution: 720 });
    await settle();
    expect(sender.parameters).toMatchObject({ degradationPreference: 'maintain-resolution', encodings: [{ maxFramerate: 24, scaleResolutionDownBy: 1 }] });
    expect(video.applied.at(-1)).toMatchObject({ width: { min: 1280 }, frameRate: { max: 24 } });
    expect(a.storage.getItem(PRESENTATION_KEY)).toBe('{"fps":24,"resolution":720}');
    await a.engine.leave();
    await b.engine.leave();
  });

  it('on a platform that captures at most 60 FPS a chosen 120 is kept, stored and shared as 60, without an error', async () => {
    const { a, b } = await twoInCall();
    a.platform.maxScreenFrameRate = 60;
    a.engine.configurePresentation({ fps: 120, resolution: 1440 });
    expect(a.engine.snapshot.presentation).toEqual({ fps: 60, resolution: 1440 });
    expect(a.storage.getItem(PRESENTATION_KEY)).toBe('{"fps":60,"resolution":1440}');
    await a.engine.toggleScreen();
    await settle();
    expect(a.engine.snapshot.screenOn).toBe(true);
    expect(a.engine.snapshot.error).toBeNull();
    expect(a.platform.displayRequests.at(-1)).toMatchObject({ frameRate: { ideal: 60, max: 60 } });
    await a.engine.toggleScreen();
    a.engine.configurePresentation({ fps: 120, resolution: 1440 });
    expect(a.engine.snapshot.presentation.fps).toBe(60);
    await a.engine.leave();
    await b.engine.leave();
  });

  it('equal presentation values store and publish nothing', () => {
    const host = new FakeHost();
    const a = rig(host, 'ann', A);
    const before = a.engine.snapshot;
    a.engine.configurePresentation({ fps: 30, resolution: 1080 });
    expect(a.engine.snapshot).toBe(before);
    expect(a.storage.getItem(PRESENTATION_KEY)).toBeNull();
  });

  it('a volume change moves the gain without a capture', async () => {
    const { a, b } = await twoInCall();
    a.engine.configure({ ...DEFAULT_MEDIA, microphoneVolume: 200 });
    a.engine.configure({ ...DEFAULT_MEDIA, microphoneVolume: 0 });
    expect(a.platform.graphs[0].gains).toEqual([1, 2, 0]);
    expect(a.platform.microphoneRequests).toEqual(['']);
    await a.engine.leave();
    await b.engine.leave();
  });

  it('a new microphone is captured once and replaces the sent track on every connection, without negotiation', async () => {
    const host = new FakeHost();
    const b = rig(host, 'bob', B);
    await b.engine.join('s', 'r');
    const c = rig(host, 'cy', C);
    await c.engine.join('s', 'r');
    const a = rig(host, 'ann', A);
    await a.engine.join('s', 'r');
    await run(1500);
    const connections = a.platform.connections as FakePeerConnection[];
    const negotiations = connections.map((pc) => pc.negotiations);
    const oldOutput = a.platform.microphones[0].output;
    a.engine.configure({ ...DEFAULT_MEDIA, microphoneId: 'usb-mic' });
    await run(400);
    expect(a.platform.microphoneRequests).toEqual(['', 'usb-mic']);
    const newTrack = a.platform.microphones[1].output.getAudioTracks()[0];
    for (const pc of connections) {
      const audio = pc.senders.filter((s) => s.track?.kind === 'audio');
      expect(audio.map((s) => [s.track, s.replaced])).toEqual([[newTrack, 1]]);
    }
    expect(connections.map((pc) => pc.negotiations)).toEqual(negotiations);
    expect(oldOutput.getTracks()[0].readyState).toBe('ended');
    for (const side of [a, b, c]) await side.engine.leave();
  });

  it('a muted microphone never shows as speaking', async () => {
    const { a, b } = await twoInCall();
    const graph = a.platform.graphs[0];
    const sent = a.platform.microphones[0].output;
    graph.levels.set(sent.id, 0.3);
    await run(300);
    expect(a.engine.snapshot.participants[0].speaking).toBe(true);
    a.engine.toggleMute();
    await run(300);
    expect(a.engine.snapshot.participants[0].speaking).toBe(false);
    expect(a.engine.snapshot.muted).toBe(true);
    expect(a.cues.slice(-1)).toEqual(['mute']);
    await a.engine.leave();
    await b.engine.leave();
  });

  it('deafen only flips while connected', async () => {
    const host = new FakeHost();
    const a = rig(host, 'ann', A);
    a.engine.toggleDeafen();
    expect(a.engine.snapshot.deafened).toBe(false);
    await a.engine.join('s', 'r');
    a.engine.toggleDeafen();
    expect(a.engine.snapshot.deafened).toBe(true);
    expect(a.cues).toEqual(['join', 'deafen']);
    await a.engine.leave();
  });
});

describe('LocalMedia on its own', () => {
  function mediaOf(phase: VoiceSnapshot['phase']) {
    const platform = new FakePlatform();
    const connections: FakePeerConnection[] = [];
    const published: Partial<VoiceSnapshot>[] = [];
    const cues: string[] = [];
    let snapshot: VoiceSnapshot = { ...idleVoiceSnapshot(), phase };
    const generation = new Generation();
    generation.next();
    const session: CallSession = {
      generation,
      get snapshot() {
        return snapshot;
      },
      peerId: A,
      speaking: new SpeakingDetector(() => null),
      publish: (patch) => {
        published.push(patch);
        snapshot = { ...snapshot, ...patch };
      },
      publishParticipants: () => {},
      cue: (cue) => void cues.push(cue),
    };
    const media = new LocalMedia(session, platform, { ...DEFAULT_MEDIA }, null, () => connections);
    return { platform, connections, published, cues, media };
  }

  it.each([
    ['the camera', (m: LocalMedia) => m.toggleCamera()],
    ['the screen', (m: LocalMedia) => m.toggleScreen()],
    ['deafen', async (m: LocalMedia) => m.toggleDeafen()],
    ['mute, with no microphone', async (m: LocalMedia) => m.toggleMute()],
  ])('%s does nothing outside a call', async (_name, toggle) => {
    const { platform, published, cues, media } = mediaOf('joining');
    await toggle(media);
    expect(published).toEqual([]);
    expect(cues).toEqual([]);
    expect([platform.cameraRequests, platform.displayRequests]).toEqual([[], []]);
  });

  it('a camera still opening when the call ends is stopped and never shown', async () => {
    const { platform, published, media } = mediaOf('connected');
    const late = deferred<MediaStream>();
    platform.camera = () => late.promise;
    const toggled = media.toggleCamera();
    media.cancel();
    const stream = asStream(new FakeStream([new FakeTrack('video')]));
    late.resolve(stream);
    await toggled;
    expect(stream.getTracks()[0].readyState).toBe('ended');
    expect(published).toEqual([]);
    expect(media.shownStreams()).toEqual([]);
  });

  it('puts the microphone, the camera and the screen on a new connection, limits on the screen’s video alone, and releases them all', async () => {
    const { platform, media } = mediaOf('connected');
    const microphone = await media.captureMicrophone();
    media.adoptMicrophone(microphone);
    await media.toggleCamera();
    await media.toggleScreen();
    expect(media.shownStreams()).toHaveLength(2);
    const pc = new FakePeerConnection();
    media.sendOn(pc);
    await settle();
    const [mic, camera, screenVideo, screenAudio] = pc.senders;
    expect(pc.senders.map((s) => s.track?.kind)).toEqual(['audio', 'video', 'video', 'audio']);
    expect(mic.track).toBe(microphone.output.getAudioTracks()[0]);
    expect([camera, screenAudio].map((s) => s.setParametersCalls.length)).toEqual([0, 0]);
    expect(screenVideo.setParametersCalls.length).toBeGreaterThan(0);
    const graph = media.release();
    expect(graph).toBe(platform.graphs[0]);
    expect(pc.senders.every((s) => s.track?.readyState === 'ended')).toBe(true);
    expect(media.shownStreams()).toEqual([]);
  });
});
