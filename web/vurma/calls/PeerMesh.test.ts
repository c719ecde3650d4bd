import { Generation } from '../../shell/state/Generation';
import { SpeakingDetector } from './callMedia';
import type { CallSession } from './callSession';
import { PeerMesh } from './PeerMesh';
import { FakeHost, FakePlatform, writeSdp, type FakePeerConnection } from './testing/fakeCall';
import { A, B, C, FALLBACK, joinedPair, rig, run, settle } from './testing/engineRig';
import { GATHER_MS, ICE_START_MS, REJOIN_GRACE_MS } from './VoiceEngine';
import { STUCK_MS } from './callTiming';
import type { VoiceSignal, VoiceSync } from './VoiceSignalClient';
import { idleVoiceSnapshot, type VoiceSnapshot } from './voiceSnapshot';

beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] }));
afterEach(() => vi.useRealTimers());

describe('VoiceEngine peers and the host’s list', () => {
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

  describe('a pair whose path was lost (a network change, a sleep)', () => {
    // Ann's side: the desktop engine (its restart keeps the old credentials) or a browser. `lost`
    // says what each side's connection reports; `recovers`, whether a browser restart brings it back.
    async function lostPair(annDesktop: boolean, recovers: boolean) {
      const host = new FakeHost();
      const platform = new FakePlatform();
      if (annDesktop) platform.restartsIce = false;
      const b = rig(host, 'bob', B);
      await b.engine.join('s', 'r');
      const a = rig(host, 'ann', A, platform);
      await a.engine.join('s', 'r');
      await run(1000);
      const errors: string[] = [];
      for (const side of [a, b]) side.engine.subscribe((snapshot) => void (snapshot.error && errors.push(snapshot.error)));
      for (const side of [a, b]) (side.platform.connections[0] as FakePeerConnection).recoverOnRestart = recovers;
      return { host, a, b, errors };
    }

    it.each([
      ['the desktop side fails, the browser fails too', true, ['fail', 'fail'], 2000],
      ['the desktop side fails, the browser only goes quiet', true, ['fail', 'disconnect'], 2000],
      ['the desktop side stays disconnected', true, ['disconnect', 'disconnect'], STUCK_MS + 2000],
      ['a browser towards a peer whose restart cannot work', false, ['fail', 'fail'], STUCK_MS + 2000],
    ] as const)('%s: both connections are made anew and they hear each other, no one rejoining', async (_case, annDesktop, lost, bound) => {
      const { a, b, errors } = await lostPair(annDesktop, false);
      const [first] = a.platform.connections as FakePeerConnection[];
      first[lost[0]]();
      (b.platform.connections[0] as FakePeerConnection)[lost[1]]();
      if (bound > 2000) {
        await run(bound - 4000);
        for (const side of [a, b]) expect(side.platform.connections).toHaveLength(1);
        await run(2000);
      }
      await run(2000);
      for (const side of [a, b]) {
        const pcs = side.platform.connections as FakePeerConnection[];
        expect(pcs.map((pc) => pc.connectionState)).toEqual(['closed', 'connected']);
        expect(pcs[1].heardAudio()).toBe(1);
        expect(side.engine.snapshot.participants.map((p) => [p.connection, p.streams.length])).toEqual([
          ['local', 0],
          ['connected', 1],
        ]);
      }
      // The desktop side's restart keeps the old credentials, so it does not try one.
      if (annDesktop) expect(first.restarts).toBe(0);
      expect(errors).toEqual([]);
      await a.engine.leave();
      await b.engine.leave();
    });

    it('a browser pair whose ICE restart brings it back keeps its connections', async () => {
      const { a, b, errors } = await lostPair(false, true);
      for (const side of [a, b]) (side.platform.connections[0] as FakePeerConnection).fail();
      await run(STUCK_MS * 2);
      for (const side of [a, b]) {
        expect(side.platform.connections.map((pc) => pc.connectionState)).toEqual(['connected']);
        expect((side.platform.connections[0] as FakePeerConnection).restarts).toBeGreaterThanOrEqual(1);
      }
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
});

describe('PeerMesh on its own', () => {
  function meshOf(own = A) {
    const platform = new FakePlatform();
    const generation = new Generation();
    generation.next();
    const published: Partial<VoiceSnapshot>[] = [];
    const session: CallSession = {
      generation,
      snapshot: { ...idleVoiceSnapshot(), phase: 'connected' },
      peerId: own,
      speaking: new SpeakingDetector(() => null),
      publish: (patch) => void published.push(patch),
      publishParticipants: (extra = {}) => void published.push(extra),
      cue: () => {},
    };
    const mesh = new PeerMesh(session, platform, FALLBACK, { send: async () => {}, sendLocal: () => {} });
    const connections = () => platform.connections as FakePeerConnection[];
    return { platform, generation, mesh, published, connections };
  }

  const listing = (...ids: string[]): VoiceSync => ({ cursor: 1, participants: ids.map((peerId) => ({ peerId, username: `user ${peerId.slice(-1)}` })), signals: [] });

  it.each([
    ['a connected peer within the grace', 'connected', 1000, false, 'connected'],
    ['a peer still connecting within the grace', 'connecting', 1000, false, 'closed'],
    ['a connected peer once the grace has passed', 'connected', REJOIN_GRACE_MS, false, 'closed'],
    ['a connected peer listed again since the rejoin', 'connected', 1000, true, 'closed'],
  ] as const)('after a rejoin, a list without %s leaves its connection %s', async (_case, state, elapsed, relisted, outcome) => {
    const { generation, mesh, connections } = meshOf();
    await mesh.sync(listing(A, B), generation.value);
    const [pc] = connections();
    pc.connectionState = state;
    mesh.rejoined();
    if (relisted) await mesh.sync(listing(A, B), generation.value);
    vi.advanceTimersByTime(elapsed);
    await mesh.sync(listing(A), generation.value);
    expect(pc.connectionState).toBe(outcome);
    expect(mesh.participants().map((p) => p.peerId)).toEqual(outcome === 'closed' ? [] : [B]);
  });

  it('makes one connection per other participant, keeps it as the name changes, and drops a sync of an earlier call', async () => {
    const { generation, mesh, connections, published } = meshOf();
    await mesh.sync(listing(A, B, C), generation.value);
    expect(connections().map((pc) => pc.getConfiguration())).toEqual([
      { iceServers: FALLBACK, iceCandidatePoolSize: 4 },
      { iceServers: FALLBACK, iceCandidatePoolSize: 4 },
    ]);
    await mesh.sync({ ...listing(A, B, C), participants: [{ peerId: A, username: 'a' }, { peerId: B, username: 'bobby' }, { peerId: C, username: 'c' }] }, generation.value);
    expect(connections()).toHaveLength(2);
    expect(mesh.participants().map((p) => [p.peerId, p.username])).toEqual([
      [B, 'bobby'],
      [C, 'c'],
    ]);
    expect(published.at(-1)).toEqual({ error: null });

    const earlier = generation.value;
    generation.invalidate();
    const before = published.length;
    await mesh.sync(listing(A), earlier);
    expect(connections().map((pc) => pc.connectionState)).toEqual(['new', 'new']);
    expect(published).toHaveLength(before);
    mesh.closeAll();
    expect(connections().map((pc) => pc.connectionState)).toEqual(['closed', 'closed']);
    expect([...mesh.connections()]).toEqual([]);
  });
});
