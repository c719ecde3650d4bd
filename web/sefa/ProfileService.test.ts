import { describe, expect, it } from 'vitest';
import type { NodeConnectionPool } from '../shell/dataPlane/nodePool';
import type { ProfilePointer } from '../shell/profile/profileDocument';
import type { ProfileApi, ProfileCommitInput } from './ProfileApi';
import { ProfileService, type ProfileSaveInput } from './ProfileService';

/** Files on nodes in memory, behind the pool's file operations. */
function nodes() {
  const files = new Map<string, Map<string, Blob>>();
  const log: string[] = [];
  let next = 0;
  const on = (node: string) => files.get(node) ?? files.set(node, new Map()).get(node)!;
  const pool = {
    async uploadFile(node: string, _space: string, file: { blob: Blob; name: string }) {
      const id = `${node}-f${++next}`;
      on(node).set(id, file.blob);
      log.push(`upload ${node} ${file.name} ${id}`);
      return id;
    },
    async downloadFile(node: string, _space: string, id: string, mimeType: string) {
      const blob = on(node).get(id);
      if (!blob) throw new Error('The selected Dovn could not be reached. Dovn request failed (404).');
      return new Blob([await blob.arrayBuffer()], { type: mimeType });
    },
    async deleteFile(node: string, _space: string, id: string) {
      on(node).delete(id);
      log.push(`delete ${node} ${id}`);
    },
    async withNode<T>(node: string, work: (conn: { fetch(path: string): Promise<Response> }) => Promise<T>) {
      return work({
        fetch: async (path: string) => {
          const blob = on(node).get(decodeURIComponent(path.split('/').pop()!));
          if (!blob) throw new Error('missing');
          return new Response(blob);
        },
      });
    },
  };
  return { files, log, on, pool: pool as unknown as NodeConnectionPool };
}

/**
 * The account service in memory. `commit`: how the commit's answer goes: 'refused' (not applied),
 * 'lost' (applied, the answer lost), 'late' (not yet applied when the client gives up; applied
 * later unless the reservation was cancelled first). `down`: every later call fails.
 */
function account(current: ProfilePointer | null, options: { failCommit?: boolean; commit?: 'refused' | 'lost' | 'late'; downAfterCommit?: boolean } = {}) {
  const log: string[] = [];
  let pointer = current;
  let down = false;
  const commits: ProfileCommitInput[] = [];
  const open = new Set<string>();
  let pending: (() => void) | null = null;
  let next = 0;
  const reachable = () => {
    if (down) throw new Error('The Trelvo service could not be reached.');
  };
  const apply = (id: string, input: ProfileCommitInput) => {
    const previous = pointer;
    open.delete(id);
    pointer = { nodeId: log.find((l) => l.startsWith('reserve'))!.split(' ')[1], ...input, updatedAt: 9 };
    return { pointer, previous };
  };
  const api: ProfileApi = {
    get: async () => (reachable(), pointer),
    reserve: async (nodeId, bytes) => {
      reachable();
      const reservationId = `res-${++next}`;
      open.add(reservationId);
      log.push(`reserve ${nodeId} ${bytes}`);
      return { reservationId };
    },
    commit: async (id, input) => {
      reachable();
      commits.push(input);
      // The fault hits the first commit; later ones go through.
      const first = commits.length === 1;
      const mode = options.failCommit ? 'refused' : first ? options.commit : undefined;
      if (options.downAfterCommit && first) down = true;
      if (mode === 'refused') throw new Error('Profile payload is invalid.');
      if (mode === 'lost') {
        apply(id, input);
        throw new Error('Profile storage is unavailable.');
      }
      if (mode === 'late') {
        pending = () => open.has(id) && apply(id, input);
        throw new Error('Request timed out after 30000 ms.');
      }
      return apply(id, input);
    },
    cancel: async (id) => {
      reachable();
      log.push(`cancel ${id}`);
      if (!open.delete(id)) throw new Error('The profile reservation was not found.');
    },
    lookup: async () => [],
  };
  return {
    api,
    log,
    commits,
    current: () => pointer,
    up: () => void (down = false),
    landLate: () => pending?.(),
  };
}

const png = (bytes: number) => new Blob([new Uint8Array(bytes)], { type: 'image/png' });
const base = { nickname: ' Ann ', description: 'Hello' };

async function withProfile(node = 'node-a') {
  const n = nodes();
  n.on(node).set('old-avatar', png(10));
  n.on(node).set('old-file', new Blob(['{}']));
  const previous: ProfilePointer = { nodeId: node, profileFileId: 'old-file', avatarFileId: 'old-avatar', avatarMimeType: 'image/png', avatarSize: 10 };
  const a = account(previous);
  const service = new ProfileService({ accessNode: async () => ({}) as never }, a.api, { pool: n.pool, objectUrl: () => 'blob:new', now: () => 1 });
  const save = (input: Partial<ProfileSaveInput>) => service.save({ ...base, nodeId: node, previous, ...input } as ProfileSaveInput);
  return { n, a, service, save, previous };
}

const storedDocument = async (n: ReturnType<typeof nodes>, node: string, id: string) => JSON.parse(await n.on(node).get(id)!.text());

describe('saving the profile', () => {
  it('keeps the avatar: reserves its bytes, uploads none, writes the old id and keeps the file', async () => {
    const { n, a, save } = await withProfile();
    const answer = await save({});
    const profileUpload = n.log.filter((l) => l.startsWith('upload'));
    expect(profileUpload).toHaveLength(1);
    expect(profileUpload[0]).toContain('trelvo-profile.json');
    const doc = await storedDocument(n, 'node-a', a.commits[0].profileFileId);
    expect(Object.keys(doc)).toEqual(['accentColor', 'description', 'headline', 'location', 'nickname', 'pronouns', 'status', 'website', 'avatar', 'banner', 'updatedAt', 'version']);
    expect(doc.avatar).toEqual({ fileId: 'old-avatar', mimeType: 'image/png', size: 10 });
    expect(Number(a.log[0].split(' ')[2])).toBe(new TextEncoder().encode(JSON.stringify(doc)).byteLength + 10);
    expect(n.on('node-a').has('old-avatar')).toBe(true);
    expect(n.on('node-a').has('old-file')).toBe(false);
    expect(answer.profile).toMatchObject({ nickname: 'Ann', avatarUrl: null, avatarSize: 10 });
  });

  it('with avatar null commits none and deletes the old avatar', async () => {
    const { n, a, save } = await withProfile();
    await save({ avatar: null });
    expect(a.commits[0]).toMatchObject({ avatarFileId: null, avatarMimeType: null, avatarSize: 0 });
    expect(n.on('node-a').has('old-avatar')).toBe(false);
  });

  it('after a failed commit deletes what it uploaded, cancels the reservation and leaves the old files', async () => {
    const n = nodes();
    n.on('node-a').set('old-file', new Blob(['{}']));
    const previous: ProfilePointer = { nodeId: 'node-a', profileFileId: 'old-file' };
    const a = account(previous, { failCommit: true });
    const service = new ProfileService({ accessNode: async () => ({}) as never }, a.api, { pool: n.pool, objectUrl: () => 'blob:x' });
    await expect(service.save({ ...base, avatar: png(5), nodeId: 'node-a', previous })).rejects.toThrow('Profile payload is invalid.');
    expect([...n.on('node-a').keys()]).toEqual(['old-file']);
    expect(a.log).toContain('cancel res-1');
  });

  it('deletes no file of a version it did not read: a save after a failed load keeps the published files', async () => {
    const { n, a, service } = await withProfile();
    await service.save({ ...base, nodeId: 'node-a', previous: null });
    expect(a.current()!.profileFileId).not.toBe('old-file');
    expect(n.on('node-a').has('old-file')).toBe(true);
    expect(n.on('node-a').has('old-avatar')).toBe(true);
    expect(n.log.filter((l) => l.startsWith('delete'))).toEqual([]);
  });

  it.each([
    // what the commit's answer did, what the service holds afterwards, what stays on the node
    ['refused', 'refused', {}, 'old', ['old-avatar', 'old-file']],
    ['applied, its answer lost', 'lost', {}, 'new', ['old-avatar', 'NEW']],
    ['late past the limit, cancelled before it lands', 'late', {}, 'old', ['old-avatar', 'old-file']],
  ] as const)('settles a commit %s by reading the pointer back', async (_name, commit, _extra, published, stored) => {
    const n = nodes();
    n.on('node-a').set('old-avatar', png(10));
    n.on('node-a').set('old-file', new Blob(['{}']));
    const previous: ProfilePointer = { nodeId: 'node-a', profileFileId: 'old-file', avatarFileId: 'old-avatar', avatarMimeType: 'image/png', avatarSize: 10 };
    const a = account(previous, { commit });
    const service = new ProfileService({ accessNode: async () => ({}) as never }, a.api, { pool: n.pool, objectUrl: () => 'blob:x' });
    const saving = service.save({ ...base, nodeId: 'node-a', previous });
    if (published === 'new') await saving;
    else await expect(saving).rejects.toThrow();
    a.landLate();
    const pointer = a.current()!;
    expect(pointer.profileFileId === 'old-file' ? 'old' : 'new').toBe(published);
    expect([...n.on('node-a').keys()].map((id) => (id === pointer.profileFileId && published === 'new' ? 'NEW' : id)).sort()).toEqual([...stored].sort());
    expect(a.log.filter((l) => l.startsWith('cancel'))).toHaveLength(1);
  });

  it('keeps the uploads of a commit it cannot settle, and settles them on the next load before anything else', async () => {
    for (const applied of [true, false]) {
      const n = nodes();
      n.on('node-a').set('old-file', new Blob(['{}']));
      const previous: ProfilePointer = { nodeId: 'node-a', profileFileId: 'old-file' };
      const a = account(previous, { commit: applied ? 'lost' : 'refused', downAfterCommit: true });
      const service = new ProfileService({ accessNode: async () => ({}) as never }, a.api, { pool: n.pool, objectUrl: () => 'blob:x' });
      await expect(service.save({ ...base, avatar: png(5), nodeId: 'node-a', previous })).rejects.toThrow();
      // The service is gone: nothing is deleted on a guess.
      expect(n.on('node-a').size).toBe(3);
      await expect(service.load()).rejects.toThrow('The Trelvo service could not be reached.');
      expect(n.on('node-a').size).toBe(3);
      a.up();
      await service.load().catch(() => undefined);
      const pointer = a.current()!;
      const kept = [...n.on('node-a').keys()];
      if (applied) {
        expect(pointer.profileFileId).not.toBe('old-file');
        expect(kept.sort()).toEqual([pointer.avatarFileId, pointer.profileFileId].sort());
      } else {
        expect(pointer.profileFileId).toBe('old-file');
        expect(kept).toEqual(['old-file']);
      }
    }
  });

  it('settles an unsettled commit before the next save, which then replaces that version and keeps its avatar', async () => {
    const n = nodes();
    n.on('node-a').set('old-file', new Blob(['{}']));
    const previous: ProfilePointer = { nodeId: 'node-a', profileFileId: 'old-file' };
    const a = account(previous, { commit: 'lost', downAfterCommit: true });
    const service = new ProfileService({ accessNode: async () => ({}) as never }, a.api, { pool: n.pool, objectUrl: () => 'blob:x' });
    await expect(service.save({ ...base, avatar: png(5), nodeId: 'node-a', previous })).rejects.toThrow();
    const first = a.current()!;
    a.up();
    // The caller still holds the old pointer; the save learns from the service what is published.
    await service.save({ ...base, nodeId: 'node-a', previous });
    const pointer = a.current()!;
    expect(pointer.avatarFileId).toBe(first.avatarFileId);
    expect([...n.on('node-a').keys()].sort()).toEqual([first.avatarFileId, pointer.profileFileId].sort());
  });

  it('carries a kept avatar over to the save’s node and removes the old node’s files', async () => {
    const { n, a, service, previous } = await withProfile('node-a');
    await service.save({ ...base, nodeId: 'node-b', previous });
    const pointer = a.current()!;
    expect(pointer.nodeId).toBe('node-b');
    expect(pointer.avatarFileId).not.toBe('old-avatar');
    expect((await n.on('node-b').get(pointer.avatarFileId!)!.arrayBuffer()).byteLength).toBe(10);
    expect((await storedDocument(n, 'node-b', pointer.profileFileId)).avatar.fileId).toBe(pointer.avatarFileId);
    expect([...n.on('node-a').keys()]).toEqual([]);
  });

  it('fails without committing when the kept avatar cannot be read from the old node', async () => {
    const { n, a, service, previous } = await withProfile('node-a');
    n.on('node-a').delete('old-avatar');
    await expect(service.save({ ...base, nodeId: 'node-b', previous })).rejects.toThrow('Dovn request failed (404).');
    expect(a.commits).toEqual([]);
    expect(a.log).toContain('cancel res-1');
    expect([...n.on('node-a').keys()]).toEqual(['old-file']);
  });

  it.each([
    ['a bare host gets its trailing slash', { website: ' https://example.org ' }, 'https://example.org/'],
    ['spaces only store an empty website', { website: '   ' }, ''],
  ])('%s', async (_name, input, stored) => {
    const { n, a, save } = await withProfile();
    await save(input);
    expect((await storedDocument(n, 'node-a', a.commits[0].profileFileId)).website).toBe(stored);
  });

  it.each([
    ['a user name in the website', { website: 'https://ann@example.org/' }, 'Website must start with https:// or http://.'],
    ['a website longer than 200 once normalised', { website: `https://example.org/${'é'.repeat(60)}` }, 'Website must be 200 characters or less.'],
    ['an avatar type of 121 characters', { avatar: new Blob(['x'], { type: `image/${'x'.repeat(115)}` }) }, 'Avatar must be an image.'],
    ['a banner that is not an image', { banner: new Blob(['x'], { type: 'text/plain' }) }, 'Banner must be an image.'],
    ['an avatar of more than 4 MB', { avatar: png(4_194_305) }, 'Avatar must be 4 MB or smaller.'],
    ['an empty nickname', { nickname: '  ' }, 'Nickname must be 1–64 characters.'],
  ])('refuses %s before reserving', async (_name, input, sentence) => {
    const { a, save } = await withProfile();
    await expect(save(input as Partial<ProfileSaveInput>)).rejects.toThrow(sentence);
    expect(a.log).toEqual([]);
  });
});

describe('loading the profile', () => {
  it('refuses a file over 32,768 bytes and loads one at the limit with its images', async () => {
    const n = nodes();
    const doc = { description: 'd', nickname: 'Ann', avatar: { fileId: 'av', mimeType: 'image/png', size: 3 }, updatedAt: 1, version: 1, website: 'ftp://x/' };
    const text = JSON.stringify(doc);
    n.on('node-a').set('big', new Blob([text.padEnd(32_769, ' ')]));
    n.on('node-a').set('fits', new Blob([text.padEnd(32_768, ' ')]));
    n.on('node-a').set('av', png(3));
    const load = (profileFileId: string) =>
      new ProfileService({ accessNode: async () => ({}) as never }, account({ nodeId: 'node-a', profileFileId }).api, { pool: n.pool, objectUrl: () => 'blob:av' }).load();
    await expect(load('big')).rejects.toThrow('The stored profile is too large.');
    const loaded = (await load('fits'))!;
    expect(loaded.pointer).toMatchObject({ avatarFileId: 'av', avatarMimeType: 'image/png', avatarSize: 3 });
    expect(loaded.profile).toMatchObject({ nickname: 'Ann', avatarUrl: 'blob:av', bannerUrl: null, headline: '', website: '' });
  });
});
