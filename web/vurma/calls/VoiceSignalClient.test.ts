import { MAX_SIGNAL_PAYLOAD, VoiceSignalClient, type VoiceIce, type VoiceRequestOptions, type VoiceTransport } from './VoiceSignalClient';

interface Sent {
  spaceId: string;
  roomId: string;
  path: string;
  options: VoiceRequestOptions;
  timeoutMs: number;
}

// A call of one: the caller alone, nothing relayed.
const ALONE = { cursor: 0, participants: [{ peerId: 'p-1', username: 'me' }], signals: [] };

function transport(answer: unknown = ALONE, ice: () => Promise<VoiceIce> = async () => ({ iceServers: [], expiresAt: 0 })) {
  const sent: Sent[] = [];
  const t: VoiceTransport & { sent: Sent[]; fail: boolean } = {
    sent,
    fail: false,
    async request(spaceId, roomId, path, options, timeoutMs) {
      sent.push({ spaceId, roomId, path, options, timeoutMs });
      if (t.fail) throw new Error('Dovn request failed (503).');
      return answer;
    },
    voiceIce: ice,
  };
  return t;
}

const ROOT = '/v1/vurma/spaces/s%2F1/rooms/r%201/voice/';

describe('VoiceSignalClient requests', () => {
  const signal = { payload: '{"type":"offer","sdp":"v=0"}', peerId: 'a', toPeerId: 'b', type: 'offer' as const };
  it.each([
    ['join', (c: VoiceSignalClient) => c.join('s/1', 'r 1', 'p-1'), 'join', 'POST', '{"peerId":"p-1"}'],
    ['leave', (c: VoiceSignalClient) => c.leave('s/1', 'r 1', 'p 1&x'), 'leave?peerId=p+1%26x', 'DELETE', undefined],
    // The same leave, on a request the browser finishes once the page is gone.
    ['leave as the page goes', (c: VoiceSignalClient) => c.leave('s/1', 'r 1', 'p 1&x', { outlivePage: true }), 'leave?peerId=p+1%26x', 'DELETE', undefined, true],
    ['peek', (c: VoiceSignalClient) => c.peek('s/1', 'r 1'), 'peek', 'GET', undefined],
    ['signal', (c: VoiceSignalClient) => c.signal('s/1', 'r 1', { type: 'offer', toPeerId: 'b', peerId: 'a', payload: signal.payload }), 'signals', 'POST', JSON.stringify(signal)],
    ['sync', (c: VoiceSignalClient) => c.sync('s/1', 'r 1', 'p-1', 17), 'sync?after=17&peerId=p-1', 'GET', undefined],
  ])('%s', async (_name, call, operation, method, body, keepalive?: boolean) => {
    const t = transport();
    await call(new VoiceSignalClient(t));
    expect(t.sent).toHaveLength(1);
    const [sent] = t.sent;
    expect(sent.path).toBe(ROOT + operation);
    expect([sent.spaceId, sent.roomId, sent.options.method, sent.options.body, sent.timeoutMs]).toEqual(['s/1', 'r 1', method, body, 8000]);
    expect(sent.options.headers?.['content-type']).toBe(body === undefined ? undefined : 'application/json');
    expect(sent.options.keepalive).toBe(keepalive);
  });

  it('ignores a failed leave and passes other failures on', async () => {
    const t = transport();
    t.fail = true;
    const client = new VoiceSignalClient(t);
    await expect(client.leave('s', 'r', 'p')).resolves.toBeUndefined();
    await expect(client.sync('s', 'r', 'p', 0)).rejects.toThrow('Dovn request failed (503).');
  });

  it('reads a sync answer defensively', async () => {
    const t = transport({ cursor: 4, participants: [{ peerId: 'a', username: 'ann' }, { username: 'no id' }, 'x'], signals: [{ fromPeerId: 'a', type: 'ice', payload: '{}' }] });
    expect(await new VoiceSignalClient(t).join('s', 'r', 'p')).toEqual({
      cursor: 4,
      participants: [{ peerId: 'a', username: 'ann' }],
      signals: [{ fromPeerId: 'a', type: 'ice', payload: '{}' }],
    });
  });
});

describe('VoiceSignalClient answers from the host', () => {
  const ann = { peerId: 'a', username: 'ann' };
  const offer = { type: 'offer', sdp: 'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n' };
  const relayed = (type: string, payload: unknown) => ({ fromPeerId: 'a', type, payload: typeof payload === 'string' ? payload : JSON.stringify(payload) });
  const sync = (signals: unknown[], participants: unknown = [ann]) => ({ cursor: 9, participants, signals });

  it.each([
    ['an sdp that is a number', relayed('offer', { type: 'offer', sdp: 5 })],
    ['an sdp that is an object', relayed('offer', { type: 'offer', sdp: { lines: [] } })],
    ['an empty sdp', relayed('answer', { type: 'answer', sdp: '' })],
    ['a description of another type than the signal', relayed('answer', offer)],
    ['a payload over 64 KiB', relayed('offer', { type: 'offer', sdp: 'v'.repeat(MAX_SIGNAL_PAYLOAD) })],
    ['a payload that is no JSON', relayed('ice', '{candidate')],
    ['a payload that is no text', { fromPeerId: 'a', type: 'offer', payload: offer }],
    ['an unknown type', relayed('hangup', offer)],
    ['no sender', { type: 'offer', payload: JSON.stringify(offer) }],
    ['a candidate line that is a number', relayed('ice', { candidate: 7 })],
    ['a candidate index out of range', relayed('ice', { candidate: 'candidate:1', sdpMLineIndex: -1 })],
    ['a candidate that is a list', relayed('ice', ['candidate:1'])],
  ])('drops a signal with %s and hands on the good ones', async (_name, bad) => {
    const good = relayed('offer', offer);
    const client = new VoiceSignalClient(transport(sync([bad, good])));
    expect((await client.sync('s', 'r', 'p', 0)).signals).toEqual([good]);
  });

  it('writes a candidate again from its typed fields only', async () => {
    const ice = { candidate: 'candidate:1 1 udp 1 127.0.0.1 9 typ host', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: null, extra: '<b>' };
    const client = new VoiceSignalClient(transport(sync([relayed('ice', ice)])));
    const [signal] = (await client.sync('s', 'r', 'p', 0)).signals;
    expect(JSON.parse(signal.payload)).toEqual({ candidate: ice.candidate, sdpMid: '0', sdpMLineIndex: 0, usernameFragment: null });
  });

  it.each([
    ['no participants', sync([], [])],
    ['participants that are no list', sync([], { a: ann })],
    ['seventeen participants', sync([], Array.from({ length: 17 }, (_, i) => ({ peerId: `p${i}`, username: 'x' })))],
    ['no cursor', { participants: [ann], signals: [] }],
    ['a negative cursor', { cursor: -1, participants: [ann], signals: [] }],
    ['signals that are no list', { cursor: 1, participants: [ann], signals: 'x' }],
    ['no object at all', 'nothing'],
  ])('refuses a join or sync answer with %s as an invalid answer, never as an empty call', async (_name, answer) => {
    const client = new VoiceSignalClient(transport(answer));
    await expect(client.join('s', 'r', 'p')).rejects.toThrow(new Error('Dovn returned an invalid JSON response.'));
    await expect(client.sync('s', 'r', 'p', 0)).rejects.toThrow(new Error('Dovn returned an invalid JSON response.'));
  });

  it('lists a participant named twice once, and reads an empty peek as an empty room', async () => {
    const client = new VoiceSignalClient(transport({ cursor: '7', participants: [ann, { ...ann, username: 'again' }], signals: [] }));
    expect(await client.join('s', 'r', 'a')).toEqual({ cursor: '7', participants: [ann], signals: [] });
    expect(await new VoiceSignalClient(transport({ participants: [] })).peek('s', 'r')).toEqual({ participants: [] });
  });
});

describe('VoiceSignalClient ICE cache', () => {
  const now = 1_800_000_000;
  it.each([
    [43_201, 1],
    [43_200, 2],
  ])('credentials %i s from expiry are fetched %i time(s) for two calls', async (left, fetches) => {
    let asked = 0;
    const servers = [{ urls: ['turn:127.0.0.1:3478'], username: 'u', credential: 'c' }];
    const t = transport({}, async () => {
      asked += 1;
      return { iceServers: servers, expiresAt: now + left };
    });
    const client = new VoiceSignalClient(t, () => now * 1000 + 999);
    expect(await client.iceServers()).toEqual(servers);
    expect(await client.iceServers()).toEqual(servers);
    expect(asked).toBe(fetches);
  });

  it('keeps no cache from a failed answer', async () => {
    let asked = 0;
    const t = transport({}, async () => {
      asked += 1;
      throw new Error('Vurma service is unavailable.');
    });
    const client = new VoiceSignalClient(t);
    await expect(client.iceServers()).rejects.toThrow('Vurma service is unavailable.');
    await expect(client.iceServers()).rejects.toThrow();
    expect(asked).toBe(2);
  });
});
