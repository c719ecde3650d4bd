import { DEFAULT_MEDIA } from '../../shell/preferences/MediaSettings';
import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import { NO_WEBRTC, NOT_ALLOWED } from './callMedia';
import { PRESENTATION_KEY } from './presentation';
import type { SoundCue } from './soundCues';
import { asStream, deferred, FakeHost, FakePlatform, FakeStream, FakeTrack, writeSdp, type FakePeerConnection } from './testing/fakeCall';
import { GATHER_MS, ICE_START_MS, REJOIN_GRACE_MS, VoiceEngine } from './VoiceEngine';
import type { VoiceSignal } from './VoiceSignalClient';

const FALLBACK = [{ urls: ['stun:127.0.0.1:3478'] }];
const A = '00000000-0000-4000-8000-00000000000a';
const B = '00000000-0000-4000-8000-00000000000b';
const C = '00000000-0000-4000-8000-00000000000c';

async function settle(rounds = 60): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

interface Rig {
  engine: VoiceEngine;
  platform: FakePlatform;
  cues: SoundCue[];
  storage: MemoryStorage;
  /** The engine's negotiation decisions. */
  decisions: string[];
}

function rig(host: FakeHost, username: string, peerId: string, platform = new FakePlatform()): Rig {
  const cues: SoundCue[] = [];
  const storage = new MemoryStorage();
  const decisions: string[] = [];
  const engine = new VoiceEngine(host.client(username), { ...DEFAULT_MEDIA }, {
    platform,
    fallbackIceServers: FALLBACK,
    cue: (cue) => cues.push(cue),
    storage,
    newPeerId: () => peerId,
    trace: (line) => decisions.push(line),
  });
  return { engine, platform, cues, storage, decisions };
}

/** Bob joins, then Ann, on one host. */
async function joinedPair(): Promise<{ host: FakeHost; a: Rig; b: Rig }> {
  const host = new FakeHost();
  const b = rig(host, 'bob', B);
  await b.engine.join('s', 'r');
  const a = rig(host, 'ann', A);
  await a.engine.join('s', 'r');
  return { host, a, b };
}

/** Lets polls and negotiation run: timers advance in steps, promises settle between them. */
async function run(ms: number, step = 50): Promise<void> {
  for (let t = 0; t < ms; t += step) {
    await vi.advanceTimersByTimeAsync(step);
    await settle();
  }
}

beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] }));
afterEach(() => vi.useRealTimers());

describe('VoiceEngine joining and leaving', () => {
  it('a second join while joining resolves false and changes nothing', async () => {
    const host = new FakeHost();
    const a = rig(host, 'ann', A);
    const hold = deferred<void>();
    a.platform.holdMicrophone = hold;
    const first = a.engine.join('s', 'r');
    await settle();
    const before = a.engine.snapshot;
    expect(await a.engine.join('s', 'r')).toBe(false);
    expect(a.engine.snapshot).toBe(before);
    hold.resolve();
    expect(await first).toBe(true);
    expect(await a.engine.join('s', 'r')).toBe(false);
    expect(a.platform.microphoneRequests).toHaveLength(1);
    expect(host.log.filter((l) => l === 'ann join')).toHaveLength(1);
    await a.engine.leave();
  });

  it('a join without media support shows the sentence and sends nothing', async () => {
    const host = new FakeHost();
    const platform = new FakePlatform();
    platform.supported = false;
    const a = rig(host, 'ann', A, platform);
    expect(await a.engine.join('s', 'r')).toBe(false);
    expect(a.engine.snapshot).toMatchObject({ phase: 'error', error: NO_WEBRTC, participants: [] });
    expect(host.log).toEqual([]);
    expect(platform.microphoneRequests).toEqual([]);
  });

  it('a leave while the microphone is being captured stops that microphone when it arrives', async () => {
    const host = new FakeHost();
    const a = rig(host, 'ann', A);
    const hold = deferred<void>();
    a.platform.holdMicrophone = hold;
    const joining = a.engine.join('s', 'r');
    await settle();
    await a.engine.leave();
    hold.resolve();
    expect(await joining).toBe(false);
    const [mic] = a.platform.microphones;
    expect(mic.output.getTracks().every((t) => t.readyState === 'ended')).toBe(true);
    expect(mic.input.getTracks().every((t) => t.readyState === 'ended')).toBe(true);
    expect(host.log.filter((l) => l.includes('join'))).toEqual([]);
    expect(a.engine.snapshot.phase).toBe('idle');
  });

  it('joins with the fallback servers when the service has none to give', async () => {
    const host = new FakeHost();
    host.iceFailure = new Error('Vurma service is unavailable.');
    const b = rig(host, 'bob', B);
    await b.engine.join('s', 'r');
    const a = rig(host, 'ann', A);
    expect(await a.engine.join('s', 'r')).toBe(true);
    expect(a.engine.snapshot.error).toBeNull();
    expect(a.platform.connections[0].getConfiguration()).toEqual({ iceServers: FALLBACK, iceCandidatePoolSize: 4 });
    await a.engine.leave();
    await b.engine.leave();
  });

  it('takes the service servers once answered, and the own name from the host', async () => {
    const host = new FakeHost();
    host.ice = { iceServers: [{ urls: ['turn:127.0.0.1:3479'], username: 'u', credential: 'c' }], expiresAt: 0 };
    const b = rig(host, 'bob', B);
    await b.engine.join('s', 'r');
    const a = rig(host, 'ann', A);
    await a.engine.join('s', 'r');
    expect(a.platform.connections[0].getConfiguration().iceServers).toEqual(host.ice.iceServers);
    expect(a.engine.snapshot.participants.map((p) => [p.username, p.local, p.connection])).toEqual([
      ['ann', true, 'local'],
      ['bob', false, 'new'],
    ]);
    expect(a.cues).toEqual(['join']);
    await a.engine.leave();
    await b.engine.leave();
  });

  it('sends the first sync 150 ms after joining, with the cursor of the join', async () => {
    const host = new FakeHost();
    const a = rig(host, 'ann', A);
    host.participants.set(A, { record: { peerId: A, username: 'ann' }, queue: [], next: 1 });
    host.participants.set(B, { record: { peerId: B, username: 'bob' }, queue: [], next: 1 });
    host.inject(A, { fromPeerId: B, type: 'ice', payload: '{"candidate":"x"}' });
    host.inject(A, { fromPeerId: B, type: 'ice', payload: '{"candidate":"y"}' });
    await a.engine.join('s', 'r');
    await vi.advanceTimersByTimeAsync(149);
    expect(host.log.filter((l) => l.startsWith('ann sync'))).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.log.filter((l) => l.startsWith('ann sync'))).toEqual(['ann sync 2']);
    await a.engine.leave();
  });

  it('rejoins silently with the same id after a failed sync, and keeps the connections', async () => {
    const { host, a, b } = await joinedPair();
    await run(400);
    host.failing['ann sync'] = 1;
    await run(900);
    expect(host.log.filter((l) => l === 'ann join')).toHaveLength(2);
    expect([...host.participants.keys()]).toEqual([B, A]);
    expect(a.engine.snapshot.error).toBeNull();
    expect(a.platform.connections).toHaveLength(1);
    expect(a.platform.connections[0].connectionState).toBe('connected');
    await a.engine.leave();
    await b.engine.leave();
  });

  describe('a host that restarts and forgets everyone', () => {
    async function restartedPair(bobComesBack: boolean) {
      const { host, a, b } = await joinedPair();
      await run(1000);
      if (!bobComesBack) host.failing['bob join'] = 1000;
      // Ann's poll comes first and finds herself alone on the host.
      host.participants.clear();
      host.failing['bob sync'] = 1;
      await run(1500);
      return { host, a, b };
    }

    it('keeps the call on the same connections while each comes back', async () => {
      const { host, a, b } = await restartedPair(true);
      await run(REJOIN_GRACE_MS);
      expect([...host.participants.keys()].sort()).toEqual([A, B]);
      for (const side of [a, b]) {
        expect(side.platform.connections.map((pc) => pc.connectionState)).toEqual(['connected']);
        expect(side.engine.snapshot.participants.map((p) => p.connection)).toEqual(['local', 'connected']);
      }
      await a.engine.leave();
      await b.engine.leave();
    });

    it('drops a peer that came back and then leaves at the next poll, within the grace', async () => {
      const { host, a, b } = await restartedPair(true);
      expect([...host.participants.keys()].sort()).toEqual([A, B]);
      await b.engine.leave();
      await run(900);
      expect(a.engine.snapshot.participants.map((p) => p.peerId)).toEqual([A]);
      expect(a.platform.connections.map((pc) => pc.connectionState)).toEqual(['closed']);
      await a.engine.leave();
    });

    it('drops a peer that has not come back once the grace has passed', async () => {
      const { a, b } = await restartedPair(false);
      await run(REJOIN_GRACE_MS - 3000);
      expect(a.engine.snapshot.participants.map((p) => p.peerId)).toEqual([A, B]);
      await run(3000);
      expect(a.engine.snapshot.participants.map((p) => p.peerId)).toEqual([A]);
      expect(a.platform.connections.map((pc) => pc.connectionState)).toEqual(['closed']);
      await a.engine.leave();
      await b.engine.leave({ request: false });
    });
  });

  it('shows the reconnecting text when the rejoin fails too, retries after 2 s and clears it', async () => {
    const { host, a, b } = await joinedPair();
    await run(400);
    host.failing['ann sync'] = 1;
    host.failing['ann join'] = 1;
    await run(800);
    expect(a.engine.snapshot.phase).toBe('connected');
    expect(a.engine.snapshot.error).toBe('Voice signaling is reconnecting. Dovn request failed (503).');
    const syncsBefore = host.log.filter((l) => l.startsWith('ann sync')).length;
    await run(1700);
    expect(host.log.filter((l) => l.startsWith('ann sync')).length).toBe(syncsBefore);
    expect(a.platform.connections[0].connectionState).toBe('connected');
    await run(200);
    expect(host.log.filter((l) => l.startsWith('ann sync')).length).toBe(syncsBefore + 1);
    expect(a.engine.snapshot.error).toBeNull();
    await a.engine.leave();
    await b.engine.leave();
  });

  it('closes a participant that a sync no longer lists', async () => {
    const { host, a, b } = await joinedPair();
    await run(400);
    await b.engine.leave({ request: false });
    host.participants.delete(B);
    await run(900);
    expect(a.engine.snapshot.participants.map((p) => p.peerId)).toEqual([A]);
    expect(a.platform.connections[0].connectionState).toBe('closed');
    await a.engine.leave();
  });

  it('drops a signal from a sender that is not in the call', async () => {
    const host = new FakeHost();
    const b = rig(host, 'bob', B);
    await b.engine.join('s', 'r');
    await run(400);
    const offer = JSON.stringify({ type: 'offer', sdp: writeSdp({ from: 'x', version: 1, ufrag: 'u', tracks: [{ id: 't', kind: 'video', streams: ['flood'] }] }) });
    host.inject(B, { fromPeerId: C, type: 'offer', payload: offer });
    await run(900);
    expect(b.platform.connections).toEqual([]);
    expect(b.engine.snapshot.participants.map((p) => p.peerId)).toEqual([B]);
    expect(b.engine.snapshot.error).toBeNull();
    await b.engine.leave();
  });

  it.each([
    ['after a failed join, no leave request and no cue', true, [], []],
    ['after a normal join, one leave request and the leave cue', false, ['ann leave'], ['join', 'leave']],
  ])('leave %s', async (_name, failJoin, leaves, cues) => {
    const host = new FakeHost();
    if (failJoin) host.failing.join = 1;
    const a = rig(host, 'ann', A);
    await a.engine.join('s', 'r');
    await a.engine.leave();
    expect(host.log.filter((l) => l.endsWith('leave'))).toEqual(leaves);
    expect(a.cues).toEqual(cues);
    expect(a.engine.snapshot.phase).toBe('idle');
    expect(a.platform.graphs.every((g) => g.closed)).toBe(true);
  });

  it('a failed host join shows the host text and leaves the microphone stopped', async () => {
    const host = new FakeHost();
    host.failing.join = 1;
    const a = rig(host, 'ann', A);
    expect(await a.engine.join('s', 'r')).toBe(false);
    expect(a.engine.snapshot).toMatchObject({ phase: 'error', error: 'Dovn request failed (503).' });
    expect(a.platform.microphones[0].output.getTracks()[0].readyState).toBe('ended');
  });

  it('discards a preview answer that arrives after a join started', async () => {
    const host = new FakeHost();
    const b = rig(host, 'bob', B);
    await b.engine.join('s', 'r');
    const a = rig(host, 'ann', A);
    const hold = deferred<void>();
    host.holdPeek = hold;
    a.engine.preview('s', 'r');
    await settle();
    host.holdPeek = null;
    await a.engine.join('s', 'r');
    hold.resolve();
    await settle();
    expect(a.engine.snapshot.phase).toBe('connected');
    expect(a.engine.snapshot.participants.map((p) => p.local)).toEqual([true, false]);
    await run(6000, 500);
    expect(host.log.filter((l) => l === 'ann peek')).toHaveLength(1);
    await a.engine.leave();
    await b.engine.leave();
  });

  it('previews who is in the call every 5 s without joining', async () => {
    const host = new FakeHost();
    const b = rig(host, 'bob', B);
    await b.engine.join('s', 'r');
    const a = rig(host, 'ann', A);
    a.engine.preview('s', 'r');
    await settle();
    expect(a.engine.snapshot.participants).toEqual([{ connection: 'new', local: false, peerId: B, speaking: false, streams: [], username: 'bob' }]);
    await run(5000, 500);
    expect(host.log.filter((l) => l === 'ann peek')).toHaveLength(2);
    await b.engine.leave();
  });
});

describe('VoiceEngine peers', () => {
  it('two peers that offer at once settle on the polite one answering, and connect', async () => {
    const host = new FakeHost();
    const a = rig(host, 'ann', A);
    const b = rig(host, 'bob', B);
    // Both joins land before either syncs, so both offer.
    host.participants.set(A, { record: { peerId: A, username: 'ann' }, queue: [], next: 1 });
    await b.engine.join('s', 'r');
    await a.engine.join('s', 'r');
    await run(2000);
    const offers = host.signalsSent.filter((s) => s.type === 'offer').map((s) => s.peerId);
    expect(offers).toContain(A);
    expect(offers).toContain(B);
    for (const side of [a, b]) {
      expect(side.engine.snapshot.participants.map((p) => p.connection)).toEqual(['local', 'connected']);
      const [pc] = side.platform.connections;
      expect(pc.signalingState).toBe('stable');
    }
    // Bob's id is greater: Bob is polite and answered; Ann ignored Bob's offer.
    expect(host.signalsSent.filter((s) => s.type === 'answer').map((s) => s.peerId)).toEqual([B]);
    // Each tells its trace why.
    expect(a.decisions).toContainEqual(expect.stringMatching(/ offer of session \S+ in have-local-offer.*, impolite: ignored$/));
    expect(b.decisions).toContainEqual(expect.stringMatching(/ offer of session \S+ in have-local-offer.*, polite$/));
    expect(a.engine.snapshot.error).toBeNull();
    expect(b.engine.snapshot.error).toBeNull();
    await a.engine.leave();
    await b.engine.leave();
  });

  it('keeps at most three streams, two audio and two video tracks of a peer', async () => {
    const host = new FakeHost();
    const a = rig(host, 'ann', A);
    // A smaller id than Ann's, so that Ann is polite and takes the offer.
    const M = '00000000-0000-4000-8000-000000000001';
    host.participants.set(M, { record: { peerId: M, username: 'mallory' }, queue: [], next: 1 });
    await a.engine.join('s', 'r');
    const tracks = [
      ...['mic', 'cam', 'screen', 'extra1', 'extra2'].map((s, i) => ({ id: `v${i}`, kind: 'video' as const, streams: [s] })),
      ...[0, 1, 2, 3].map((i) => ({ id: `a${i}`, kind: 'audio' as const, streams: ['mic'] })),
    ];
    const offer = { type: 'offer', sdp: writeSdp({ from: 'm', version: 1, ufrag: 'u', tracks }) };
    host.inject(A, { fromPeerId: M, type: 'offer', payload: JSON.stringify(offer) });
    await run(400);
    const remote = a.engine.snapshot.participants[1];
    expect(remote.streams.map((s) => s.id)).toEqual(['mic', 'cam', 'screen']);
    const all = remote.streams.flatMap((s) => s.getTracks());
    expect(all.filter((t) => t.kind === 'video')).toHaveLength(2);
    expect(all.filter((t) => t.kind === 'audio')).toHaveLength(2);
    await a.engine.leave();
  });

  it('applies candidates that come before the description in order, right after it', async () => {
    const host = new FakeHost();
    const a = rig(host, 'ann', A);
    host.participants.set(C, { record: { peerId: C, username: 'cy' }, queue: [], next: 1 });
    await a.engine.join('s', 'r');
    await settle();
    // Ann's offer is out; candidates of the peer come first, then its answer.
    const [pc] = a.platform.connections as FakePeerConnection[];
    host.inject(A, { fromPeerId: C, type: 'ice', payload: '{"candidate":"c1"}' });
    host.inject(A, { fromPeerId: C, type: 'ice', payload: '{"candidate":"c2"}' });
    const answer = { type: 'answer', sdp: writeSdp({ from: 'c', version: 1, ufrag: 'u', tracks: [] }) };
    host.inject(A, { fromPeerId: C, type: 'answer', payload: JSON.stringify(answer) });
    await run(400);
    expect(pc.appliedCandidates.map((c) => c.candidate)).toEqual(['c1', 'c2']);
    expect(a.engine.snapshot.error).toBeNull();
    await a.engine.leave();
  });

  it('restarts ICE without a message when a connection fails', async () => {
    const { host, a, b } = await joinedPair();
    await run(1000);
    const [pc] = a.platform.connections;
    pc.fail();
    await run(1000);
    expect(pc.restarts).toBe(1);
    expect(a.engine.snapshot.error).toBeNull();
    await a.engine.leave();
    await b.engine.leave();
  });

  it('restarts ICE on a connection that has its descriptions but never starts ICE, and it connects', async () => {
    const host = new FakeHost();
    const b = rig(host, 'bob', B);
    const a = rig(host, 'ann', A);
    a.platform.stallIce = true;
    b.platform.stallIce = true;
    await b.engine.join('s', 'r');
    await a.engine.join('s', 'r');
    await run(ICE_START_MS - 1000);
    const pcs = [a.platform.connections[0], b.platform.connections[0]];
    expect(pcs.map((pc) => [pc.signalingState, pc.connectionState, pc.restarts])).toEqual([
      ['stable', 'new', 0],
      ['stable', 'new', 0],
    ]);
    await run(6000);
    for (const side of [a, b]) {
      expect(side.platform.connections).toHaveLength(1);
      expect(side.engine.snapshot.participants.map((p) => p.connection)).toEqual(['local', 'connected']);
      expect(side.engine.snapshot.error).toBeNull();
    }
    expect(pcs.every((pc) => pc.restarts >= 1)).toBe(true);
    await a.engine.leave();
    await b.engine.leave();
  });

  describe.each([
    ['Ann, the impolite side', 'ann'],
    ['Bob, the polite side', 'bob'],
  ])('a connection of %s that gathers nothing, not even after its ICE restart', (_who, stalls) => {
    async function stalledPair() {
      const host = new FakeHost();
      const a = rig(host, 'ann', A);
      const b = rig(host, 'bob', B);
      (stalls === 'ann' ? a : b).platform.stallForGood = 1;
      const errors: string[] = [];
      for (const side of [a, b]) side.engine.subscribe((snapshot) => void (snapshot.error && errors.push(snapshot.error)));
      // Both joins land before either syncs, so both offer.
      host.participants.set(A, { record: { peerId: A, username: 'ann' }, queue: [], next: 1 });
      await b.engine.join('s', 'r');
      await a.engine.join('s', 'r');
      return { host, a, b, errors };
    }

    it('is closed and made anew on both sides, which then connect and hear each other', async () => {
      const { a, b, errors } = await stalledPair();
      await run(GATHER_MS - 2000);
      const stalled = (stalls === 'ann' ? a : b).platform.connections;
      expect(stalled.map((pc) => [pc.connectionState, pc.restarts])).toEqual([['new', 1]]);
      await run(6000);
      for (const side of [a, b]) {
        const pcs = side.platform.connections;
        expect(pcs.map((pc) => pc.connectionState)).toEqual(['closed', 'connected']);
        expect(pcs[1].signalingState).toBe('stable');
        expect(pcs[1].heardAudio()).toBe(1);
        expect(side.engine.snapshot.participants.map((p) => [p.connection, p.streams.length])).toEqual([
          ['local', 0],
          ['connected', 1],
        ]);
      }
      expect(errors).toEqual([]);
      await a.engine.leave();
      await b.engine.leave();
    });

    it('leaves unread whatever still comes from the closed connections', async () => {
      const { host, a, b, errors } = await stalledPair();
      // What Bob sent Ann before his first connection was closed.
      let fromBobsFirst: VoiceSignal[] = [];
      const make = b.platform.createPeerConnection.bind(b.platform);
      b.platform.createPeerConnection = (configuration) => {
        if (b.platform.connections.length === 1) fromBobsFirst = host.signalsSent.filter((s) => s.peerId === B);
        return make(configuration);
      };
      await run(GATHER_MS + 4000);
      expect(fromBobsFirst.map((s) => s.type)).toContain('offer');
      // A host that hands them out again must not make Ann start over once more, nor feed them to her new connection.
      for (const s of fromBobsFirst) host.inject(A, { fromPeerId: B, type: s.type, payload: s.payload });
      await run(3000);
      for (const side of [a, b]) expect(side.platform.connections.map((pc) => pc.connectionState)).toEqual(['closed', 'connected']);
      const oldUfrags = new Set(fromBobsFirst.filter((s) => s.type === 'ice').map((s) => JSON.parse(s.payload).usernameFragment));
      const applied = a.platform.connections[1].appliedCandidates;
      expect(applied.length).toBeGreaterThan(0);
      expect(applied.filter((c) => oldUfrags.has(c.usernameFragment))).toEqual([]);
      expect(errors).toEqual([]);
      await a.engine.leave();
      await b.engine.leave();
    });
  });

  it('leaves a connection that is connecting or connected alone', async () => {
    const host = new FakeHost();
    const b = rig(host, 'bob', B);
    const a = rig(host, 'ann', A);
    await b.engine.join('s', 'r');
    await a.engine.join('s', 'r');
    await run(ICE_START_MS * 3);
    for (const side of [a, b]) expect(side.platform.connections.map((pc) => [pc.connectionState, pc.restarts])).toEqual([['connected', 0]]);
    await a.engine.leave();
    await b.engine.leave();
  });

  it('refreshes the ICE servers on every connection after 12 hours', async () => {
    const host = new FakeHost();
    const b = rig(host, 'bob', B);
    await b.engine.join('s', 'r');
    const a = rig(host, 'ann', A);
    // Only the 12-hour timer is fired: the speaking timer re-arms every 140 ms, too often to run half a day of.
    const armed = vi.spyOn(globalThis, 'setTimeout');
    await a.engine.join('s', 'r');
    const refresh = armed.mock.calls.find(([, delay]) => delay === 43_200_000)?.[0] as () => void;
    armed.mockRestore();
    host.ice = { iceServers: [{ urls: ['turn:127.0.0.1:5349'] }], expiresAt: 0 };
    refresh();
    await settle();
    expect(a.platform.connections[0].getConfiguration()).toEqual({ iceServers: [{ urls: ['turn:127.0.0.1:5349'] }], iceCandidatePoolSize: 4 });
    await a.engine.leave();
    await b.engine.leave();
  });
});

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
