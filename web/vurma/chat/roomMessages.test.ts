import { describe, expect, it } from 'vitest';
import { RoomMessageClient, mergeRoomMessages, type RoomMessage } from './roomMessages';

function client(answer: unknown | ((path: string) => unknown)) {
  const sent: { spaceId: string; roomId: string; path: string; init: RequestInit }[] = [];
  const transport = {
    async request(spaceId: string, roomId: string, path: string, init: RequestInit = {}) {
      sent.push({ spaceId, roomId, path, init });
      const value = typeof answer === 'function' ? (answer as (p: string) => unknown)(path) : answer;
      if (value instanceof Error || typeof value === 'string') throw value;
      return value;
    },
    reset() {},
  };
  return { messages: new RoomMessageClient(transport as never), sent };
}

const T = Date.UTC(2026, 0, 2);
const good = { id: 'a', author: 'bob', body: 'hi', createdAt: T };

describe('RoomMessageClient', () => {
  it.each([
    [80, null, '/v1/vurma/spaces/s%2F1/rooms/r%201/messages?limit=50'],
    [0, null, '/v1/vurma/spaces/s%2F1/rooms/r%201/messages?limit=1'],
    [40, '17:ab/c', '/v1/vurma/spaces/s%2F1/rooms/r%201/messages?limit=40&cursor=17%3Aab%2Fc'],
  ])('lists with the limit %s clamped and the cursor %s last', async (limit, cursor, path) => {
    const { messages, sent } = client({ messages: [], nextCursor: null });
    await messages.listMessages('s/1', 'r 1', cursor, limit);
    expect(sent[0].path).toBe(path);
  });

  it('keeps only well-formed entries and reads a cursor that is not text as none', async () => {
    const hostile = [
      good,
      { ...good, id: 7 },
      { ...good, author: null },
      { ...good, body: { html: '<b>' } },
      { ...good, createdAt: '5' },
      { ...good, createdAt: 9e15 },
      { ...good, createdAt: Number.NaN },
      null,
      'text',
    ];
    const { messages } = client({ messages: hostile, nextCursor: 12 });
    expect(await messages.listMessages('s', 'r', null, 40)).toEqual({ messages: [good], nextCursor: null });
  });

  it.each([
    ['a page whose messages is not a list', { messages: { a: good } }, 'Room messages could not reach their Dovn. Dovn returned an invalid JSON response.'],
    ['an error', new Error('Dovn request failed (503).'), 'Room messages could not reach their Dovn. Dovn request failed (503).'],
    ['a text refusal of the desktop route', 'The node identifier is invalid.', 'Room messages could not reach their Dovn.'],
  ])('fails %s with the room sentence', async (_name, answer, sentence) => {
    const { messages } = client(answer);
    await expect(messages.listMessages('s', 'r', null, 40)).rejects.toThrow(new Error(sentence));
  });

  it.each([
    ['a wrong-typed id', { id: 7 }],
    ['an empty id', { id: '' }],
    ['an author that is no text', { author: null }],
    ['an over-long author', { author: 'a'.repeat(65) }],
    ['a body that is markup as an object', { body: { html: '<b>' } }],
    ['an empty body', { body: '' }],
    ['a body of spaces', { body: '   ' }],
    ['a body of 4001 characters', { body: 'x'.repeat(4001) }],
    ['a body of 10 MB', { body: 'x'.repeat(10_000_000) }],
    ['a time before 2000', { createdAt: 5 }],
    ['a time in the year 318,857', { createdAt: 1e16 }],
    ['a fractional time', { createdAt: T + 0.5 }],
    ['a time as text', { createdAt: String(T) }],
  ])('drops a message with %s and keeps the rest of its page', async (_name, change) => {
    const other = { id: 'b', author: 'eve', body: '<script>alert(1)</script>', createdAt: T + 1 };
    const { messages } = client({ messages: [other, { ...good, id: 'bad', ...change }, good], nextCursor: 'c1' });
    expect(await messages.listMessages('s', 'r', null, 40)).toEqual({ messages: [other, good], nextCursor: 'c1' });
  });

  it('keeps the first copy of a repeated id, 4000 characters of emoji, and gives the page newest first', async () => {
    const emoji = '😀'.repeat(4000);
    const page = [
      { ...good, id: 'old', createdAt: T - 5 },
      { ...good, id: 'new', body: emoji, createdAt: T + 5 },
      good,
      { ...good, body: 'second copy' },
    ];
    const { messages } = client({ messages: page, nextCursor: null });
    const read = await messages.listMessages('s', 'r', null, 40);
    expect(read.messages.map((m) => [m.id, m.body.length])).toEqual([['new', 8000], ['a', 2], ['old', 2]]);
  });

  it('refuses a page of more entries than it asked for', async () => {
    const { messages } = client({ messages: Array.from({ length: 51 }, (_, i) => ({ ...good, id: `m${i}` })), nextCursor: null });
    await expect(messages.listMessages('s', 'r', null, 50)).rejects.toThrow('Room messages could not reach their Dovn. Dovn returned an invalid JSON response.');
  });

  it('posts the body as JSON and answers the message; deletes by the encoded id', async () => {
    const { messages, sent } = client((path: string) => (path.endsWith('/messages') ? { message: good } : {}));
    expect(await messages.createMessage('s', 'r', 'hello')).toEqual(good);
    expect(sent[0].init.method).toBe('POST');
    expect(JSON.parse(String(sent[0].init.body))).toEqual({ body: 'hello' });
    expect(new Headers(sent[0].init.headers).get('content-type')).toBe('application/json');
    await messages.deleteMessage('s', 'r', 'm/1');
    expect(sent[1]).toMatchObject({ path: '/v1/vurma/spaces/s/rooms/r/messages/m%2F1', init: { method: 'DELETE' } });
  });

  it.each([
    ['without its fields', { message: { id: 'a' } }],
    ['with a time out of range', { message: { ...good, createdAt: 1e16 } }],
    ['as no object', { message: 'hi' }],
  ])('refuses a created message the host answers %s', async (_name, answer) => {
    const { messages } = client(answer);
    await expect(messages.createMessage('s', 'r', 'x')).rejects.toThrow('Room messages could not reach their Dovn. Dovn returned an invalid JSON response.');
  });
});

describe('mergeRoomMessages', () => {
  const m = (id: string, createdAt: number, body = id): RoomMessage => ({ id, author: 'a', body, createdAt });
  it('orders by time, equal times by id, and keeps one entry per id with the later contents', () => {
    const merged = mergeRoomMessages([
      m('3b2c0f6e-0000-4000-8000-000000000002', 10),
      m('0a1b2c3d-0000-4000-8000-000000000001', 10),
      m('ffffffff-0000-4000-8000-000000000000', 5),
      m('0a1b2c3d-0000-4000-8000-000000000001', 10, 'edited'),
    ]);
    expect(merged.map((x) => [x.id.slice(0, 8), x.body.slice(0, 6)])).toEqual([
      ['ffffffff', 'ffffff'],
      ['0a1b2c3d', 'edited'],
      ['3b2c0f6e', '3b2c0f'],
    ]);
  });
});
