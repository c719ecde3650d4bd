import { describe, expect, it } from 'vitest';
import { copyMoveRecord } from './contentMove';
import type { DovnConnection } from './connection';
import type { StorageItem } from './hostStorage';

const item: StorageItem = {
  id: 'p1', storageKey: 'p1', kind: 'pirn-post', name: 'A post', owner: 'me', sizeBytes: 20, createdAt: 1, completed: true,
  deletable: true, mimeType: null, preview: null, nodeId: 's', nodeName: 'S', space: 'public',
};

/** A node's move paths in memory: what a GET answers, and what a POST stores. */
function node(records: Map<string, unknown>, change: (record: unknown) => unknown = (r) => r) {
  const conn = {
    json: async (path: string, init: RequestInit = {}) => {
      if (init.method === 'POST') {
        records.set(path, change(JSON.parse(String(init.body))));
        return { ok: true };
      }
      // The node answers an empty body when the record's file cannot be read; the connection reads that as {}.
      return records.get(path) ?? {};
    },
  };
  return conn as unknown as DovnConnection;
}

const path = '/v1/storage/move/public/pirn-post/p1';

describe('copying a record of a move', () => {
  it.each<[string, unknown, (record: unknown) => unknown, string | null]>([
    ['a record read back equal, keys in another order', { b: 2, a: { y: 1, x: 2 } }, (r) => JSON.parse(JSON.stringify({ a: { x: 2, y: 1 }, b: 2 })), null],
    ['an empty read of the source', undefined, (r) => r, 'Dovn returned no readable record for “A post”.'],
    ['a copy the destination changed', { a: 1 }, () => ({ a: 2 }), 'The destination Dovn did not keep “A post” as it was sent.'],
    ['a copy the destination did not keep', { a: 1 }, () => undefined, 'The destination Dovn did not keep “A post” as it was sent.'],
  ])('%s', async (_name, sourceRecord, change, failure) => {
    const source = new Map<string, unknown>(sourceRecord === undefined ? [] : [[path, sourceRecord]]);
    const target = new Map<string, unknown>();
    const outcome = copyMoveRecord(node(source), node(target, change), item, 'm1');
    if (failure === null) await expect(outcome).resolves.toBeUndefined();
    else await expect(outcome).rejects.toThrow(failure);
    // The source keeps its record whatever happened.
    expect(source.get(path)).toEqual(sourceRecord);
  });
});
