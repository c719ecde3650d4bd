import { describe, expect, it } from 'vitest';
import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import type { FeedNodeSummary } from '../types';
import { nodeSummary } from './fakeFeedHost';
import { FeedTarget, LocalNodeRegistry, TARGET_PREFIX } from './feedNodes';
import { entered } from './feedTestSetup';

describe('the storage target', () => {
  it('falls back to public when the selected node leaves the list, and saves it', async () => {
    const { dovn, state, storage } = await entered();
    state.selectNode('b');
    expect(storage.getItem('trelvo.pirn-node.v1.user-1')).toBe('b');
    dovn.boot.nodes = [nodeSummary('a')];
    await state.refreshFeed();
    expect(state.snapshot.selectedNodeId).toBe('public');
    expect(storage.getItem('trelvo.pirn-node.v1.user-1')).toBe('public');
    state.selectNode('nowhere');
    expect(state.snapshot.selectedNodeId).toBe('public');
  });
});

describe('the node list and the target', () => {
  it('keeps the most recently seen copy of each node and tells every listener', () => {
    const registry = new LocalNodeRegistry();
    const heard: string[][] = [];
    const stop = registry.subscribe((nodes) => heard.push(nodes.map((n) => `${n.id}@${n.lastSeenAt}`)));
    registry.replace([nodeSummary('a', { lastSeenAt: 1 }), nodeSummary('a', { lastSeenAt: 5 }), nodeSummary('b'), nodeSummary('a', { lastSeenAt: 3 })]);
    stop();
    registry.replace([]);
    expect(heard).toEqual([[], ['a@5', 'b@1']]);
  });

  function target(saved: string | null) {
    const storage = new MemoryStorage();
    if (saved !== null) storage.setItem(`${TARGET_PREFIX}ann%40x`, saved);
    const store = {
      snapshot: { nodes: [] as FeedNodeSummary[], selectedNodeId: 'public' },
      setNodes: (nodes: FeedNodeSummary[], selectedNodeId: string) => void (store.snapshot = { nodes, selectedNodeId }),
      setSelected: (selectedNodeId: string) => void (store.snapshot = { ...store.snapshot, selectedNodeId }),
    };
    const t = new FeedTarget(store, storage);
    t.setOwner('ann@x');
    store.snapshot.selectedNodeId = t.read();
    return { t, store, storage };
  }

  it.each([
    ['a saved node still listed stays', 'b', false, ['b'], 'b'],
    ['an unlisted saved node stays until the service lists the nodes', 'c', false, ['b'], 'c'],
    ['an unlisted saved node falls back once listed', 'c', true, ['b'], 'public'],
    ['nothing saved is public', null, true, ['b'], 'public'],
  ])('%s', (_name, saved, listed, ids, selected) => {
    const { t, store } = target(saved);
    if (listed) t.markListed();
    t.apply(ids.map((id) => nodeSummary(id)));
    expect(store.snapshot.selectedNodeId).toBe(selected);
  });

  it('keeps no target without an owner', () => {
    const { t, store, storage } = target('c');
    t.setOwner(null);
    expect(t.read()).toBe('public');
    t.apply([nodeSummary('b')]);
    t.select('b');
    expect(store.snapshot.selectedNodeId).toBe('b');
    expect(storage.getItem(`${TARGET_PREFIX}ann%40x`)).toBe('c');
    expect(storage.length).toBe(1);
  });
});
