import { describe, expect, it, vi } from 'vitest';
import { BODY_LIMIT } from '../limits';
import { TOO_LONG_TEXT } from './MorvState';
import { BEA, CAL, OWNER, PEER, deferred, harness, message, ready, settle, useFakeTime, uuid } from './testing';

useFakeTime();

describe('the draft and sending', () => {
  it.each([
    ['exactly at the limit', BODY_LIMIT, true],
    ['at the limit with spaces around it', BODY_LIMIT, true],
    ['one over the limit', BODY_LIMIT + 1, false],
    ['a paste of 20,000', 20_000, false],
  ])('keeps a draft %s whole and sends it only when it fits', async (name, length, sent) => {
    const t = harness();
    await ready(t);
    await t.state.openConversation(BEA);
    const text = name.includes('spaces') ? `  ${'x'.repeat(length)}  ` : 'x'.repeat(length);
    t.state.setDraft(text);
    expect(t.state.snapshot.draft).toBe(text);
    expect(t.state.send()).toBe(sent);
    await settle();
    if (sent) {
      expect(t.state.snapshot.messages.at(-1)?.body).toHaveLength(length);
      expect(t.state.snapshot.draft).toBe('');
    } else {
      // Nothing goes out, nothing is cut: the whole text waits for the user to shorten it.
      expect(t.state.snapshot.error).toBe(TOO_LONG_TEXT);
      expect(t.state.snapshot.draft).toBe(text);
      expect(t.state.snapshot.messages).toEqual([]);
      expect(t.calls('createDelivery')).toEqual([]);
    }
  });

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

  it.each([
    ['once', 1, 'queued', null],
    ['every time', 9, undefined, 'Message could not be saved locally.'],
  ])('a sent message whose store fails %s is stored again, never sent again nor shown failed', async (_, failures, stored, error) => {
    const t = harness();
    await ready(t);
    await t.state.openConversation(BEA);
    const put = t.local.put.bind(t.local);
    let left = failures;
    t.local.put = async (owner, m) => {
      if (m.body === 'paid' && left-- > 0) throw new Error('Message could not be saved locally.');
      return put(owner, m);
    };
    t.state.setDraft('paid');
    t.state.send();
    await settle();
    const id = t.state.snapshot.messages[0].id;
    expect(t.calls('createDelivery')).toHaveLength(1);
    expect(t.state.snapshot.messages.map((m) => [m.body, m.status])).toEqual([['paid', 'queued']]);
    expect(t.state.snapshot.error).toBe(error);
    expect((await t.local.get(OWNER, id))?.status).toBe(stored);
  });

  it('undoes a send whose user signed out before it reached the service, and reports nothing under the next session', async () => {
    const t = harness();
    await ready(t);
    const gate = deferred();
    t.nodes.uploadGate = () => gate.promise;
    await t.state.openConversation(BEA);
    t.state.addFiles([new File(['abc'], 'a.txt')]);
    t.state.setDraft('late');
    t.state.send();
    await settle();
    t.state.configure('nextUserAAAAAAAAAAAAAA');
    gate.resolve();
    await settle();
    expect(t.calls('createDelivery')).toEqual([]);
    expect(t.nodes.log.filter((r) => r.method === 'POST')).toEqual([]);
    expect(t.nodes.log.filter((r) => r.method === 'DELETE').map((r) => r.path)).toEqual(['/files/up-0']);
    expect(t.state.snapshot.messages).toEqual([]);
    const stored = await t.local.page(OWNER, PEER, null, 40);
    expect(stored.messages.map((m) => [m.body, m.status])).toEqual([['late', 'failed']]);
  });

  it('a message evicted before the peer fetched it no longer says it is stored; one already delivered keeps its status', async () => {
    const t = harness({
      createDelivery: {
        evicted: [uuid(1), uuid(2)].map((id) => ({ id, nodeId: 'node-a', storage: 'private' })),
        storage: { selectedNodeId: 'node-a', stackLimitBytes: 1_000_000, stackUsedBytes: 0 },
      },
    });
    await ready(t);
    await t.local.put(OWNER, message(1, { senderId: OWNER, recipientId: PEER, status: 'queued' }));
    await t.local.put(OWNER, message(2, { senderId: OWNER, recipientId: PEER, status: 'delivered' }));
    await t.state.openConversation(BEA);
    await settle();
    t.state.setDraft('newer');
    t.state.send();
    await settle();
    expect((await t.local.get(OWNER, uuid(1)))?.status).toBe('failed');
    expect((await t.local.get(OWNER, uuid(2)))?.status).toBe('delivered');
    expect(t.state.snapshot.messages.find((m) => m.id === uuid(1))?.status).toBe('failed');
  });
});
