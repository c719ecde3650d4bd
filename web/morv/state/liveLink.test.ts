import { describe, expect, it, vi } from 'vitest';
import { INVALID_LIVE_TEXT, liveEndpoint } from './liveLink';
import { BEA, OWNER, delivery, emptyInbox, harness, pollTimes, settle, useFakeTime, uuid } from './testing';

useFakeTime();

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
