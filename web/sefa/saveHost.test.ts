import { describe, expect, it, vi } from 'vitest';
import { chooseProfileNode, NO_PROFILE_NODE, type SaveHostNode } from './saveHost';

function makeNode(o: { id: string; online?: boolean; publicQuota?: number; allowUploads?: boolean }): SaveHostNode {
  return { id: o.id, online: o.online ?? true, policy: { allowUploads: o.allowUploads ?? true }, spaces: { public: { quotaBytes: o.publicQuota ?? 100 } } };
}

const storage = (ids: [string, number][]) => ({ limitBytes: 1, usedBytes: 0, reservedBytes: 0, nodeCandidates: ids.map(([nodeId, availableBytes]) => ({ nodeId, availableBytes })) });

describe('the profile node choice', () => {
  it.each([
    ['keeps the node that holds the profile even when it is not first', [makeNode({ id: 'a' }), makeNode({ id: 'b' })], [['a', 5], ['b', 5]], 'b', { nodeId: 'b' }],
    ['takes the first candidate otherwise', [makeNode({ id: 'a' }), makeNode({ id: 'b' })], [['b', 5], ['a', 5]], null, { nodeId: 'b' }],
    ['skips a full candidate', [makeNode({ id: 'a' }), makeNode({ id: 'b' })], [['a', 0], ['b', 5]], 'a', { nodeId: 'b' }],
    ['skips a node without a public space', [makeNode({ id: 'a', publicQuota: 0 })], [['a', 5]], null, { error: NO_PROFILE_NODE }],
    ['never takes a node that does not allow uploads', [makeNode({ id: 'a', allowUploads: false }), makeNode({ id: 'b' })], [['a', 5], ['b', 5]], 'a', { nodeId: 'b' }],
    ['gives the error when no public node is online', [makeNode({ id: 'a', online: false })], [['a', 5]], null, { error: NO_PROFILE_NODE }],
  ] as const)('%s', async (_name, nodes, candidates, current, expected) => {
    const choice = await chooseProfileNode(
      { publicStorage: async () => storage(candidates.map(([id, n]) => [id, n])), nodes: () => nodes, listNodes: vi.fn() },
      current,
    );
    expect(choice).toEqual(expected);
  });

  it('asks for the list only when the copy is empty, and counts a failure as no nodes', async () => {
    const listNodes = vi.fn(async () => [makeNode({ id: 'a' })]);
    expect(await chooseProfileNode({ publicStorage: async () => storage([['a', 1]]), nodes: () => [], listNodes }, null)).toEqual({ nodeId: 'a' });
    listNodes.mockRejectedValueOnce(new Error('x'));
    expect(await chooseProfileNode({ publicStorage: async () => storage([['a', 1]]), nodes: () => [], listNodes }, null)).toEqual({ error: NO_PROFILE_NODE });
  });
});
