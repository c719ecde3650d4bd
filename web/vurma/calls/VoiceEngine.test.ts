import { NO_MICROPHONE_FOR_VOICE, NO_WEBRTC } from './callMedia';
import { deferred, FakeHost, FakePlatform } from './testing/fakeCall';
import { A, B, FALLBACK, joinedPair, rig, run, settle, type Rig } from './testing/engineRig';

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

  it('a join without a microphone says so at once, while the ICE answer is still on its way', async () => {
    const host = new FakeHost();
    host.iceHold = new Promise<void>(() => {});
    const a = rig(host, 'ann', A);
    a.platform.microphoneFailure = Object.assign(new Error('Requested device not found'), { name: 'NotFoundError' });
    expect(await a.engine.join('s', 'r')).toBe(false);
    expect(a.engine.snapshot).toMatchObject({ phase: 'error', error: NO_MICROPHONE_FOR_VOICE, participants: [] });
    expect(host.log).toEqual(['ann ice']);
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

  it.each([
    ['joins', true, 'connected'],
    ['shows the sentence', false, 'error'],
  ] as const)('a join pressed before the platform has said whether it has media waits for that answer and %s', async (_case, supported, phase) => {
    const host = new FakeHost();
    const platform = new FakePlatform();
    const answered = deferred<void>();
    platform.supported = false;
    platform.ready = answered.promise;
    const a = rig(host, 'ann', A, platform);
    const joining = a.engine.join('s', 'r');
    const second = a.engine.join('s', 'r');
    await settle();
    expect(a.engine.snapshot.error).toBeNull();
    platform.supported = supported;
    answered.resolve();
    expect(await joining).toBe(supported);
    expect(await second).toBe(false);
    await run(1000);
    expect(a.engine.snapshot.phase).toBe(phase);
    expect(a.engine.snapshot.error).toBe(supported ? null : NO_WEBRTC);
    expect(host.log.filter((l) => l === 'ann join')).toHaveLength(supported ? 1 : 0);
    await a.engine.leave();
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

  it.each([
    ['a share', (e: Rig['engine']) => e.toggleScreen(), (p: Rig['platform']) => (p.display = () => Promise.reject(new Error('The system could not start screen sharing.')))],
    ['a camera', (e: Rig['engine']) => e.toggleCamera(), (p: Rig['platform']) => (p.camera = () => Promise.reject(new Error('The camera is busy.')))],
  ])('keeps the sentence of %s that failed through the polls until the next media action', async (_name, act, fail) => {
    const { a, b } = await joinedPair();
    await run(400);
    const working = { display: a.platform.display, camera: a.platform.camera };
    fail(a.platform);
    await act(a.engine);
    const sentence = a.engine.snapshot.error;
    expect(sentence).toMatch(/\S/);
    // Several signalling polls go by: the sentence is still there.
    await run(3000);
    expect(a.engine.snapshot.error).toBe(sentence);
    Object.assign(a.platform, working);
    await act(a.engine);
    expect(a.engine.snapshot.error).toBeNull();
    await a.engine.leave();
    await b.engine.leave();
  });

  it('a share chooser closed after a failed share takes the sentence of the failure away', async () => {
    const { a, b } = await joinedPair();
    await run(400);
    a.platform.display = () => Promise.reject(new Error('The system could not start screen sharing.'));
    await a.engine.toggleScreen();
    expect(a.engine.snapshot.error).toMatch(/\S/);
    a.platform.display = () => Promise.reject(Object.assign(new Error('closed'), { name: 'AbortError' }));
    await a.engine.toggleScreen();
    expect(a.engine.snapshot).toMatchObject({ error: null, screenOn: false });
    await run(1000);
    expect(a.engine.snapshot.error).toBeNull();
    await a.engine.leave();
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

  it('a page that goes in the middle of a call sends its leave at once, once, on a request that outlives it', async () => {
    const host = new FakeHost();
    const page = new EventTarget();
    const b = rig(host, 'bob', B);
    await b.engine.join('s', 'r');
    const a = rig(host, 'ann', A, undefined, page);
    // A page that goes while no call is joined sends nothing.
    page.dispatchEvent(new Event('pagehide'));
    await a.engine.join('s', 'r');
    await run(2000);
    expect(b.engine.snapshot.participants.map((p) => p.username)).toEqual(['bob', 'ann']);

    page.dispatchEvent(new Event('pagehide'));
    // Sent from within the event: nothing is awaited before the request is made.
    expect(host.log.filter((l) => l.includes(' leave'))).toEqual(['ann leave outliving the page']);
    await settle();
    expect(a.engine.snapshot.phase).toBe('idle');
    expect(a.cues).toEqual(['join', 'leave']);
    expect(a.platform.connections.every((c) => c.signalingState === 'closed')).toBe(true);
    await run(1000);
    expect(b.engine.snapshot.participants.map((p) => p.username)).toEqual(['bob']);

    // The page shown again (from the back-forward cache) joins anew and leaves as ever.
    page.dispatchEvent(new Event('pagehide'));
    await a.engine.join('s', 'r');
    await a.engine.leave();
    expect(host.log.filter((l) => l.includes(' leave'))).toEqual(['ann leave outliving the page', 'ann leave']);
    page.dispatchEvent(new Event('pagehide'));
    await settle();
    expect(host.log.filter((l) => l.includes(' leave'))).toHaveLength(2);
    await b.engine.leave();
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

describe('VoiceEngine ICE servers', () => {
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
