import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MorvInboxPage } from '../types';
import { INVALID_LIVE_TEXT, liveEndpoint } from './MorvState';
import { parseLiveEvent } from './liveEvents';
import { BEA, CAL, OWNER, PEER, deferred, delivery, emptyInbox, harness, message, settle, uuid } from './testing';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => vi.useRealTimers());

async function pollTimes(t: ReturnType<typeof harness>, count: number): Promise<number[]> {
  const gaps: number[] = [];
  let last = Date.now();
  let seen = t.calls('inbox').length;
  while (gaps.length < count) {
    await vi.advanceTimersByTimeAsync(1_000);
    await settle();
    if (t.calls('inbox').length > seen) {
      seen = t.calls('inbox').length;
      gaps.push(Date.now() - last);
      last = Date.now();
    }
  }
  return gaps;
}

const conversation = (user: typeof BEA, n = 1) => ({ user, lastMessage: { id: uuid(n), mine: false, preview: 'x', sentAt: n } });

describe('lifecycle and search', () => {
  it('resets for another owner only', async () => {
    const t = harness();
    t.state.configure(OWNER);
    t.state.setDraft('kept');
    t.state.configure(OWNER);
    expect(t.state.snapshot.draft).toBe('kept');
    t.state.configure('otherAAAAAAAAAAAAAAAAA');
    expect(t.state.snapshot.draft).toBe('');
  });

  it('sends nothing for a search cleared within the debounce, cuts to 32 and drops an old answer', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    const t = harness({ searchUsers: () => answers[n++].promise });
    t.state.configure(OWNER);
    t.state.setSearch('be');
    await vi.advanceTimersByTimeAsync(200);
    t.state.setSearch('  ');
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.calls('searchUsers')).toEqual([]);
    expect(t.state.snapshot).toMatchObject({ searchPhase: 'idle', searchResults: [] });

    t.state.setSearch('b'.repeat(40));
    expect(t.state.snapshot.searchQuery).toHaveLength(32);
    await vi.advanceTimersByTimeAsync(350);
    t.state.setSearch('bea');
    await vi.advanceTimersByTimeAsync(350);
    answers[1].resolve([BEA]);
    await settle();
    answers[0].resolve([CAL]);
    await settle();
    expect(t.state.snapshot.searchResults).toEqual([BEA]);
  });
});

describe('opening conversations', () => {
  it('shows only the conversation opened last', async () => {
    const t = harness();
    t.state.configure(OWNER);
    await t.local.put(OWNER, message(1));
    await t.local.put(OWNER, message(2, { conversationId: CAL.id, senderId: CAL.id }));
    const a = t.state.openConversation(BEA);
    const b = t.state.openConversation(CAL);
    await Promise.all([a, b]);
    await settle();
    expect(t.state.snapshot.activeUser?.id).toBe(CAL.id);
    expect(t.state.snapshot.messages.map((m) => m.id)).toEqual([uuid(2)]);
  });

  it.each([
    [150, 3, 120],
    [50, 2, 80],
  ])('reads local pages until the anchor %i back: %i pages', async (back, pages, shown) => {
    const t = harness();
    t.state.configure(OWNER);
    for (let n = 0; n < 200; n += 1) await t.local.put(OWNER, message(n));
    t.state.rememberScroll(PEER, { messageId: uuid(199 - back), scrollTop: 1, offset: 0 });
    const page = vi.spyOn(t.local, 'page');
    await t.state.openConversation(BEA);
    expect(page).toHaveBeenCalledTimes(pages);
    expect(t.state.snapshot.messages).toHaveLength(shown);
  });

  it('keeps the newest 120 after reconciling and the oldest 120 after loading older pages', async () => {
    const history = Array.from({ length: 30 }, (_, i) => delivery(500 + i, { createdAt: 20_000 + i }));
    const t = harness({ history: (_u: string, side: string) => ({ messages: side === 'peer' ? history : [], nextCursor: null }) });
    for (const d of history) t.envelopes.set(d.id, { body: 'from the service', attachments: [] });
    t.state.configure(OWNER);
    for (let n = 0; n < 200; n += 1) await t.local.put(OWNER, message(n));
    t.state.rememberScroll(PEER, { messageId: uuid(0), scrollTop: 0, offset: 0 });
    await t.state.openConversation(BEA);
    await settle();
    const view = () => t.state.snapshot.messages.map((m) => m.id);
    expect(view()).toHaveLength(120);
    expect(view().at(-1)).toBe(uuid(529));
    expect(view()[0]).toBe(uuid(110));
    expect(t.state.snapshot.hasOlder).toBe(true);

    await t.state.loadOlder();
    expect(view()).toHaveLength(120);
    expect(view()[0]).toBe(uuid(70));
    expect(t.state.snapshot.loadingOlder).toBe(false);
  });

  it('appends further conversation pages without users already listed', async () => {
    const t = harness({
      bootstrap: (cursor?: string | null) =>
        cursor == null
          ? { conversations: [conversation(BEA, 5)], nextCursor: `5:${uuid(5)}`, storage: { selectedNodeId: 'public', stackLimitBytes: 1, stackUsedBytes: 0 } }
          : { conversations: [conversation(BEA, 4), conversation(CAL, 3)], nextCursor: null, storage: { selectedNodeId: 'x', stackLimitBytes: 9, stackUsedBytes: 9 } },
    });
    t.state.configure(OWNER);
    await t.state.refresh();
    await t.state.loadMoreConversations();
    expect(t.state.snapshot.conversations.map((c) => [c.user.id, c.lastMessage.id])).toEqual([
      [PEER, uuid(5)],
      [CAL.id, uuid(3)],
    ]);
    expect(t.state.snapshot).toMatchObject({ conversationCursor: null, loadingMoreConversations: false, stackLimitBytes: 1 });
  });

  it('keeps a complete local copy when the service offers the same message not yet downloaded', async () => {
    const t = harness();
    t.state.configure(OWNER);
    const file = { id: 'f1', name: 'a.txt', mimeType: 'text/plain', size: 4 };
    await t.local.put(OWNER, message(1, { status: 'queued', attachments: [{ ...file, blob: new Blob(['aaaa'], { type: 'text/plain' }) }] }));
    t.envelopes.set(uuid(1), { body: 'changed', attachments: [file] });
    const prepared = await t.state.prepareCloudMessage(OWNER, delivery(1, { status: 'read' }));
    expect(prepared).toMatchObject({ replacePayload: false, verified: true, message: { body: 'message 1', status: 'read' } });
    expect(await (await t.local.get(OWNER, uuid(1)))!.attachments[0].blob.text()).toBe('aaaa');
  });

  it('keeps an unreadable delivery’s local copy unverified, and leaves it out without one', async () => {
    const t = harness();
    t.state.configure(OWNER);
    await t.local.put(OWNER, message(1, { status: 'queued' }));
    // The envelope names another stored message.
    t.envelopes.set(uuid(1), { body: 'x', attachments: [] });
    t.nodes.handlers.set('node-b', () => new Response(JSON.stringify({ envelope: { attachments: [], body: 'evil', id: uuid(2), recipient: 'ann' } })));
    await t.local.put(OWNER, message(2, { conversationId: CAL.id, senderId: CAL.id, body: 'keep me' }));
    expect(await t.state.prepareCloudMessage(OWNER, delivery(1, { status: 'delivered' }))).toMatchObject({
      verified: false,
      message: { id: uuid(1), status: 'delivered', body: 'message 1' },
    });
    expect(await t.state.prepareCloudMessage(OWNER, delivery(3))).toBeNull();
    expect((await t.local.get(OWNER, uuid(2)))!.body).toBe('keep me');
    expect(await t.local.get(OWNER, uuid(3))).toBeNull();
  });

  it('refuses a second storage save while one runs', async () => {
    const gate = deferred<unknown>();
    const t = harness({ updateStorage: () => gate.promise });
    t.state.configure(OWNER);
    const first = t.state.saveStorage('public', 5);
    expect(await t.state.saveStorage('public', 6)).toBe(false);
    gate.resolve({ evicted: [], storage: { selectedNodeId: 'public', stackLimitBytes: 5, stackUsedBytes: 0 } });
    expect(await first).toBe(true);
    expect(t.calls('updateStorage')).toHaveLength(1);
    expect(t.state.snapshot).toMatchObject({ selectedNodeId: 'public', stackLimitBytes: 5, storageSaving: false });
  });
});

describe('sending and deleting', () => {
  async function ready(t: ReturnType<typeof harness>) {
    t.state.configure(OWNER);
    t.state.enter();
    await settle();
    t.state.applyStorage({ selectedNodeId: 'node-a', stackLimitBytes: 1_000_000, stackUsedBytes: 0 }, false);
  }

  it('sends quick messages to two peers one after another, in order, each listed at once', async () => {
    const t = harness();
    await ready(t);
    const later = () => vi.setSystemTime(Date.now() + 1);
    const gates: ReturnType<typeof deferred<void>>[] = [];
    t.nodes.uploadGate = () => {
      const d = deferred();
      gates.push(d);
      return d.promise;
    };
    const file = new File(['abc'], 'a.txt', { type: 'text/plain' });
    await t.state.openConversation(BEA);
    t.state.addFiles([file]);
    t.state.setDraft('one');
    expect(t.state.send()).toBe(true);
    await t.state.openConversation(CAL);
    t.state.addFiles([file]);
    t.state.setDraft('two');
    later();
    t.state.send();
    await t.state.openConversation(BEA);
    t.state.addFiles([file]);
    t.state.setDraft('three');
    later();
    t.state.send();
    expect(t.state.snapshot.conversations.map((c) => c.lastMessage.preview)).toEqual(['three', 'two']);
    for (let i = 0; i < 3; i += 1) {
      await settle();
      expect(gates).toHaveLength(i + 1);
      gates[i].resolve();
    }
    await settle();
    expect(t.calls('createDelivery').map((c) => (c.args[0] as { preview: string }).preview)).toEqual(['one', 'two', 'three']);
    expect(t.state.snapshot.sending).toBe(false);
    const stored = await t.local.page(OWNER, PEER, null, 40);
    expect(stored.messages.map((m) => [m.body, m.status])).toEqual([
      ['three', 'queued'],
      ['one', 'queued'],
    ]);
  });

  it('keeps a receipt that arrives before its send has ended', async () => {
    let t!: ReturnType<typeof harness>;
    t = harness({
      createDelivery: async (input: { id: string }) => {
        await t.state.applyReceipts([input.id], 'delivered');
        return { evicted: [], storage: { selectedNodeId: 'node-a', stackLimitBytes: 1_000_000, stackUsedBytes: 0 } };
      },
    });
    await ready(t);
    await t.state.openConversation(BEA);
    t.state.setDraft('quick');
    t.state.send();
    await settle();
    const id = t.state.snapshot.messages[0].id;
    expect(t.state.snapshot.messages[0].status).toBe('delivered');
    expect((await t.local.get(OWNER, id))?.status).toBe('delivered');
  });

  it('refuses a message larger than the window and keeps the draft', async () => {
    const t = harness();
    await ready(t);
    t.state.applyStorage({ selectedNodeId: 'node-a', stackLimitBytes: 3, stackUsedBytes: 0 }, false);
    await t.state.openConversation(BEA);
    t.state.setDraft('four');
    expect(t.state.send()).toBe(false);
    expect(t.state.snapshot).toMatchObject({ draft: 'four', error: 'This message is larger than your Morv cloud window.' });
  });

  it('takes at most 12 files', async () => {
    const t = harness();
    t.state.configure(OWNER);
    t.state.addFiles(Array.from({ length: 15 }, (_, i) => new File(['x'], `${i}.txt`)));
    expect(t.state.snapshot.draftFiles).toHaveLength(12);
    expect(t.state.snapshot.attachmentError).toBe('A message can contain up to 12 files.');
    t.state.removeFile(t.state.snapshot.draftFiles[0].id);
    expect(t.state.snapshot.attachmentError).toBeNull();
  });

  it('waits for an upload to the peer whose conversation is deleted, drops its result, then removes', async () => {
    const t = harness();
    await ready(t);
    const gate = deferred();
    t.nodes.uploadGate = () => gate.promise;
    t.state.publish({ ...t.state.snapshot, conversations: [conversation(BEA)] });
    await t.state.openConversation(BEA);
    t.state.addFiles([new File(['abc'], 'a.txt')]);
    t.state.send();
    await settle();
    const deleting = t.state.deleteConversation(BEA);
    await settle();
    expect(t.calls('deleteConversation')).toEqual([]);
    gate.resolve();
    expect(await deleting).toBe(true);
    expect(t.calls('deleteConversation')[0].args).toEqual(['bea']);
    expect((await t.local.page(OWNER, PEER, null, 40)).messages).toEqual([]);
    expect(t.state.snapshot).toMatchObject({ activeUser: null, conversations: [], messages: [] });
  });

  it('deletes a failed message without asking the service, and never a peer’s or a sending one', async () => {
    const t = harness({ createDelivery: () => Promise.reject('The authentication service is unavailable.') });
    await ready(t);
    await t.state.openConversation(BEA);
    t.state.setDraft('hello');
    t.state.send();
    const sendingId = t.state.snapshot.messages[0].id;
    expect(await t.state.deleteMessage(sendingId)).toBe(false);
    await settle();
    expect(t.state.snapshot.messages[0]).toMatchObject({ status: 'failed' });
    expect((await t.local.get(OWNER, sendingId))?.status).toBe('failed');
    expect(await t.state.deleteMessage(sendingId)).toBe(true);
    expect(t.calls('deleteMessage')).toEqual([]);
    expect(await t.local.get(OWNER, sendingId)).toBeNull();

    await t.local.put(OWNER, message(5));
    await t.state.openConversation(BEA);
    expect(await t.state.deleteMessage(uuid(5))).toBe(false);
  });

  it('acknowledges a deletion naming the wrong sender without removing, and one never stored', async () => {
    const t = harness();
    t.state.configure(OWNER);
    await t.local.put(OWNER, message(1));
    t.state.publish({ ...t.state.snapshot, conversations: [conversation(BEA, 1)] });
    await t.state.applyDeletions([
      { messageId: uuid(1), senderId: CAL.id },
      { messageId: uuid(9), senderId: PEER },
    ]);
    expect(await t.local.get(OWNER, uuid(1))).not.toBeNull();
    expect(t.calls('acknowledgeDeletions')[0].args).toEqual([[uuid(1), uuid(9)]]);

    await t.state.applyDeletions([{ messageId: uuid(1), senderId: PEER }]);
    expect(await t.local.get(OWNER, uuid(1))).toBeNull();
    expect(t.state.snapshot.conversations[0].lastMessage.preview).toBe('Message deleted');
  });
});

describe('inbox sync', () => {
  it('collapses two inbox events during a sync into exactly one more', async () => {
    const pages = [deferred<MorvInboxPage>()];
    let n = 0;
    const t = harness({ inbox: () => (n++ === 0 ? pages[0].promise : Promise.resolve(emptyInbox())) });
    t.state.configure(OWNER);
    void t.state.syncInbox();
    t.state.requestInboxSync();
    t.state.requestInboxSync();
    pages[0].resolve(emptyInbox());
    await settle();
    expect(t.calls('inbox')).toHaveLength(2);
  });

  it.each([
    [64, 2],
    [63, 1],
  ])('%i deletions on the first page make %i syncs', async (count, syncs) => {
    let n = 0;
    const deletions = Array.from({ length: count }, (_, i) => ({ messageId: uuid(i), senderId: PEER }));
    const t = harness({ inbox: () => ({ ...emptyInbox(), deletions: n++ === 0 ? deletions : [] }) });
    t.state.configure(OWNER);
    await t.state.syncInbox();
    await settle();
    expect(t.calls('inbox')).toHaveLength(syncs);
  });

  it('acknowledges a delivery with a file only after the file is stored, a plain one at once', async () => {
    const t = harness({ inbox: () => ({ ...emptyInbox(), deliveries: [delivery(1), delivery(2)] }) });
    t.envelopes.set(uuid(1), { body: 'file', attachments: [{ id: 'f1', name: 'a.txt', mimeType: 'text/plain', size: 4 }] });
    t.envelopes.set(uuid(2), { body: 'plain', attachments: [] });
    const gate = deferred();
    const held = t.nodes.handlers.get('node-b')!;
    t.nodes.handlers.set('node-b', async (r) => {
      if (r.path.startsWith('/v1/files/')) await gate.promise;
      return held(r);
    });
    t.files.set('f1', 'aaaa');
    t.state.configure(OWNER);
    await t.state.syncInbox();
    await settle();
    expect(t.calls('acknowledge').map((c) => c.args[0])).toEqual([uuid(2)]);
    expect((await t.local.get(OWNER, uuid(1)))!.attachments[0].blob.size).toBe(0);
    gate.resolve();
    await settle();
    expect(t.calls('acknowledge').map((c) => c.args[0])).toEqual([uuid(2), uuid(1)]);
    expect(await (await t.local.get(OWNER, uuid(1)))!.attachments[0].blob.text()).toBe('aaaa');
  });

  it('downloads at most three deliveries at once, each job once', async () => {
    const deliveries = Array.from({ length: 5 }, (_, i) => delivery(i + 1));
    const t = harness({ inbox: () => ({ ...emptyInbox(), deliveries }) });
    const gate = deferred();
    let running = 0;
    let most = 0;
    const held = t.nodes.handlers.get('node-b')!;
    t.nodes.handlers.set('node-b', async (r) => {
      if (!r.path.startsWith('/v1/files/')) return held(r);
      running += 1;
      most = Math.max(most, running);
      await gate.promise;
      running -= 1;
      return held(r);
    });
    for (const d of deliveries) {
      t.envelopes.set(d.id, { body: '', attachments: [{ id: `f-${d.id}`, name: 'a', mimeType: 'text/plain', size: 1 }] });
      t.files.set(`f-${d.id}`, 'x');
    }
    t.state.configure(OWNER);
    await t.state.syncInbox();
    await t.state.syncInbox();
    await settle();
    expect(most).toBe(3);
    gate.resolve();
    await settle();
    expect(most).toBe(3);
    expect(t.calls('acknowledge').map((c) => c.args[0]).sort()).toEqual(deliveries.map((d) => d.id).sort());
    expect(t.nodes.log.filter((r) => r.path.startsWith('/v1/files/'))).toHaveLength(5);
  });

  it.each([
    ['short', 'aaa'],
    ['long', 'aaaaa'],
  ])('stores no %s download as complete and acknowledges nothing', async (_, content) => {
    const t = harness({ inbox: () => ({ ...emptyInbox(), deliveries: [delivery(1)] }) });
    t.envelopes.set(uuid(1), { body: 'file', attachments: [{ id: 'f1', name: 'a.txt', mimeType: 'text/plain', size: 4 }] });
    t.files.set('f1', content);
    t.state.configure(OWNER);
    await t.state.syncInbox();
    await settle();
    expect(t.calls('acknowledge')).toEqual([]);
    expect((await t.local.get(OWNER, uuid(1)))!.attachments[0].blob.size).toBe(0);
  });

  it('neither stores nor acknowledges a delivery on an unreachable node', async () => {
    const t = harness({ inbox: () => ({ ...emptyInbox(), deliveries: [delivery(1)] }) });
    t.unreachable.add('node-b');
    t.state.configure(OWNER);
    await t.state.syncInbox();
    await settle();
    expect(t.calls('acknowledge')).toEqual([]);
    expect(await t.local.get(OWNER, uuid(1))).toBeNull();
  });

  it('ends the page loop at a cursor seen before', async () => {
    const t = harness({ inbox: () => ({ ...emptyInbox(), nextCursor: `5:${uuid(1)}` }) });
    t.state.configure(OWNER);
    await t.state.syncInbox();
    expect(t.calls('inbox').map((c) => c.args[0])).toEqual([null, `5:${uuid(1)}`]);
  });

  it('acknowledges a removed delivery without counting it, so the poll backs off', async () => {
    const t = harness({ inbox: () => ({ ...emptyInbox(), deliveries: [delivery(1)] }), liveTicket: () => Promise.reject(new Error('no')) });
    t.envelopes.set(uuid(1), { body: 'x', attachments: [] });
    t.state.configure(OWNER);
    await t.state.applyDeletions([{ messageId: uuid(1), senderId: PEER }]);
    t.state.enter();
    await settle();
    expect(t.calls('acknowledge').map((c) => c.args[0])).toEqual([uuid(1)]);
    expect(await pollTimes(t, 2)).toEqual([8_000, 16_000]);
    expect(await t.local.get(OWNER, uuid(1))).toBeNull();
  });
});

describe('polling and the live socket', () => {
  it('polls after 4, 8, 16, 30 and 30 s while nothing arrives, and after 4 s again after a find', async () => {
    let find = true;
    const t = harness({ inbox: () => ({ ...emptyInbox(), deliveries: find ? [delivery(1)] : [] }), liveTicket: () => Promise.reject(new Error('no')) });
    t.envelopes.set(uuid(1), { body: 'x', attachments: [] });
    t.state.configure(OWNER);
    t.state.enter();
    await settle();
    find = false;
    expect(await pollTimes(t, 5)).toEqual([4_000, 8_000, 16_000, 30_000, 30_000]);
    find = true;
    await pollTimes(t, 1);
    find = false;
    expect(await pollTimes(t, 1)).toEqual([4_000]);
  });

  it('reconnects after 1, 2, 4, 8, 16 and 30 s', async () => {
    const t = harness({ liveTicket: () => Promise.reject(new Error('down')) });
    t.state.configure(OWNER);
    t.state.enter();
    await settle();
    const times: number[] = [];
    let seen = t.calls('liveTicket').length;
    let last = Date.now();
    while (times.length < 6) {
      await vi.advanceTimersByTimeAsync(500);
      if (t.calls('liveTicket').length > seen) {
        seen = t.calls('liveTicket').length;
        times.push(Math.round((Date.now() - last) / 1000) * 1000);
        last = Date.now();
      }
    }
    expect(times).toEqual([1_000, 2_000, 4_000, 8_000, 16_000, 30_000]);
  });

  it.each(['https://127.0.0.1/live', 'ws://192.0.2.1/live', 'not a url'])('opens no socket for %s and reconnects after 1 s', async (url) => {
    const t = harness({ liveTicket: { url } });
    t.state.configure(OWNER);
    t.state.enter();
    await settle();
    expect(t.sockets).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000);
    await settle();
    expect(t.calls('liveTicket')).toHaveLength(2);
  });

  it('accepts wss anywhere and ws to this machine only', () => {
    expect(liveEndpoint('wss://example.test/live')).toBe('wss://example.test/live');
    for (const url of ['ws://127.0.0.2:9/l', 'ws://localhost/l', 'ws://[::1]:80/l']) expect(() => liveEndpoint(url)).not.toThrow();
    for (const url of ['ws://10.0.0.1/l', 'http://127.0.0.1/l']) expect(() => liveEndpoint(url)).toThrow(INVALID_LIVE_TEXT);
  });

  it('closes a socket that does not open in 10 s, and ignores an old socket’s handlers', async () => {
    const t = harness();
    t.state.configure(OWNER);
    t.state.enter();
    await settle();
    const first = t.sockets[0];
    await vi.advanceTimersByTimeAsync(10_000);
    expect(first.closed).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1_000);
    await settle();
    expect(t.sockets).toHaveLength(2);
    const syncs = t.calls('inbox').length;
    first.readyState = 1;
    first.onopen?.({});
    first.frame({ type: 'inbox', messageId: uuid(1) });
    await settle();
    expect(t.calls('inbox')).toHaveLength(syncs);
  });

  it('pings every 25 s, syncs on an inbox frame, refreshes own statuses once within 30 s, and closes with 1000', async () => {
    const revoked = vi.fn();
    const t = harness();
    (t.state as unknown as { onSessionRevoked: () => void }).onSessionRevoked = revoked;
    t.state.configure(OWNER);
    t.state.enter();
    await settle();
    await t.state.openConversation(BEA);
    t.sockets[0].open();
    await settle();
    await vi.advanceTimersByTimeAsync(25_000);
    expect(t.sockets[0].sent).toEqual(['ping']);
    const syncs = t.calls('inbox').length;
    t.sockets[0].frame({ type: 'inbox', messageId: uuid(1), extra: true });
    await settle();
    expect(t.calls('inbox')).toHaveLength(syncs + 1);
    t.sockets[0].close();
    await vi.advanceTimersByTimeAsync(1_000);
    await settle();
    t.sockets[1].open();
    await settle();
    expect(t.calls('history').filter((c) => c.args[1] === 'self')).toHaveLength(2); // the opening's own page and one refresh
    t.sockets[1].frame({ type: 'session-revoked' });
    expect(revoked).toHaveBeenCalledOnce();
    t.state.exit();
    expect(t.sockets[1].closed).toEqual([1000, 'Morv closed.']);
  });
});

describe('receipts and presence', () => {
  it('marks 70 unread messages read in batches of 64 and 6, but not one still downloading', async () => {
    const t = harness();
    t.state.configure(OWNER);
    for (let n = 0; n < 70; n += 1) await t.local.put(OWNER, message(n, { createdAt: 10_000 + n }));
    await t.local.put(OWNER, message(80, { attachments: [{ id: 'f', name: 'a', mimeType: 'text/plain', size: 4, blob: new Blob([]) }] }));
    t.state.rememberScroll(PEER, { messageId: uuid(0), scrollTop: 0, offset: 0 });
    await t.state.openConversation(BEA);
    await settle();
    const batches = t.calls('markRead').map((c) => (c.args[0] as string[]).length);
    expect(batches).toEqual([64, 6]);
    expect(t.calls('markRead').flatMap((c) => c.args[0] as string[])).not.toContain(uuid(80));
    expect((await t.local.get(OWNER, uuid(3)))!.status).toBe('read');
  });

  it('stops sending receipts at the first failed batch', async () => {
    const t = harness({ markRead: () => Promise.reject(new Error('down')) });
    t.state.configure(OWNER);
    for (let n = 0; n < 70; n += 1) await t.local.put(OWNER, message(n));
    t.state.rememberScroll(PEER, { messageId: uuid(0), scrollTop: 0, offset: 0 });
    await t.state.openConversation(BEA);
    await settle();
    // Each pass over the view (after the local pages, after the history) stops at its failed first batch.
    expect(t.calls('markRead').map((c) => (c.args[0] as string[]).length)).toEqual([64, 64]);
    expect((await t.local.get(OWNER, uuid(69)))!.status).toBe('delivered');
  });

  it('raises only the user’s own messages on a receipt', async () => {
    const t = harness();
    t.state.configure(OWNER);
    await t.local.put(OWNER, message(1, { status: 'delivered' }));
    await t.local.put(OWNER, message(2, { senderId: OWNER, recipientId: PEER, status: 'queued' }));
    await t.state.applyReceipts([uuid(1), uuid(2)], 'read');
    expect((await t.local.get(OWNER, uuid(1)))!.status).toBe('delivered');
    expect((await t.local.get(OWNER, uuid(2)))!.status).toBe('read');
  });

  it('updates presence in the search results and the list', () => {
    const t = harness();
    t.state.configure(OWNER);
    t.state.publish({ ...t.state.snapshot, conversations: [conversation(BEA)], searchResults: [BEA, CAL] });
    t.state.applyPresence(PEER, true);
    expect(t.state.snapshot.conversations[0].user.online).toBe(true);
    expect(t.state.snapshot.searchResults.map((u) => u.online)).toEqual([true, false]);
  });

  it('stores a late download under the previous owner and publishes nothing after a change of user', async () => {
    const t = harness({ inbox: () => ({ ...emptyInbox(), deliveries: [delivery(1)] }) });
    t.envelopes.set(uuid(1), { body: 'file', attachments: [{ id: 'f1', name: 'a.txt', mimeType: 'text/plain', size: 4 }] });
    t.files.set('f1', 'aaaa');
    const gate = deferred();
    const held = t.nodes.handlers.get('node-b')!;
    t.nodes.handlers.set('node-b', async (r) => {
      if (r.path.startsWith('/v1/files/')) await gate.promise;
      return held(r);
    });
    t.state.configure(OWNER);
    await t.state.openConversation(BEA);
    await t.state.syncInbox();
    await settle();
    t.state.configure('otherAAAAAAAAAAAAAAAAA');
    const published = vi.spyOn(t.state, 'publish');
    gate.resolve();
    await settle();
    expect(await (await t.local.get(OWNER, uuid(1)))!.attachments[0].blob.text()).toBe('aaaa');
    expect(published).not.toHaveBeenCalled();
    expect(t.calls('acknowledge')).toEqual([]);
  });
});

describe('parseLiveEvent', () => {
  it.each<[unknown, unknown]>([
    ['{"type":"inbox","messageId":"m","more":1}', { type: 'inbox', messageId: 'm' }],
    ['{"type":"receipts","messageIds":["a"],"status":"read"}', { type: 'receipts', messageIds: ['a'], status: 'read' }],
    ['{"type":"receipts","messageIds":["a"],"status":"seen"}', null],
    ['{"type":"presence","userId":"u","online":"yes"}', null],
    ['{"type":"deletions","deletions":[{"messageId":"m","senderId":5}]}', null],
    ['{"type":"other"}', null],
    ['[1]', null],
    ['nope', null],
    [new ArrayBuffer(2), null],
  ])('%j', (frame, event) => {
    expect(parseLiveEvent(frame)).toEqual(event);
  });
});
