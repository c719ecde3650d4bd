import { describe, expect, it, vi } from 'vitest';
import { BEA, CAL, OWNER, PEER, delivery, harness, message, settle, useFakeTime, uuid } from './testing';

useFakeTime();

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
});
