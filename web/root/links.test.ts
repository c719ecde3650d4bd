// The links between sections: each event of one section reaches the other's store as it did
// when the sections called each other.
import { describe, expect, it } from 'vitest';
import { createRootLinks } from './links';

function setup() {
  const calls: string[] = [];
  const feed = {
    clearNodeContent: (nodeId: string, space?: 'private' | 'public') => void calls.push(`clear ${nodeId}${space ? ` ${space}` : ''}`),
    refreshNodes: async (manual?: boolean) => void calls.push(`refresh nodes ${manual}`),
    clearAuthorProfileCache: (username?: string) => void calls.push(`forget profile ${username}`),
  };
  const nodes = { refreshNodeUsage: async (nodeId: string) => void calls.push(`usage ${nodeId}`) };
  return { calls, links: createRootLinks(() => ({ feed, nodes })) };
}

describe('the root links', () => {
  it.each([
    { event: 'a node cleared', run: (l: ReturnType<typeof setup>['links']) => l.nodeStorage.cleared('n1'), calls: ['clear n1'] },
    { event: 'a node private space cleared', run: (l: ReturnType<typeof setup>['links']) => l.nodeStorage.cleared('n1', 'private'), calls: ['clear n1 private'] },
    { event: 'content moved', run: (l: ReturnType<typeof setup>['links']) => l.nodeStorage.moved('n1', 'n2'), calls: ['clear n1', 'clear n2', 'refresh nodes true'] },
    { event: 'a profile saved', run: (l: ReturnType<typeof setup>['links']) => l.profiles.saved('ann'), calls: ['forget profile ann'] },
    { event: 'a node written by a send or a post', run: (l: ReturnType<typeof setup>['links']) => l.nodeUsage.changed('node-a'), calls: ['usage node-a'] },
  ])('passes $event to the store that holds it', ({ run, calls }) => {
    const t = setup();
    run(t.links);
    expect(t.calls).toEqual(calls);
  });
});
