import { describe, expect, it } from 'vitest';
import type { MorvInboxPage } from '../types';
import { UNREADABLE_ATTEMPTS } from './inboxSync';
import { BEA, OWNER, PEER, conversation, deferred, delivery, emptyInbox, harness, pollTimes, ready, settle, useFakeTime, uuid } from './testing';

useFakeTime();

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

  it('neither stores nor acknowledges a delivery on an unreachable node', async () => {
    const t = harness({ inbox: () => ({ ...emptyInbox(), deliveries: [delivery(1)] }) });
    t.unreachable.add('node-b');
    t.state.configure(OWNER);
    await t.state.syncInbox();
    await settle();
    expect(t.calls('acknowledge')).toEqual([]);
    expect(await t.local.get(OWNER, uuid(1))).toBeNull();
  });

  it('shows a peer met first in a delivery as online when the service says so, and asks only for new peers', async () => {
    let boots = 0;
    let inbox = emptyInbox();
    const t = harness({
      // The first page at sign-in has no conversation yet; the next one lists the sender as online.
      bootstrap: () => ({
        conversations: boots++ === 0 ? [] : [conversation({ ...BEA, online: true })],
        nextCursor: null,
        storage: { selectedNodeId: 'node-a', stackLimitBytes: 1_000_000, stackUsedBytes: 0 },
      }),
      inbox: () => inbox,
    });
    t.envelopes.set(uuid(1), { body: 'hi', attachments: [] });
    t.envelopes.set(uuid(2), { body: 'again', attachments: [] });
    await ready(t);
    expect(t.calls('bootstrap')).toHaveLength(1);
    inbox = { ...emptyInbox(), deliveries: [delivery(1)] };
    await t.state.syncInbox();
    await settle();
    expect(t.state.snapshot.conversations.map((c) => [c.user.id, c.user.online])).toEqual([[PEER, true]]);
    expect(t.calls('bootstrap')).toHaveLength(2);

    // A peer already listed is not asked about again.
    inbox = { ...emptyInbox(), deliveries: [delivery(2)] };
    await t.state.syncInbox();
    await settle();
    expect(t.calls('bootstrap')).toHaveLength(2);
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

  it.each<[string, (t: ReturnType<typeof harness>) => void]>([
    ['gone from its node', () => {}],
    ['refused', (t) => t.envelopes.set(uuid(1), { body: 5 as never, attachments: [] })],
  ])('settles a delivery whose envelope stays %s as unavailable, shown and acknowledged', async (_, plant) => {
    const t = harness({ inbox: () => ({ ...emptyInbox(), deliveries: [delivery(1), delivery(2)] }) });
    plant(t);
    t.envelopes.set(uuid(2), { body: 'fine', attachments: [] });
    t.state.configure(OWNER);
    for (let i = 1; i < UNREADABLE_ATTEMPTS; i++) await t.state.syncInbox();
    expect(await t.local.get(OWNER, uuid(1))).toBeNull();
    expect(t.calls('acknowledge').map((c) => c.args[0])).toEqual(Array(UNREADABLE_ATTEMPTS - 1).fill(uuid(2)));
    await t.state.syncInbox();
    await settle();
    expect(await t.local.get(OWNER, uuid(1))).toMatchObject({ unavailable: true, body: '', attachments: [] });
    expect(t.calls('acknowledge').map((c) => c.args[0])).toContain(uuid(1));
    expect(t.state.snapshot.conversations).toHaveLength(1);
    expect((await t.local.get(OWNER, uuid(2)))?.body).toBe('fine');
  });

  it('a delivery on a node that stays offline is retried but does not hold the poll at 4 s', async () => {
    const t = harness({ inbox: () => ({ ...emptyInbox(), deliveries: [delivery(1)] }), liveTicket: () => Promise.reject(new Error('no')) });
    t.unreachable.add('node-b');
    t.state.configure(OWNER);
    t.state.enter();
    await settle();
    expect(await pollTimes(t, 4)).toEqual([4_000, 8_000, 16_000, 30_000]);
    expect(t.calls('acknowledge')).toEqual([]);
    expect(await t.local.get(OWNER, uuid(1))).toBeNull();
  });

  it('runs the next user\'s first sync although the previous user\'s is still waiting', async () => {
    const first = deferred<MorvInboxPage>();
    let n = 0;
    const t = harness({ inbox: () => (n++ === 0 ? first.promise : Promise.resolve({ ...emptyInbox(), deliveries: [delivery(1)] })) });
    t.envelopes.set(uuid(1), { body: 'for the next user', attachments: [] });
    t.state.configure(OWNER);
    void t.state.syncInbox();
    await settle();
    t.state.configure(PEER);
    await t.state.syncInbox();
    first.resolve({ ...emptyInbox(), deliveries: [delivery(2)] });
    await settle();
    expect(t.calls('inbox')).toHaveLength(2);
    expect((await t.local.get(PEER, uuid(1)))?.body).toBe('for the next user');
    expect(await t.local.get(OWNER, uuid(2))).toBeNull();
  });
});
