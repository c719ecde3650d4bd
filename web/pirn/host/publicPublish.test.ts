import { describe, expect, it } from 'vitest';
import type { DovnConnection } from '../../shell/dataPlane/connection';
import type { FeedDovnGateway, FeedPublicStorage, PirnStoredPost } from '../types';
import { UnsettledPostError } from './postWrite';
import { NO_POOL_NODE, NO_POOL_SPACE, poolLimitExceeded, postSize, publishPublic, type PublicPublishDeps } from './publicPublish';

const GiB = 1_073_741_824;

describe('the post size and the pool sentence', () => {
  it.each([
    ['', [{ size: 0 }], undefined, 1],
    ['hé', [], undefined, 3],
    ['a', [{ size: 10 }, { size: 5 }], undefined, 16],
  ])('%j with %j (quote %s) is %i bytes', (body, attachments, quote, size) => {
    expect(postSize(body, attachments, quote)).toBe(size);
  });

  it.each([
    [GiB, 'Your 1 GB Public Dovn limit would be exceeded.'],
    [2 * GiB, 'Your 2 GB Public Dovn limit would be exceeded.'],
    [1.5 * GiB, 'Your 1.5 GB Public Dovn limit would be exceeded.'],
    [512 * 1_048_576, 'Your 512 MB Public Dovn limit would be exceeded.'],
  ])('a limit of %i bytes reads %j', (limit, sentence) => {
    expect(poolLimitExceeded(limit)).toBe(sentence);
  });
});

interface Call {
  what: string;
  args: unknown[];
}

function pool(storage: Partial<FeedPublicStorage>, behaviour: { refuse?: string[]; failStore?: string[]; failCommit?: boolean; unsettled?: string[]; media?: boolean } = {}) {
  const calls: Call[] = [];
  const note = (what: string, ...args: unknown[]) => calls.push({ what, args });
  let reservations = 0;
  const dovn = {
    publicStorage: async () => ({ limitBytes: GiB, usedBytes: 0, reservedBytes: 0, nodeCandidates: [], ...storage }) as FeedPublicStorage,
    reservePublicStorage: async (nodeId: string, bytes: number) => {
      note('reserve', nodeId, bytes);
      if (behaviour.refuse?.includes(nodeId)) throw new Error('Public Dovn is full.');
      return { reservationId: `res-${++reservations}`, expiresAt: Math.floor(Date.now() / 1000) + 3600 };
    },
    renewPublicStorage: async () => ({ reservationId: 'x', expiresAt: 0 }),
    commitPublicStorage: async (reservationId: string, postId: string) => {
      note('commit', reservationId, postId);
      if (behaviour.failCommit) throw new Error('The reservation has expired.');
    },
    cancelPublicStorage: async (reservationId: string) => void note('cancel', reservationId),
    releasePublicPost: async (nodeId: string, postId: string) => void note('release', nodeId, postId),
  } as unknown as FeedDovnGateway;
  const deps: PublicPublishDeps = {
    dovn,
    connection: async (nodeId) => ({ nodeId, validate: async () => undefined }) as unknown as DovnConnection,
    drop: (nodeId) => note('drop', nodeId),
    storePostOnNode: async (conn, nodeId, body, _attachments, _progress, reservationId) => {
      note('store', nodeId, reservationId);
      if (behaviour.failStore?.includes(nodeId)) throw new Error('Upload failed.');
      if (behaviour.unsettled?.includes(nodeId)) throw new UnsettledPostError(new Error('Dovn did not answer in time.'));
      const attachments = behaviour.media ? [{ id: `file-on-${nodeId}`, kind: 'image', mimeType: 'image/png', name: 'a.png', size: 1 }] : [];
      return { id: `post-on-${nodeId}`, body, nodeId, space: 'public', attachments, author: 'ann', createdAt: 1 } as PirnStoredPost;
    },
    deletePublicPost: async (conn, postId) => void note('delete', (conn as unknown as { nodeId: string }).nodeId, postId),
    deleteUploads: async (conn, ids) => void (ids.length > 0 && note('delete files', (conn as unknown as { nodeId: string }).nodeId, ...ids)),
  };
  return { deps, calls };
}

const seen = (calls: Call[]) => calls.map((c) => `${c.what} ${c.args.join(' ')}`);

describe('publishing on the public pool', () => {
  it.each([
    [GiB - 10, true],
    [GiB - 9, false],
  ])('with %i bytes used or reserved a 10-byte post goes ahead: %s', async (taken, ok) => {
    const { deps } = pool({ usedBytes: taken - 4, reservedBytes: 4, nodeCandidates: [{ nodeId: 'a', availableBytes: 100 }] });
    const publishing = publishPublic(deps, '0123456789', []);
    if (ok) await expect(publishing).resolves.toMatchObject({ nodeId: 'a' });
    else await expect(publishing).rejects.toThrow('Your 1 GB Public Dovn limit would be exceeded.');
  });

  it('reserves nothing when no candidate has room', async () => {
    const { deps, calls } = pool({ nodeCandidates: [{ nodeId: 'a', availableBytes: 3 }] });
    await expect(publishPublic(deps, 'four', [])).rejects.toThrow(NO_POOL_SPACE);
    expect(calls).toEqual([]);
  });

  it('goes on to the second candidate when the first refuses; only its reservation is committed', async () => {
    const { deps, calls } = pool({ nodeCandidates: [{ nodeId: 'a', availableBytes: 100 }, { nodeId: 'b', availableBytes: 100 }] }, { refuse: ['a'] });
    const stored = await publishPublic(deps, 'hi', []);
    expect(stored.nodeId).toBe('b');
    expect(seen(calls)).toEqual(['reserve a 2', 'drop a', 'reserve b 2', 'store b res-1', 'commit res-1 post-on-b']);
  });

  it('cancels the reservation of a failed store and tries the next candidate', async () => {
    const { deps, calls } = pool({ nodeCandidates: [{ nodeId: 'a', availableBytes: 100 }, { nodeId: 'b', availableBytes: 100 }] }, { failStore: ['a'] });
    await publishPublic(deps, 'hi', []);
    expect(seen(calls)).toEqual(['reserve a 2', 'store a res-1', 'drop a', 'cancel res-1', 'reserve b 2', 'store b res-2', 'commit res-2 post-on-b']);
  });

  it('deletes the post when the only candidate’s commit fails, and says why', async () => {
    const { deps, calls } = pool({ nodeCandidates: [{ nodeId: 'a', availableBytes: 100 }] }, { failCommit: true });
    await expect(publishPublic(deps, 'hi', [])).rejects.toThrow(`${NO_POOL_NODE} The reservation has expired.`);
    // The commit's answer may be lost after it was applied: the bytes it may count are released too.
    expect(seen(calls)).toEqual(['reserve a 2', 'store a res-1', 'commit res-1 post-on-a', 'delete a post-on-a', 'release a post-on-a', 'drop a', 'cancel res-1']);
  });

  it('removes the post, its uploads and what the pool counts for it when a commit fails, then tries the next node', async () => {
    const { deps, calls } = pool({ nodeCandidates: [{ nodeId: 'a', availableBytes: 100 }, { nodeId: 'b', availableBytes: 100 }] }, { failCommit: true, media: true });
    await expect(publishPublic(deps, 'hi', [])).rejects.toThrow(`${NO_POOL_NODE} The reservation has expired.`);
    expect(seen(calls).slice(0, 7)).toEqual([
      'reserve a 2',
      'store a res-1',
      'commit res-1 post-on-a',
      'delete a post-on-a',
      'delete files a file-on-a',
      'release a post-on-a',
      'drop a',
    ]);
    expect(seen(calls)).toContain('delete files b file-on-b');
  });

  it('tries no other node when the first may hold the post: a second copy would be stored', async () => {
    const { deps, calls } = pool({ nodeCandidates: [{ nodeId: 'a', availableBytes: 100 }, { nodeId: 'b', availableBytes: 100 }] }, { unsettled: ['a'] });
    await expect(publishPublic(deps, 'hi', [])).rejects.toThrow(`${NO_POOL_NODE} Dovn did not answer in time.`);
    expect(seen(calls)).toEqual(['reserve a 2', 'store a res-1', 'drop a', 'cancel res-1']);
  });
});
