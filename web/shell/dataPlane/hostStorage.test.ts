import { describe, expect, it } from 'vitest';
import { INVALID_ITEM_TEXT, isDotSegment, isHostUsage, itemPath, moveItemPath, fileContentPath, storageItemOf } from './hostStorage';
import { moveTransferTimeout, storageMetadataHeader } from './contentMove';
import type { NodeAccess } from './routes';

const usage = (privateUsed: number, publicUsed: number, used: number, quotas: [number, number] = [100, 100]) => ({
  usedBytes: used,
  spaces: { private: { quotaBytes: quotas[0], usedBytes: privateUsed }, public: { quotaBytes: quotas[1], usedBytes: publicUsed } },
});

describe('HostUsage', () => {
  it.each<[string, unknown, boolean]>([
    ['a consistent answer', usage(10, 5, 15), true],
    ['a total that is not the sum', usage(10, 5, 16), false],
    ['a space above its quota', usage(10, 0, 10, [8, 100]), false],
    ['a negative count', usage(-1, 1, 0), false],
    ['a fractional count', usage(1.5, 0, 1.5), false],
    ['a missing space', { usedBytes: 0, spaces: { private: { quotaBytes: 1, usedBytes: 0 } } }, false],
    ['null', null, false],
  ])('%s', (_, value, valid) => {
    expect(isHostUsage(value)).toBe(valid);
  });
});

const access = { node: { id: 'node-1', deviceName: 'Desk' }, candidates: [], ticket: 't', expiresAt: 0 } as NodeAccess;
const entry = (patch: Record<string, unknown> = {}) => ({
  id: 'f1', storageKey: 'k1', kind: 'file', name: 'a.txt', owner: 'ann', sizeBytes: 5, createdAt: 1, completed: true, deletable: true,
  mimeType: 'text/plain', preview: null, ...patch,
});

describe('storage items', () => {
  it('adds the client members and keeps the node members', () => {
    expect(storageItemOf(entry(), access, 'public')).toEqual({ ...entry(), nodeId: 'node-1', nodeName: 'Desk', space: 'public' });
  });

  it.each<[string, Record<string, unknown>, 'invalid' | Record<string, unknown>]>([
    ['an unknown kind', { kind: 'photo' }, 'invalid'],
    ['a mimeType that is a number', { mimeType: 5 }, { mimeType: null }],
    ['a preview that is a list', { preview: ['x'] }, { preview: null }],
    ['a key "."', { storageKey: '.' }, 'invalid'],
    ['a key "%2e%2E"', { storageKey: '%2e%2E' }, 'invalid'],
    ['an id ".%2E"', { id: '.%2E' }, 'invalid'],
    ['an empty key', { storageKey: '' }, 'invalid'],
    ['a size that is text', { sizeBytes: '5' }, 'invalid'],
    ['completed missing', { completed: undefined }, 'invalid'],
  ])('%s', (_, patch, expected) => {
    const item = storageItemOf(entry(patch), access, 'private');
    if (expected === 'invalid') expect(item).toBeNull();
    else expect(item).toMatchObject(expected);
  });
});

describe('item paths', () => {
  it('encodes the segments', () => {
    expect(itemPath('private', 'pirn-post', 'a/b c')).toBe('/v1/storage/items/private/pirn-post/a%2Fb%20c');
    expect(moveItemPath('public', 'file', 'k')).toBe('/v1/storage/move/public/file/k');
    expect(fileContentPath('public', 'x y')).toBe('/v1/spaces/public/content/x%20y');
    expect(fileContentPath('private', 'x')).toBe('/v1/files/x');
  });

  it.each(['', '.', '..', '%2e', '.%2E', '%2E%2e'])('refuses the segment %j', (key) => {
    expect(isDotSegment(key)).toBe(true);
    expect(() => itemPath('private', 'file', key)).toThrow(INVALID_ITEM_TEXT);
    expect(() => moveItemPath('private', key, 'k')).toThrow(INVALID_ITEM_TEXT);
    expect(() => fileContentPath('private', key)).toThrow(INVALID_ITEM_TEXT);
  });

  it.each(['...', '.a', 'a..', '%2e%2e%2e'])('takes the segment %j', (key) => {
    expect(isDotSegment(key)).toBe(false);
  });
});

describe('content moves', () => {
  it.each([
    [0, 120_000],
    [1_000_000, 120_000],
    [10_000_000, 157_000],
    [7_680_000_001, 120_001_000],
  ])('%i bytes may take %i ms', (bytes, ms) => {
    expect(moveTransferTimeout(bytes)).toBe(ms);
  });

  it('writes the metadata as base64url of the keys in order, mimeType null when absent', () => {
    const header = storageMetadataHeader({ createdAt: 7, mimeType: null, name: 'ü?>', owner: 'ann' });
    expect(header).not.toMatch(/[+/=]/);
    expect(Buffer.from(header, 'base64url').toString('utf8')).toBe('{"createdAt":7,"mimeType":null,"name":"ü?>","owner":"ann"}');
  });
});

describe('a listing for the storage browser', () => {
  it.each<[string, Record<string, unknown>]>([
    ['a time past the year 2200', { createdAt: 1e16 }],
    ['a negative size', { sizeBytes: -1 }],
    ['a name past its bound', { name: 'x'.repeat(1025) }],
    ['an unknown kind', { kind: 'photo' }],
  ])('keeps the good rows around %s, which the whole-list read refuses', async (_, patch) => {
    const { listHostItems, listHostItemsKept } = await import('./hostStorage');
    const body = { items: [entry({ storageKey: 'a' }), entry({ storageKey: 'b', ...patch }), entry({ storageKey: 'a' }), entry({ storageKey: 'c' })] };
    const real = globalThis.fetch;
    globalThis.fetch = (async () => new Response(JSON.stringify(body), { status: 200 })) as typeof fetch;
    const routed = { ...access, candidates: [{ kind: 'lan', address: '127.0.0.1', port: 1 }] } as unknown as NodeAccess;
    try {
      const kept = await listHostItemsKept(routed, 'public');
      expect(kept.items.map((i) => i.storageKey)).toEqual(['a', 'c']);
      expect(kept.dropped).toBe(2);
      await expect(listHostItems(routed, 'public')).rejects.toThrow('Dovn returned invalid storage items.');
    } finally {
      globalThis.fetch = real;
    }
  });
});

describe('deleting an item', () => {
  const routed = { ...access, candidates: [{ kind: 'lan', address: '127.0.0.1', port: 1 }, { kind: 'relay', address: '127.0.0.2', port: 2 }] } as unknown as NodeAccess;
  const lost = () => Promise.reject(new TypeError('Failed to fetch'));
  const listing = (...keys: string[]) => ({ items: keys.map((storageKey) => ({ kind: 'file', storageKey })) });
  // [case, the DELETE's answer (status and body, or lost), the listing read back (null: none read), failure, DELETEs sent]
  it.each<[string, [number, unknown] | 'lost', unknown, string | null, number]>([
    ['deleted', [200, { ok: true }], null, null, 1],
    ['already gone: another tab deleted it first', [404, { error: 'The item was not found.' }], null, null, 1],
    ['refused on one route, so the next is asked', [403, { error: 'Not yours.' }], listing('k'), 'Dovn storage could not be reached. Not yours.', 2],
    ['answered without ok', [200, {}], null, 'Dovn returned an invalid deletion result.', 1],
    ['answer lost on every route, and the listing read back no longer names it', 'lost', listing('other'), null, 2],
    ['answer lost, and the listing still names it', 'lost', listing('other', 'k'), 'Dovn storage could not be reached. Failed to fetch', 2],
    ['answer lost, and the listing names it only in a broken entry', 'lost', { items: [{ kind: 'file', storageKey: 'k', sizeBytes: 'x' }] }, 'Dovn storage could not be reached.', 2],
    ['answer lost, and the listing cannot be read', 'lost', 'lost', 'Dovn storage could not be reached.', 2],
    ['answer lost, and the listing is no list', 'lost', { items: null }, 'Dovn storage could not be reached.', 2],
  ])('%s', async (_name, answer, listed, failure, asked) => {
    const { deleteHostItem } = await import('./hostStorage');
    const real = globalThis.fetch;
    let deletes = 0;
    globalThis.fetch = (async (_url: string, init?: RequestInit) => {
      if (init?.method === 'DELETE') {
        deletes += 1;
        return answer === 'lost' ? lost() : new Response(JSON.stringify(answer[1]), { status: answer[0] });
      }
      if (listed === null) throw new Error('no listing was expected');
      return listed === 'lost' ? lost() : new Response(JSON.stringify(listed), { status: 200 });
    }) as typeof fetch;
    try {
      const outcome = deleteHostItem(routed, 'public', 'file', 'k');
      if (failure === null) await expect(outcome).resolves.toBeUndefined();
      else await expect(outcome).rejects.toThrow(failure);
      expect(deletes).toBe(asked);
    } finally {
      globalThis.fetch = real;
    }
  });
});
