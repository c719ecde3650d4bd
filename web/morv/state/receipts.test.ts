import { describe, expect, it, vi } from 'vitest';
import { BEA, CAL, OWNER, PEER, conversation, harness, message, settle, useFakeTime, uuid } from './testing';

useFakeTime();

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

  it('sends read receipts only while the page is shown and the window visible', async () => {
    const t = harness({}, { readsOnPageOnly: true });
    t.state.configure(OWNER);
    for (let n = 0; n < 3; n += 1) await t.local.put(OWNER, message(n));
    let visibility: DocumentVisibilityState = 'visible';
    const spy = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    try {
      // Open behind another section: nothing is read.
      await t.state.openConversation(BEA);
      await settle();
      expect(t.calls('markRead')).toEqual([]);
      // The page is shown while the window is hidden: still nothing.
      visibility = 'hidden';
      t.state.setShown(true);
      await settle();
      expect(t.calls('markRead')).toEqual([]);
      // The window comes back: the messages on screen are read, once.
      visibility = 'visible';
      t.state.setShown(true);
      await settle();
      expect(t.calls('markRead').map((c) => (c.args[0] as string[]).length)).toEqual([3]);
      // Another section: a message that arrives now stays unread.
      t.state.setShown(false);
      await t.local.put(OWNER, message(5));
      await t.state.openConversation(BEA);
      await settle();
      expect(t.calls('markRead')).toHaveLength(1);
      expect((await t.local.get(OWNER, uuid(5)))!.status).toBe('delivered');
    } finally {
      spy.mockRestore();
    }
  });
});
