import { describe, expect, it, vi } from 'vitest';
import { BEA, CAL, OWNER, PEER, conversation, deferred, harness, settle, useFakeTime, uuid } from './testing';

useFakeTime();

describe('the conversation list and the search', () => {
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
});
