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

const good = { id: 'a', author: 'bob', body: 'hi', createdAt: 5 };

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

  it('posts the body as JSON and answers the message; deletes by the encoded id', async () => {
    const { messages, sent } = client((path: string) => (path.endsWith('/messages') ? { message: good } : {}));
    expect(await messages.createMessage('s', 'r', 'hello')).toEqual(good);
    expect(sent[0].init.method).toBe('POST');
    expect(JSON.parse(String(sent[0].init.body))).toEqual({ body: 'hello' });
    expect(new Headers(sent[0].init.headers).get('content-type')).toBe('application/json');
    await messages.deleteMessage('s', 'r', 'm/1');
    expect(sent[1]).toMatchObject({ path: '/v1/vurma/spaces/s/rooms/r/messages/m%2F1', init: { method: 'DELETE' } });
  });

  it('refuses a created message the host answers without its fields', async () => {
    const { messages } = client({ message: { id: 'a' } });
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
