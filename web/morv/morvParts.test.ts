import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket, OWNER, settle } from './state/testing';
import { MorvMemoryStore } from './store/MorvMemoryStore';
import { fakeDovnGateway, fakeMorvGateway } from './transport/testing';
import { morvParts } from './morvParts';

const STORAGE = { selectedNodeId: 'node-a', stackLimitBytes: 1_000_000, stackUsedBytes: 0 };

function mounted() {
  const api = fakeMorvGateway({
    bootstrap: { conversations: [], nextCursor: null, storage: STORAGE },
    inbox: { deliveries: [], deletions: [], conversationDeletions: [], nextCursor: null },
    liveTicket: { url: 'ws://127.0.0.1:9/live?ticket=t' },
  });
  const sockets: FakeSocket[] = [];
  const revoked = vi.fn();
  const usage = vi.fn();
  const parts = morvParts({
    gateway: api,
    dovn: fakeDovnGateway(),
    refreshNodeUsage: usage,
    signOutRevoked: revoked,
    controller: {
      local: new MorvMemoryStore(),
      openLiveSocket: (url) => {
        const socket = new FakeSocket(url);
        sockets.push(socket);
        return socket;
      },
    },
  });
  return { api, sockets, revoked, usage, parts, area: parts.area };
}

describe('Morv in the root', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs from sign-in for the signed-in user, and a revoked session signs out', async () => {
    const t = mounted();
    t.area.configure?.(OWNER);
    t.area.start(true);
    await settle();
    expect(t.api.calls.map((c) => c.method)).toEqual(expect.arrayContaining(['bootstrap', 'liveTicket']));
    expect(t.parts.controller.manager.current).toBe(t.parts.controller.state);
    t.sockets[0].open();
    t.sockets[0].frame({ type: 'session-revoked' });
    expect(t.revoked).toHaveBeenCalledOnce();
    t.parts.controller.state.onStorageChanged?.('node-a', 'private');
    expect(t.usage).toHaveBeenCalledWith('node-a');
  });

  it('at sign-out stops, closes the socket and keeps nothing of the user; shut down once', async () => {
    const t = mounted();
    t.area.configure?.(OWNER);
    t.area.start(true);
    await settle();
    t.sockets[0].open();
    t.area.stop();
    t.area.configure?.(null);
    t.area.forget?.();
    expect(t.sockets[0].closed).not.toBeNull();
    expect(t.parts.controller.state.owner).toBeNull();
    const screen = t.parts.screenProps({ copies: { auth: { phase: 'anonymous', user: null, error: null } }, shown: true });
    expect(screen.state).toBe(t.parts.controller.state);
    expect((screen.snapshot as { conversations: unknown[] }).conversations).toEqual([]);
    const calls = t.api.calls.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.api.calls).toHaveLength(calls);
    t.area.shutdown();
    t.area.shutdown();
  });
});
