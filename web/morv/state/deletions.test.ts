import { describe, expect, it, vi } from 'vitest';
import { BEA, CAL, OWNER, PEER, conversation, deferred, emptyInbox, harness, message, ready, settle, useFakeTime, uuid } from './testing';

useFakeTime();

describe('deleting', () => {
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
    // The send withdrew its id, in case its report still arrives; the user's delete asks nothing more.
    expect(t.calls('deleteMessage').map((c) => c.args)).toEqual([[sendingId, 'bea']]);
    expect(await t.state.deleteMessage(sendingId)).toBe(true);
    expect(t.calls('deleteMessage')).toHaveLength(1);
    expect(await t.local.get(OWNER, sendingId)).toBeNull();

    await t.local.put(OWNER, message(5));
    await t.state.openConversation(BEA);
    expect(await t.state.deleteMessage(uuid(5))).toBe(false);
  });

  // The service removed the message but its answer was lost: the sender's history settles it.
  const mine = message(1, { senderId: OWNER, recipientId: PEER, status: 'queued' });
  const held = (n: number) => ({ id: uuid(n), createdAt: mine.createdAt + 1_000 - n });
  const page = (ns: number[], nextCursor: string | null = null) => ({ messages: ns.map(held), nextCursor });
  it.each<[string, unknown[], boolean]>([
    ['the history no longer holds it: deleted, no error', [page([2])], true],
    ['it is on a later page: kept, the error stands', [page([2, 3], 'c1'), page([1])], false],
    ['a full page newer, then older ones without it: deleted', [page([2, 3], 'c1'), page([900_000], 'c2')], true],
    ['the history still holds it: kept, the error stands', [page([1])], false],
    ['the read fails too: kept, the error stands', [], false],
  ])('a delete for everyone whose answer is lost, %s', async (_, pages, gone) => {
    const answers = [...pages];
    let lost = false;
    const t = harness({
      deleteMessage: () => Promise.reject(new Error('Failed to fetch')),
      history: (_: string, owner: string) =>
        !lost || owner !== 'self' ? page([]) : answers.length > 0 ? answers.shift() : Promise.reject(new Error('down')),
    });
    await ready(t);
    await t.local.put(OWNER, mine);
    t.state.publish({ ...t.state.snapshot, conversations: [conversation(BEA, 1)] });
    await t.state.openConversation(BEA);
    lost = true;
    const before = t.calls('history').length;
    expect(await t.state.deleteMessage(uuid(1))).toBe(gone);
    expect(t.calls('history').slice(before).map((c) => c.args.slice(0, 2))).toEqual(Array(Math.max(1, pages.length)).fill(['bea', 'self']));
    expect(t.state.snapshot.error).toBe(gone ? null : 'Failed to fetch');
    expect(await t.local.get(OWNER, uuid(1))).toEqual(gone ? null : expect.objectContaining({ id: uuid(1) }));
  });

  // The service removed the whole conversation but its answer was lost: its record of the deletion
  // for the user's devices, or both sides' histories, settle it.
  const theirs = message(2, { status: 'delivered' });
  const failed = message(3, { senderId: OWNER, recipientId: PEER, status: 'failed' });
  const removedRecord = { conversationDeletions: [{ peerId: PEER, peerUsername: 'Bea' }] };
  it.each<[string, Partial<ReturnType<typeof emptyInbox>> | null, Record<string, unknown[]>, typeof mine[], boolean]>([
    ['the inbox holds its record of the deletion: deleted, no error', removedRecord, {}, [mine, theirs], true],
    ['neither history holds its messages: deleted, no error', {}, { self: [page([7])], peer: [page([8])] }, [mine, theirs], true],
    ['the sender’s history still holds one: kept, the error stands', {}, { self: [page([1])], peer: [page([])] }, [mine, theirs], false],
    ['the peer’s history still holds one: kept, the error stands', {}, { self: [page([])], peer: [{ messages: [{ id: uuid(2), createdAt: 10_002 }], nextCursor: null }] }, [mine, theirs], false],
    ['only a failed message, which never reached the service: kept, the error stands', {}, { self: [page([])], peer: [page([])] }, [failed], false],
    ['the inbox read fails too: kept, the error stands', null, {}, [mine, theirs], false],
  ])('a delete for both whose answer is lost, %s', async (_, inbox, histories, stored, gone) => {
    const answers = { self: [...(histories.self ?? [])], peer: [...(histories.peer ?? [])] };
    let lost = false;
    const t = harness({
      deleteConversation: () => Promise.reject(new Error('Failed to fetch')),
      inbox: () => (!lost ? emptyInbox() : inbox === null ? Promise.reject(new Error('down')) : { ...emptyInbox(), ...inbox }),
      history: (_: string, owner: 'self' | 'peer') =>
        !lost ? page([]) : answers[owner].length > 0 ? answers[owner].shift() : Promise.reject(new Error('down')),
    });
    await ready(t);
    for (const m of stored) await t.local.put(OWNER, m);
    t.state.publish({ ...t.state.snapshot, conversations: [conversation(BEA, 1)] });
    await t.state.openConversation(BEA);
    lost = true;
    expect(await t.state.deleteConversation(BEA)).toBe(gone);
    expect(t.state.snapshot.error).toBe(gone ? null : 'Failed to fetch');
    expect((await t.local.page(OWNER, PEER, null, 40)).messages.length).toBe(gone ? 0 : stored.length);
    expect(t.state.snapshot.conversations.map((c) => c.user.id)).toEqual(gone ? [] : [PEER]);
    // A conversation kept stays open to be deleted again; one deleted takes no later send's result.
    expect(t.state.snapshot.activeUser?.id ?? null).toBe(gone ? null : PEER);
  });

  // The envelopes a delete's answer names leave their node afterwards: a node that holds its answer
  // does not hold the delete, and the cleanup is still confirmed once the node answers.
  it.each<[string, 'message' | 'conversation']>([
    ['a delete for everyone', 'message'],
    ['a delete for both', 'conversation'],
  ])('%s is done while the node still holds the evicted envelope’s delete', async (_, kind) => {
    const evicted = [{ id: uuid(9), nodeId: 'node-c', storage: 'private' }];
    const change = { evicted, storage: { selectedNodeId: 'node-a', stackLimitBytes: 1_000_000, stackUsedBytes: 0 } };
    const t = harness({ deleteMessage: change, deleteConversation: change, confirmCleanup: { ok: true } });
    const gate = deferred<Response>();
    t.nodes.handlers.set('node-c', () => gate.promise);
    await ready(t);
    await t.local.put(OWNER, mine);
    t.state.publish({ ...t.state.snapshot, conversations: [conversation(BEA, 1)] });
    await t.state.openConversation(BEA);
    expect(kind === 'message' ? await t.state.deleteMessage(uuid(1)) : await t.state.deleteConversation(BEA)).toBe(true);
    expect(await t.local.get(OWNER, uuid(1))).toBeNull();
    expect(t.calls('confirmCleanup')).toEqual([]);
    gate.resolve(new Response('{}', { status: 200 }));
    await settle();
    expect(t.calls('confirmCleanup').map((c) => c.args[0])).toEqual([[uuid(9)]]);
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

  it('empties the chat folder of a conversation the peer deleted for both, though it was never loaded', async () => {
    const synced: [string, string, number][] = [];
    const fileArchive = { available: true, open: async () => {}, sync: async (owner: string, peer: { username: string }, items: unknown[]) => void synced.push([owner, peer.username, items.length]) };
    const t = harness({}, { fileArchive });
    t.state.configure(OWNER);
    await t.local.put(OWNER, message(1, { attachments: [{ id: 'f', name: 'a.txt', mimeType: 'text/plain', size: 1, blob: new Blob(['a']) }] }));
    await t.state.applyConversationDeletions([{ peerId: PEER, peerUsername: 'bea' }]);
    await vi.advanceTimersByTimeAsync(150);
    expect(synced).toEqual([[OWNER, 'bea', 0]]);
    expect(await t.local.get(OWNER, uuid(1))).toBeNull();
    expect(t.calls('acknowledgeConversationDeletions').map((c) => c.args[0])).toEqual([['bea']]);
  });

  // The peer deleted the conversation for both while a message was on its way; what the service
  // holds now came after the deletion and stays, with the conversation; a failed read keeps all.
  const newer = message(4, { senderId: OWNER, recipientId: PEER, status: 'queued', createdAt: 20_000 });
  it.each<[string, string[] | null, string[], boolean]>([
    ['the service holds nothing of it: all of it goes', [], [], false],
    ['the service holds a message sent since: it alone stays, listed', [uuid(4)], [uuid(4)], true],
    ['the history read fails: nothing goes and nothing is acknowledged', null, [uuid(1), uuid(2), uuid(4)], true],
  ])('a conversation deletion from the peer, %s', async (_, held, left, stillListed) => {
    const t = harness({
      history: (_: string, owner: 'self' | 'peer') =>
        held === null ? Promise.reject(new Error('down')) : { messages: owner === 'self' ? held.map((id) => ({ id, createdAt: 20_000 })) : [], nextCursor: null },
    });
    await ready(t);
    for (const m of [message(1), message(2), newer]) await t.local.put(OWNER, m);
    t.state.publish({ ...t.state.snapshot, conversations: [conversation(BEA, 4)] });
    await t.state.openConversation(BEA);
    await t.state.applyConversationDeletions([{ peerId: PEER, peerUsername: 'Bea' }]);
    const page = await t.local.page(OWNER, PEER, null, 40);
    expect(page.messages.map((m) => m.id).sort()).toEqual([...left].sort());
    expect(t.state.snapshot.messages.map((m) => m.id).sort()).toEqual([...left].sort());
    expect(t.state.snapshot.conversations.map((c) => c.user.id)).toEqual(stillListed ? [PEER] : []);
    expect(t.calls('acknowledgeConversationDeletions').map((c) => c.args[0])).toEqual(held === null ? [] : [['bea']]);
  });

  it('acknowledges nothing of an ended session under the next one', async () => {
    const t = harness();
    t.state.configure(OWNER);
    await t.local.put(OWNER, message(1));
    const get = t.local.get.bind(t.local);
    const gate = deferred();
    t.local.get = async (owner, id) => (await gate.promise, get(owner, id));
    const applying = t.state.applyDeletions([{ messageId: uuid(1), senderId: PEER }]);
    t.state.configure('nextUserAAAAAAAAAAAAAA');
    gate.resolve();
    await applying;
    await settle();
    expect(t.calls('acknowledgeDeletions')).toEqual([]);
  });
});
