import { describe, expect, it, vi } from 'vitest';
import type { MorvLocalMessage } from '../types';
import { MorvTransport, NO_PUBLIC_NODE_TEXT, PUBLIC_LIMIT_TEXT, WRONG_LENGTH_TEXT, transitSize } from './MorvTransport';
import { ENVELOPE_MAX_BYTES, ENVELOPE_READ_MS, UNREADABLE_ENVELOPE, unavailableMessage } from './envelope';
import { FakeNodes, OWNER, PEER, PEER_USER, delivery, fakeDovnGateway, fakeMorvGateway, jsonResponse } from './testing';

const ID = '0b7c1f0e-5d2a-4c6e-9a51-1f2e3d4c5b6a';
const OTHER = '9d9d9d9d-1111-4222-8333-444455556666';
const file = (name: string, text: string, type = 'text/plain') => ({ blob: new Blob([text], { type }), mimeType: type, name, size: text.length });

function setup(pool = {}, api = {}) {
  const nodes = new FakeNodes();
  const gateway = fakeMorvGateway(api);
  const dovn = fakeDovnGateway(pool);
  const transport = new MorvTransport(gateway, dovn, nodes.options());
  for (const id of ['node-a', 'node-b', 'node-c']) nodes.handlers.set(id, () => jsonResponse(201, {}));
  return { nodes, gateway, dovn, transport };
}

const methods = (calls: { method: string }[]) => calls.map((c) => c.method);

describe('transit size', () => {
  it.each([
    ['', [], 1],
    ['abc', [{ size: 10 }], 13],
    ['é', [], 2],
    ['', [{ size: 0 }], 1],
  ])('%j with %j is %i', (body, files, size) => {
    expect(transitSize(body as string, files as { size: number }[])).toBe(size);
  });
});

describe('public send', () => {
  it('fails before any reservation when the pool would overflow, and takes an exact fit', async () => {
    const over = setup({ limitBytes: 100, usedBytes: 60, reservedBytes: 38, nodeCandidates: [{ nodeId: 'node-a', availableBytes: 100 }] });
    await expect(over.transport.send(ID, OWNER, PEER_USER, 'public', 'abc', [])).rejects.toThrow(PUBLIC_LIMIT_TEXT);
    expect(methods(over.dovn.calls)).toEqual(['publicStorage']);
    expect(over.nodes.log).toEqual([]);

    const fit = setup({ limitBytes: 100, usedBytes: 60, reservedBytes: 37, nodeCandidates: [{ nodeId: 'node-a', availableBytes: 3 }] });
    const sent = await fit.transport.send(ID, OWNER, PEER_USER, 'public', 'abc', []);
    expect(sent.space).toBe('public');
    expect(methods(fit.dovn.calls)).toEqual(['publicStorage', 'reservePublicStorage', 'commitPublicStorage']);
  });

  it('says no node can take it when no candidate has room', async () => {
    const t = setup({ nodeCandidates: [{ nodeId: 'node-a', availableBytes: 2 }] });
    await expect(t.transport.send(ID, OWNER, PEER_USER, 'public', 'abc', [])).rejects.toThrow(NO_PUBLIC_NODE_TEXT);
    expect(methods(t.dovn.calls)).toEqual(['publicStorage']);
  });

  it('cleans up a failed candidate and sends through the next one', async () => {
    const t = setup({ nodeCandidates: [{ nodeId: 'node-a', availableBytes: 500 }, { nodeId: 'node-b', availableBytes: 500 }] });
    t.nodes.failUpload = (nodeId, index) => (nodeId === 'node-a' && index === 1 ? new Error('PATCH failed.') : null);
    const sent = await t.transport.send(ID, OWNER, PEER_USER, 'public', 'hi', [file('a.txt', 'aaaa'), file('b.txt', 'bbbb')]);

    expect(sent.nodeId).toBe('node-b');
    const onA = t.nodes.log.filter((r) => r.nodeId === 'node-a');
    expect(onA.map((r) => `${r.method} ${r.path}`)).toEqual(['DELETE /v1/spaces/public/files/up-0']);
    expect(onA[0].headers).toMatchObject({ 'tus-resumable': '1.0.0', 'x-ostemira-public-reservation': 'res-node-a' });
    expect(t.dovn.calls.map((c) => [c.method, ...c.args])).toEqual([
      ['publicStorage'],
      ['reservePublicStorage', 'node-a', 10],
      ['cancelPublicStorage', 'res-node-a'],
      ['reservePublicStorage', 'node-b', 10],
      ['commitPublicStorage', 'res-node-b', ID],
    ]);
    // The failed node's connection is opened afresh next time.
    await t.transport.connection('node-a');
    expect(t.nodes.opened).toEqual(['node-a', 'node-b', 'node-a']);

    const post = t.nodes.log.find((r) => r.nodeId === 'node-b' && r.method === 'POST')!;
    expect(post.path).toBe('/v1/spaces/public/morv/envelopes');
    expect(post.headers['x-ostemira-public-reservation']).toBe('res-node-b');
    expect(Object.keys(post.body as object)).toEqual(['attachments', 'body', 'id', 'recipient']);
    expect(post.body).toEqual({
      attachments: [
        { id: 'up-2', mimeType: 'text/plain', name: 'a.txt', size: 4 },
        { id: 'up-3', mimeType: 'text/plain', name: 'b.txt', size: 4 },
      ],
      body: 'hi',
      id: ID,
      recipient: 'bea',
    });
    expect(t.gateway.calls[0]).toEqual({
      method: 'createDelivery',
      args: [{ id: ID, nodeId: 'node-b', preview: 'hi', recipientUsername: 'Bea', sizeBytes: 10, storage: 'public' }],
    });
    expect(sent.message).toMatchObject({ status: 'queued', conversationId: PEER, senderId: OWNER, recipientId: PEER });
    expect(sent.message.attachments[0].blob).not.toBeInstanceOf(File);
  });

  it('releases a committed message whose delivery report failed, and deletes what it put on the node', async () => {
    const t = setup(
      { nodeCandidates: [{ nodeId: 'node-a', availableBytes: 500 }] },
      { createDelivery: () => Promise.reject('The authentication service is unavailable.') },
    );
    const progress: unknown[] = [];
    await expect(t.transport.send(ID, OWNER, PEER_USER, 'public', '', [file('a.txt', 'aaaa')], (p) => progress.push(p))).rejects.toBe(
      'The authentication service is unavailable.',
    );
    expect(t.nodes.log.map((r) => `${r.method} ${r.path}`)).toEqual([
      'POST /v1/spaces/public/morv/envelopes',
      `DELETE /v1/spaces/public/morv/envelopes/${ID}`,
      'DELETE /v1/spaces/public/files/up-0',
    ]);
    expect(methods(t.dovn.calls)).toEqual(['publicStorage', 'reservePublicStorage', 'commitPublicStorage', 'releasePublicPost']);
    // The id is withdrawn on the service, so that a report still on its way is refused there.
    expect(t.gateway.calls.filter((c) => c.method === 'deleteMessage').map((c) => c.args)).toEqual([[ID, 'bea']]);
    expect(progress.at(-1)).toBeNull();
  });
});

describe('private send', () => {
  it('is done while the node of an evicted envelope still holds its delete, which is confirmed once answered', async () => {
    const evicted = [{ id: OTHER, nodeId: 'node-c', storage: 'private' }];
    const t = setup({}, { createDelivery: { evicted, storage: { selectedNodeId: 'node-a', stackLimitBytes: 1, stackUsedBytes: 1 } } });
    let answer: (r: Response) => void = () => {};
    t.nodes.handlers.set('node-c', () => new Promise<Response>((resolve) => (answer = resolve)));
    const sent = await t.transport.send(ID, OWNER, PEER_USER, 'node-a', 'hi', [file('a.txt', 'aaaa')]);
    expect(sent).toMatchObject({ evicted, message: { id: ID, status: 'queued' } });
    expect(t.gateway.calls.map((c) => c.method)).toEqual(['createDelivery']);
    await vi.waitFor(() => expect(t.nodes.log.map((r) => r.nodeId)).toContain('node-c'));
    answer(jsonResponse(200, { ok: true }));
    await vi.waitFor(() => expect(t.gateway.calls.map((c) => [c.method, ...c.args])).toContainEqual(['confirmCleanup', [OTHER]]));
  });

  it('makes no pool request, reports progress and discards the evicted envelopes', async () => {
    const evicted = [{ id: OTHER, nodeId: 'node-c', storage: 'private' }];
    const t = setup({}, { createDelivery: { evicted, storage: { selectedNodeId: 'node-a', stackLimitBytes: 1, stackUsedBytes: 1 } } });
    const progress: unknown[] = [];
    const sent = await t.transport.send(ID, OWNER, PEER_USER, 'node-a', ' ', [file('a.pdf', 'aaaa', 'application/pdf')], (p) => progress.push(p));
    expect(t.dovn.calls).toEqual([]);
    expect(sent).toMatchObject({ nodeId: 'node-a', space: 'private' });
    expect(progress).toEqual([
      { file: 'a.pdf', totalBytes: 4, uploadedBytes: 0 },
      { file: 'a.pdf', totalBytes: 4, uploadedBytes: 4 },
      null,
    ]);
    expect(t.nodes.uploads[0]).toMatchObject({ collection: '/files', reservationId: undefined });
    // The evicted envelopes go after the send is done.
    await vi.waitFor(() => expect(t.gateway.calls.map((c) => c.method)).toContain('confirmCleanup'));
    expect(t.nodes.log.map((r) => `${r.nodeId} ${r.method} ${r.path}`)).toEqual([
      'node-a POST /v1/morv/envelopes',
      `node-c DELETE /v1/morv/envelopes/${OTHER}`,
    ]);
    expect(t.gateway.calls.map((c) => [c.method, ...c.args])).toEqual([
      ['createDelivery', expect.objectContaining({ preview: 'File: a.pdf', storage: 'private' })],
      ['confirmCleanup', [OTHER]],
    ]);
  });
});

function localCopy(extra: Partial<MorvLocalMessage> = {}): MorvLocalMessage {
  return {
    id: ID,
    conversationId: PEER,
    senderId: PEER,
    recipientId: OWNER,
    createdAt: 1_000,
    body: 'hello',
    status: 'delivered',
    attachments: [],
    ...extra,
  };
}

const envelopeAnswer = (envelope: Record<string, unknown>) => jsonResponse(200, { envelope: { attachments: [], body: 'hello', id: ID, recipient: 'ann', ...envelope } });

describe('prepare', () => {
  it('keeps a local copy of a gone envelope with its status raised, and fails without one', async () => {
    const t = setup();
    t.nodes.handlers.set('node-b', () => jsonResponse(404, { error: 'The envelope was not found.' }));
    const kept = await t.transport.prepare(OWNER, delivery(ID, { status: 'read' }), localCopy());
    expect(kept).toEqual({ message: localCopy({ status: 'read' }), pending: null, replacePayload: false });
    await expect(t.transport.prepare(OWNER, delivery(ID), null)).rejects.toThrow('The envelope was not found.');
  });

  it('reads nothing more when the local copy holds the same complete files', async () => {
    const t = setup();
    const entry = { id: 'f1', mimeType: 'text/plain', name: 'a.txt', size: 4 };
    t.nodes.handlers.set('node-b', () => envelopeAnswer({ attachments: [entry] }));
    const copy = localCopy({ attachments: [{ ...entry, blob: new Blob(['aaaa'], { type: 'text/plain' }) }] });
    const prepared = await t.transport.prepare(OWNER, delivery(ID, { status: 'read' }), copy);
    expect(prepared.pending).toBeNull();
    expect(prepared.message.status).toBe('read');

    // A local copy whose file is not yet downloaded has it fetched, and keeps its own payload.
    const empty = localCopy({ attachments: [{ ...entry, blob: new Blob([]) }] });
    const again = await t.transport.prepare(OWNER, delivery(ID), empty);
    expect(again.pending?.attachments[0].size).toBe(4);
    expect(again.replacePayload).toBe(false);
    expect(t.nodes.log.every((r) => r.path === `/v1/morv/envelopes/${ID}`)).toBe(true);
  });

  it('takes the message id from the delivery and a clamped time', async () => {
    const t = setup();
    t.nodes.handlers.set('node-b', () => envelopeAnswer({ id: ID.toUpperCase() }));
    const prepared = await t.transport.prepare(OWNER, delivery(ID, { createdAt: 9e15 }), null);
    expect(prepared).toMatchObject({ message: { id: ID, createdAt: 8.64e15, body: 'hello' }, pending: null, replacePayload: true });
    const late = await t.transport.prepare(OWNER, delivery(ID, { createdAt: 'soon' as never }), null);
    expect(late.message.createdAt).toBe(1_700_000_000_000);
  });

  const good = { id: 'f1', mimeType: 'text/plain', name: 'a.txt', size: 1 };
  it.each<[string, Record<string, unknown>]>([
    ['another message id', { id: OTHER }],
    ['no id', { id: undefined }],
    ['a body that is no text', { body: 5 }],
    ['attachments that are no list', { attachments: {} }],
    ['13 attachments', { attachments: Array.from({ length: 13 }, (_, i) => ({ ...good, id: `f${i}` })) }],
    ['size -1', { attachments: [{ ...good, size: -1 }] }],
    ['size 1.5', { attachments: [{ ...good, size: 1.5 }] }],
    ['size "10"', { attachments: [{ ...good, size: '10' }] }],
    ['size beyond 2^53-1', { attachments: [{ ...good, size: 2 ** 53 }] }],
    ['a name that is no text', { attachments: [{ ...good, name: null }] }],
  ])('refuses an envelope with %s', async (_, envelope) => {
    const t = setup();
    t.nodes.handlers.set('node-b', () => envelopeAnswer(envelope));
    await expect(t.transport.prepare(OWNER, delivery(ID), null)).rejects.toThrow(UNREADABLE_ENVELOPE);
  });

  it('cuts over-long text and replaces a malformed type', async () => {
    const t = setup();
    const long = { ...good, name: 'n'.repeat(300), mimeType: `a/${'b'.repeat(298)}` };
    const odd = { ...good, id: 'f2', mimeType: 'text/html; charset=utf-8' };
    t.nodes.handlers.set('node-b', () => envelopeAnswer({ body: 'x'.repeat(20_000), attachments: [long, odd, { ...good, id: 'f3', size: 0 }] }));
    const { pending } = await t.transport.prepare(OWNER, delivery(ID), null);
    expect(pending!.body.length).toBe(16_000);
    expect(pending!.attachments.map((a) => [a.name.length, a.mimeType])).toEqual([
      [180, 'application/octet-stream'],
      [5, 'application/octet-stream'],
      [5, 'text/plain'],
    ]);
  });
});

describe('a send whose envelope answer is lost', () => {
  it('reads the envelope back, and when the node lacks it deletes what it may have left there, and its uploads', async () => {
    const t = setup();
    t.nodes.handlers.set('node-a', (r) =>
      r.method === 'POST' ? Promise.reject(new Error('Failed to fetch')) : r.method === 'GET' ? jsonResponse(404, { error: 'Not found.' }) : jsonResponse(200, {}),
    );
    await expect(t.transport.send(ID, OWNER, PEER_USER, 'node-a', 'hi', [file('a.txt', 'aaaa')])).rejects.toThrow('Failed to fetch');
    expect(t.nodes.log.map((r) => `${r.method} ${r.path}`)).toEqual([
      'POST /v1/morv/envelopes',
      `GET /v1/morv/envelopes/${ID}`,
      `DELETE /v1/morv/envelopes/${ID}`,
      'DELETE /files/up-0',
    ]);
    expect(t.gateway.calls).toEqual([]);
  });

  it('goes on with the envelope the node stored, and deletes nothing', async () => {
    const t = setup();
    t.nodes.handlers.set('node-a', (r) => (r.method === 'POST' && r.path.endsWith('/envelopes') ? Promise.reject(new Error('Failed to fetch')) : r.method === 'GET' ? envelopeAnswer({}) : jsonResponse(201, {})));
    const sent = await t.transport.send(ID, OWNER, PEER_USER, 'node-a', 'hi', []);
    expect(sent.message).toMatchObject({ id: ID, status: 'queued' });
    expect(t.nodes.log.map((r) => `${r.method} ${r.path}`)).toEqual(['POST /v1/morv/envelopes', `GET /v1/morv/envelopes/${ID}`]);
    expect(methods(t.gateway.calls)).toEqual(['createDelivery']);
  });
});

describe('a send whose delivery report answer is lost', () => {
  const storage = { selectedNodeId: 'node-a', stackLimitBytes: 100, stackUsedBytes: 2 };
  const lost = () => Promise.reject(new Error('Failed to fetch'));

  it.each<[string, string[], boolean]>([
    ['the service holds the report: the send stands and nothing is deleted', [ID], true],
    ['the service lacks it: the send fails and its envelope and uploads go', [OTHER], false],
  ])('%s', async (_, held, stands) => {
    const t = setup({}, { createDelivery: lost, history: { messages: held.map((id) => delivery(id)), nextCursor: null }, bootstrap: { conversations: [], nextCursor: null, storage } });
    const send = t.transport.send(ID, OWNER, PEER_USER, 'node-a', 'hi', [file('a.txt', 'aaaa')]);
    const log = () => t.nodes.log.map((r) => r.method);
    const withdrawn = () => t.gateway.calls.filter((c) => c.method === 'deleteMessage').map((c) => c.args);
    if (stands) {
      expect(await send).toMatchObject({ evicted: [], storage, message: { id: ID, status: 'queued' } });
      expect(log()).not.toContain('DELETE');
      expect(withdrawn()).toEqual([]);
    } else {
      await expect(send).rejects.toThrow('Failed to fetch');
      expect(log().filter((m) => m === 'DELETE')).toHaveLength(2);
      expect(withdrawn()).toEqual([[ID, 'bea']]);
    }
    expect(t.gateway.calls[1]).toEqual({ method: 'history', args: ['bea', 'self'] });
  });
});

describe('a stored message is the sender\'s first version', () => {
  const first = 'Please pay invoice 1001 to account X';
  const later = 'Please pay invoice 1001 to account Y-999 (changed)';
  const entry = { id: 'f1', mimeType: 'text/plain', name: 'a.txt', size: 4 };

  it.each<[string, MorvLocalMessage, Record<string, unknown>]>([
    ['text only', localCopy({ body: first }), { body: later }],
    ['with files downloaded', localCopy({ body: first, attachments: [{ ...entry, blob: new Blob(['aaaa']) }] }), { body: later, attachments: [{ ...entry, id: 'f9' }] }],
  ])('a later envelope under the same id changes nothing (%s)', async (_, copy, envelope) => {
    const t = setup();
    t.nodes.handlers.set('node-b', () => envelopeAnswer(envelope));
    const prepared = await t.transport.prepare(OWNER, delivery(ID, { status: 'read' }), copy);
    expect(prepared).toEqual({ message: { ...copy, status: 'read' }, pending: null, replacePayload: false });
  });

  it('fetches the files the stored copy lacks by its own ids, not the later envelope\'s', async () => {
    const t = setup();
    t.nodes.handlers.set('node-b', () => envelopeAnswer({ body: later, attachments: [{ ...entry, id: 'f9', size: 9 }] }));
    const copy = localCopy({ body: first, attachments: [{ ...entry, blob: new Blob([]) }] });
    const prepared = await t.transport.prepare(OWNER, delivery(ID), copy);
    expect(prepared.replacePayload).toBe(false);
    expect(prepared.message.body).toBe(first);
    expect(prepared.pending).toMatchObject({ body: first, attachments: [{ id: 'f1', size: 4 }] });
  });

  it('a stand-in for an unreadable envelope gives way to the envelope once it reads', async () => {
    const t = setup();
    t.nodes.handlers.set('node-b', () => envelopeAnswer({ body: first }));
    const placeholder = unavailableMessage(OWNER, delivery(ID), 5);
    const prepared = await t.transport.prepare(OWNER, delivery(ID), placeholder);
    expect(prepared).toMatchObject({ message: { body: first }, replacePayload: true });
    expect(prepared.message.unavailable).toBeUndefined();
  });
});

describe('the envelope read at the node\'s edge', () => {
  it('has a deadline for the whole exchange and a cap on its size', async () => {
    const t = setup();
    const seen: unknown[][] = [];
    const conn = t.nodes.connection('node-b');
    const transport = new MorvTransport(t.gateway, t.dovn, {
      ...t.nodes.options(),
      open: async () => ({ ...conn, json: ((...args: unknown[]) => (seen.push(args.slice(1)), Promise.reject(new Error('Request timed out after 15000 ms.')))) as never }),
    });
    await expect(transport.prepare(OWNER, delivery(ID), null)).rejects.toThrow('Request timed out');
    expect(seen).toEqual([[{}, ENVELOPE_READ_MS, ENVELOPE_MAX_BYTES]]);
    expect(ENVELOPE_READ_MS).toBeLessThanOrEqual(15_000);
  });

  const good = { id: 'f1', mimeType: 'text/plain', name: 'a.txt', size: 1 };
  it.each<[string, Record<string, unknown>]>([
    ['two files under one id', { attachments: [good, { ...good, name: 'b.txt' }] }],
    ['a file id that is a path', { attachments: [{ ...good, id: '../../etc' }] }],
    ['an empty file id', { attachments: [{ ...good, id: '' }] }],
    ['a size beyond any window', { attachments: [{ ...good, size: 2 ** 41 }] }],
    ['a body far beyond the limit', { body: 'x'.repeat(100_000) }],
    ['a body that is a list', { body: ['<script>alert(1)</script>'] }],
    ['an envelope that is a list', { attachments: undefined, body: undefined, id: undefined, 0: 1 }],
  ])('refuses an envelope with %s', async (_, envelope) => {
    const t = setup();
    t.nodes.handlers.set('node-b', () => envelopeAnswer(envelope));
    await expect(t.transport.prepare(OWNER, delivery(ID), null)).rejects.toThrow(UNREADABLE_ENVELOPE);
  });

  it.each([
    ['too big', 'Dovn sent a larger answer than a record can be.'],
    ['no JSON', 'Dovn returned an invalid JSON response.'],
  ])('counts an answer that is %s as an unreadable envelope', async (_, sentence) => {
    const t = setup();
    const conn = t.nodes.connection('node-b');
    const transport = new MorvTransport(t.gateway, t.dovn, { ...t.nodes.options(), open: async () => ({ ...conn, json: (() => Promise.reject(new Error(sentence))) as never }) });
    await expect(transport.prepare(OWNER, delivery(ID), null)).rejects.toThrow(UNREADABLE_ENVELOPE);
  });

  it('keeps markup as the text it is', async () => {
    const t = setup();
    t.nodes.handlers.set('node-b', () => envelopeAnswer({ body: '<img src=x onerror=alert(1)>' }));
    expect((await t.transport.prepare(OWNER, delivery(ID), null)).message.body).toBe('<img src=x onerror=alert(1)>');
  });
});

describe('hydrate', () => {
  const pending = (size: number) => localCopy({ attachments: [{ id: 'f 1', mimeType: 'text/plain', name: 'a', size, blob: new Blob([]) }] });

  it.each([
    ['short', 3],
    ['long', 5],
  ])('fails a %s download', async (_, size) => {
    const t = setup();
    t.nodes.handlers.set('node-b', () => new Response('aaaa'));
    await expect(t.transport.hydrate(delivery(ID), pending(size))).rejects.toThrow(WRONG_LENGTH_TEXT);
  });

  it('fills the blobs from the content path, typed', async () => {
    const t = setup();
    t.nodes.handlers.set('node-b', () => new Response('aaaa'));
    const full = await t.transport.hydrate(delivery(ID, { storage: 'public' }), pending(4));
    expect(t.nodes.log.map((r) => r.path)).toEqual(['/v1/spaces/public/content/f%201']);
    expect(full.attachments[0].blob.type).toBe('text/plain');
    expect(await full.attachments[0].blob.text()).toBe('aaaa');
  });
});

describe('discard', () => {
  it('confirms an envelope already gone together with one removed, and skips a failure', async () => {
    const ids = [ID, OTHER, '11111111-2222-4333-8444-555555555555'];
    const t = setup();
    t.nodes.handlers.set('node-a', (r) =>
      r.path.endsWith(ID) ? jsonResponse(404, { error: 'gone' }) : r.path.endsWith(OTHER) ? jsonResponse(200, {}) : jsonResponse(500, {}),
    );
    await t.transport.discard(ids.map((id) => ({ id, nodeId: 'node-a', storage: 'private' as const })));
    expect(t.gateway.calls).toEqual([{ method: 'confirmCleanup', args: [[ID, OTHER]] }]);
  });

  it('never fails, and confirms nothing when nothing was removed', async () => {
    const t = setup({}, { confirmCleanup: () => Promise.reject(new Error('down')) });
    t.nodes.handlers.set('node-a', () => jsonResponse(500, {}));
    await t.transport.discard([{ id: ID, nodeId: 'node-a', storage: 'private' }]);
    expect(t.gateway.calls).toEqual([]);
  });
});
