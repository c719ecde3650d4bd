import { describe, expect, it, vi } from 'vitest';
import { makeNode } from '../testing';
import type { StorageItem, StorageSpace } from '../types';
import { StorageBrowserFlows, browserSubtitle, browserTitle, itemKey } from './StorageBrowserFlows';
import { itemCount, itemDate, itemMark, itemName, itemPreview } from './browserRows';
import { formatBytes } from '../../shell/account/format';

const item = (nodeId: string, storageKey: string, createdAt: number, space: StorageSpace = 'public'): StorageItem => ({
  id: storageKey,
  storageKey,
  kind: 'file',
  name: storageKey,
  owner: 'me',
  sizeBytes: 1,
  createdAt,
  completed: true,
  deletable: true,
  mimeType: null,
  preview: null,
  nodeId,
  nodeName: nodeId,
  space,
});

function setup(listing: (nodeId: string, space: StorageSpace) => Promise<StorageItem[]>, ids: string[] = []) {
  const gateway = {
    listFeedNodeIds: vi.fn(async () => ids),
    listStorageItems: vi.fn(listing),
    deleteStorageItem: vi.fn(async () => undefined),
  };
  const deps = {
    gateway,
    nodes: () => [makeNode({ id: 'a', deviceName: 'Alpha' }), makeNode({ id: 'b', deviceName: 'Beta' })],
    refreshNodes: vi.fn(async () => {}),
    refreshPublicStorage: vi.fn(async () => {}),
    onChange: vi.fn(),
  };
  return { gateway, deps, flows: new StorageBrowserFlows(deps) };
}

describe('the public pool', () => {
  it('shows the items of the nodes that answered, newest first, without an error', async () => {
    const { flows } = setup(async (id) => {
      if (id === 'y') throw new Error('Dovn storage could not be reached.');
      return id === 'x' ? [item('x', 'x1', 10), item('x', 'x2', 30)] : [item('z', 'z1', 20)];
    }, ['x', 'y', 'z']);
    await flows.openPublicPool();
    expect(flows.view.items.map((i) => i.storageKey)).toEqual(['x2', 'z1', 'x1']);
    expect(flows.view.error).toBeNull();
    expect(flows.view.loading).toBe(false);
  });

  it.each([
    ['every node failing', ['x', 'y', 'z'], 'No Public Dovn is reachable from this network.'],
    ['no node at all', [], null],
  ])('%s', async (_name, ids, error) => {
    const { flows } = setup(async () => {
      throw new Error('down');
    }, ids);
    await flows.openPublicPool();
    expect(flows.view.items).toEqual([]);
    expect(flows.view.error).toBe(error);
  });

  it('lists at most four nodes at once', async () => {
    let running = 0;
    let peak = 0;
    const { flows } = setup(async () => {
      running += 1;
      peak = Math.max(peak, running);
      await new Promise((r) => setTimeout(r, 1));
      running -= 1;
      return [];
    }, ['1', '2', '3', '4', '5', '6']);
    await flows.openPublicPool();
    expect(peak).toBe(4);
  });
});

describe('a node space', () => {
  it('drops a listing that Back overtook and shows only the next one', async () => {
    let release!: (items: StorageItem[]) => void;
    const { flows } = setup((id) => (id === 'a' ? new Promise((r) => (release = r)) : Promise.resolve([item('b', 'b1', 1, 'private')])));
    const first = flows.openNodeSpace('a', 'public');
    expect(flows.view.loading).toBe(true);
    flows.close();
    await flows.openNodeSpace('b', 'private');
    release([item('a', 'a1', 5)]);
    await first;
    expect(flows.view.items.map((i) => i.storageKey)).toEqual(['b1']);
    expect(browserTitle(flows.view.target!)).toBe('Beta · Private');
    expect(browserSubtitle(flows.view.target!)).toBe('Private space · Beta');
    expect(flows.view.loading).toBe(false);
  });

  it('ignores an unknown node', async () => {
    const { flows, gateway } = setup(async () => []);
    await flows.openNodeSpace('nope', 'public');
    expect(flows.open).toBe(false);
    expect(gateway.listStorageItems).not.toHaveBeenCalled();
  });

  it.each([
    [new Error('Dovn returned invalid storage items.'), 'Dovn returned invalid storage items.'],
    [new Error(' '), 'Dovn storage could not be loaded.'],
  ])('shows a listing failure', async (failure, text) => {
    const { flows } = setup(async () => {
      throw failure;
    });
    await flows.openNodeSpace('a', 'private');
    expect(flows.view.error).toBe(text);
  });
});

describe('deleting', () => {
  it('removes only the row of that node when two nodes hold the same key, and refreshes both states', async () => {
    const { flows, deps, gateway } = setup(async (id) => [item(id, 'same', id === 'x' ? 2 : 1)], ['x', 'y']);
    await flows.openPublicPool();
    expect(new Set(flows.view.items.map(itemKey)).size).toBe(2);
    expect(await flows.deleteItem(flows.view.items[0])).toBe(true);
    expect(gateway.deleteStorageItem).toHaveBeenCalledWith('x', 'public', 'file', 'same');
    expect(flows.view.items.map((i) => i.nodeId)).toEqual(['y']);
    expect(deps.refreshNodes).toHaveBeenCalledTimes(1);
    expect(deps.refreshPublicStorage).toHaveBeenCalledTimes(1);
  });

  it('refuses a read-only item and keeps the list on a failure', async () => {
    const { flows, gateway, deps } = setup(async () => [item('a', 'k', 1, 'private')]);
    await flows.openNodeSpace('a', 'private');
    expect(await flows.deleteItem({ ...flows.view.items[0], deletable: false })).toBe(false);
    gateway.deleteStorageItem.mockRejectedValueOnce(new Error(''));
    expect(await flows.deleteItem(flows.view.items[0])).toBe(false);
    expect(flows.view.error).toBe('The storage item could not be deleted.');
    expect(flows.view.items).toHaveLength(1);
    expect(deps.refreshPublicStorage).not.toHaveBeenCalled();
  });
});

describe('rows', () => {
  it.each([
    [1536, '1.5 KB'],
    [1_073_741_824, '1 GB'],
    [1023, '1023 B'],
  ])('%d bytes read %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it.each([
    ['file', 'video/mp4', '▶', 'Video file'],
    ['file', 'image/png', '▧', 'Image file'],
    ['file', null, '⌁', 'File'],
    ['pirn-post', null, '✦', 'Pirn post'],
    ['morv-envelope', null, '↗', 'Morv message'],
    ['vurma-message', null, '◌', 'Vurma message'],
  ] as const)('%s %s', (kind, mimeType, icon, label) => expect(itemMark({ kind, mimeType })).toEqual({ icon, label }));

  const postId = 'c3b0f8f2-6a8e-4c9e-9f1e-3e1f0a9b7d21';
  it.each([
    ['a post by the start of its text and its time', 'pirn-post', postId, 'Morning walk by the river', 'Morning walk by the river · {when}'],
    ['a post with a long text, cut to 60 characters', 'pirn-post', postId, `${'word '.repeat(20)}end`, `${'word '.repeat(12).trimEnd()}… · {when}`],
    ['a post on several lines as one line', 'pirn-post', postId, 'First line\n\n  second\tline', 'First line second line · {when}'],
    ['a post without text', 'pirn-post', postId, null, 'Post without text · {when}'],
    ['a file by the name its host gave', 'file', 'holiday.png', null, 'holiday.png'],
    ['a message by its host name, keeping its preview line', 'morv-envelope', 'envelope-7', 'Hi there', 'envelope-7'],
  ] as const)('names %s', (_case, kind, name, preview, expected) => {
    const createdAt = Date.UTC(2026, 11, 17, 18, 40);
    const row = { kind, name, preview, createdAt };
    expect(itemName(row)).toBe(expected.replace('{when}', itemDate(createdAt)));
    expect(itemPreview(row)).toBe(kind === 'pirn-post' ? null : preview);
  });

  it('counts items', () => {
    expect(itemCount(1)).toBe('1 item');
    expect(itemCount(2)).toBe('2 items');
  });
});

describe('rows from nodes that repeat themselves', () => {
  it('lists a node named twice once and a repeated key once, so the keyed list never meets a repeat', async () => {
    const { flows, gateway } = setup(async (nodeId) => [item(nodeId, 'k', 2), item(nodeId, 'k', 1), item(nodeId, 'j', 3)], ['a', 'a', 'b']);
    await flows.openPublicPool();
    expect(gateway.listStorageItems).toHaveBeenCalledTimes(2);
    expect(flows.view.items.map(itemKey)).toEqual([
      itemKey(item('a', 'j', 3)),
      itemKey(item('b', 'j', 3)),
      itemKey(item('a', 'k', 2)),
      itemKey(item('b', 'k', 2)),
    ]);
    expect(flows.view.error).toBeNull();
  });

  it('shows a time past what a date holds as no date', async () => {
    const { itemDate } = await import('./browserRows');
    expect(itemDate(1e16)).toBe('');
    expect(itemDate(Number.NaN)).toBe('');
    expect(itemDate(Date.UTC(2024, 0, 1))).not.toBe('');
  });
});
