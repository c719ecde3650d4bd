// The feed's host post store and the profile service in Chromium against the real account
// service and three real nodes: merged feeds with nodes gone, posts stored media first and undone
// on failure, public posts under a pool reservation, and profile saves across nodes.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { accountServiceBinary } from './accountService';
import { nodeServiceBinary, type LoggedRequest, type NodeService } from './nodeService';
import { openDataPlanePage, startDovnPlane, type DovnPlane } from './dovnPlane';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';
import { servePage } from './servedPage';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));

interface FileSpec {
  name: string;
  type: string;
  size: number;
  kind: 'audio' | 'gif' | 'image' | 'video';
}

describe.skipIf(skip)('the feed and profile on real nodes', () => {
  let plane: DovnPlane;
  let page: Page;
  const web = servePage({ width: 800, height: 600 }, async (opened) => {
    page = opened;
    await page.exposeFunction('__dovnAccess', (id: string) => plane.access(id));
    await page.exposeFunction('__service', async (method: string, path: string, body?: unknown) => {
      const response = await fetch(`${plane.account.origin}${path}`, {
        method,
        headers: { authorization: `Bearer ${plane.key}`, ...(body === undefined ? {} : { 'content-type': 'application/json' }) },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await response.text();
      const value = text ? JSON.parse(text) : null;
      if (!response.ok) throw new Error(value?.error ?? `status ${response.status}`);
      return value;
    });
    await openDataPlanePage(page, web.url('e2e/fixtures/pirnHost.html'));
  });

  beforeAll(async () => {
    plane = await startDovnPlane(['Feed A', 'Feed B', 'Feed C'], 'feed');
  }, 90_000);
  afterAll(async () => {
    await plane?.close();
  });
  beforeEach(async () => {
    for (const node of plane.nodes) {
      if (!(await node.status().then(() => true, () => false))) await node.start();
      await node.clearFaults();
      await node.control('PUT', '/pirn-faults', {});
      await node.clearRequestLog();
    }
  });

  const call = <T = any>(name: string, ...args: unknown[]): Promise<T> =>
    page.evaluate(([n, a]) => (window.__pirn as Record<string, (...x: unknown[]) => Promise<unknown>>)[n as string](...(a as unknown[])), [name, args] as const) as Promise<T>;
  const feed = (ids: string[], limit = 50, cursor: string | null = null) =>
    call<{ posts: Array<{ id: string; nodeId: string; space: string; author: string }>; hasMore: boolean; cursor: string | null; error?: string }>('feed', ids, limit, cursor);
  const publish = (target: string, body: string, files: FileSpec[] = []) => call<any>('publish', target, body, files);
  const me = async (): Promise<string> => (await page.evaluate(() => (window as any).__service('GET', '/api/auth/me'))).user?.username ?? '';
  const log = async (node: NodeService): Promise<LoggedRequest[]> => (await node.requestLog()).filter((r) => r.method !== 'OPTIONS');
  const image = (name: string, size = 2_000): FileSpec => ({ name, type: 'image/png', size, kind: 'image' });

  it('lists the posts of the nodes that answer, and fails only when none does', async () => {
    const [a, b, c] = plane.ids;
    for (const [i, id] of plane.ids.entries()) expect((await publish(id, `on node ${i}`)).error).toBeUndefined();
    await plane.nodes[1].stop();
    const two = await feed([a, b, c]);
    expect(two.error).toBeUndefined();
    const nodesSeen = new Set(two.posts.filter((p) => p.id).map((p) => p.nodeId));
    expect(nodesSeen.has(a) && nodesSeen.has(c)).toBe(true);
    expect(nodesSeen.has(b)).toBe(false);
    await plane.nodes[0].stop();
    await plane.nodes[2].stop();
    expect((await feed([a, b, c])).error).toBe('No Pirn Dovn could be reached from this network.');
  }, 120_000);

  it('gives a node’s private posts when it has no public space', async () => {
    const [a] = plane.ids;
    const stored = await publish(a, 'private only');
    await plane.nodes[0].control('PUT', '/pirn-faults', { noPublicSpace: true });
    const page1 = await feed([a]);
    expect(page1.error).toBeUndefined();
    expect(page1.posts.some((p) => p.id === stored.id && p.space === 'private')).toBe(true);
    expect((await log(plane.nodes[0])).some((r) => r.path === '/v1/spaces/public/pirn/posts' && r.status === 404)).toBe(true);
  });

  it('ends a source that repeats its cursor, and keeps only the author’s posts when the node ignores the filter', async () => {
    const [, , c] = plane.ids;
    for (let i = 0; i < 3; i += 1) expect((await publish(c, `paged ${i}`)).error).toBeUndefined();
    await plane.nodes[2].control('PUT', '/pirn-faults', { repeatCursor: true });
    // A page read with a cursor names that cursor as the next one: the source ends after it.
    const first = await feed([c], 2);
    expect(first.posts).toHaveLength(2);
    expect(first.hasMore).toBe(true);
    const second = await feed([c], 2, first.cursor);
    expect(second.error).toBeUndefined();
    expect(second.hasMore).toBe(false);
    expect(second.cursor).toBeNull();
    const privateReads = (await log(plane.nodes[2])).filter((r) => r.method === 'GET' && r.path === '/v1/pirn/posts');
    expect(privateReads).toHaveLength(2);
    await plane.nodes[2].control('PUT', '/pirn-faults', { ignoreAuthor: true });
    const name = await me();
    expect(name).not.toBe('');
    const mine = await call<any>('authorFeed', ` ${name.toUpperCase()} `, [c], 50);
    expect(mine.posts.length).toBeGreaterThanOrEqual(3);
    expect(mine.posts.every((p: { author: string }) => p.author.trim().toLowerCase() === name.toLowerCase())).toBe(true);
    const other = await call<any>('authorFeed', 'someone_else', [c], 50);
    expect(other.posts).toEqual([]);
    const asked = (await log(plane.nodes[2])).filter((r) => r.path === '/v1/pirn/posts' && r.query.author === 'someone_else');
    expect(asked.length).toBeGreaterThan(0);
  });

  it('deletes the first two uploads when the third fails, and stores no post', async () => {
    const [a] = plane.ids;
    const before = (await feed([a])).posts.length;
    await plane.nodes[0].addFault({ method: 'POST', path: '/files', skip: 2, times: 1, status: 507, body: { error: 'The node is full.' } });
    const failed = await publish(a, 'three files', [image('1.png'), image('2.png'), image('3.png')]);
    expect(failed.error).toBe('The selected Dovn could not be reached. The node is full.');
    const requests = await log(plane.nodes[0]);
    const created = requests.filter((r) => r.method === 'POST' && r.path === '/files' && r.status === 201);
    const deleted = requests.filter((r) => r.method === 'DELETE' && r.path.startsWith('/files/'));
    expect(created).toHaveLength(2);
    expect(deleted).toHaveLength(2);
    expect(requests.some((r) => r.method === 'POST' && r.path === '/v1/pirn/posts')).toBe(false);
    expect((await feed([a])).posts).toHaveLength(before);
  });

  it('refuses an answer naming media that was not uploaded, and deletes the uploads', async () => {
    const [a] = plane.ids;
    await plane.nodes[0].control('PUT', '/pirn-faults', { unknownAttachment: true });
    const failed = await publish(a, 'with media', [image('x.png')]);
    expect(failed.error).toBe('The selected Dovn could not be reached. Dovn returned unknown post media.');
    const requests = await log(plane.nodes[0]);
    expect(requests.filter((r) => r.method === 'DELETE' && r.path.startsWith('/files/'))).toHaveLength(1);
  });

  it('stores a public post on a pool node under a committed reservation', async () => {
    const before = await page.evaluate(() => (window as any).__service('GET', '/api/pirn/public-storage'));
    const stored = await publish('public', 'to the pool', [image('p.png', 1_000)]);
    expect(stored.error).toBeUndefined();
    expect(stored.space).toBe('public');
    const node = plane.nodes[plane.ids.indexOf(stored.nodeId)];
    const post = (await log(node)).find((r) => r.method === 'POST' && r.path === '/v1/spaces/public/pirn/posts')!;
    expect(post.headers['x-ostemira-public-reservation']).toMatch(/^[0-9a-f-]{36}$/);
    const after = await page.evaluate(() => (window as any).__service('GET', '/api/pirn/public-storage'));
    expect(after.usedBytes).toBe(before.usedBytes + 1_000 + 'to the pool'.length);
    expect(after.reservedBytes).toBe(0);
  });

  it('carries a kept avatar over when a profile is saved to another node, and removes the old files', async () => {
    const [a, b] = plane.ids;
    const first = await call<any>('saveProfile', { nickname: 'Feed', description: 'one', avatar: { size: 1_500, type: 'image/png' }, nodeId: a, previous: null });
    expect(first.error).toBeUndefined();
    expect(first.pointer.nodeId).toBe(a);
    const oldAvatar = first.pointer.avatarFileId;
    expect(await call('fileSize', a, oldAvatar)).toBe(1_500);
    const moved = await call<any>('saveProfile', { nickname: 'Feed', description: 'two', nodeId: b, previous: first.pointer });
    expect(moved.error).toBeUndefined();
    expect(moved.pointer.nodeId).toBe(b);
    expect(await call('fileSize', b, moved.pointer.avatarFileId)).toBe(1_500);
    expect((await call<any>('fileSize', a, oldAvatar)).error).toMatch(/404|not found/i);
    expect((await call<any>('fileSize', a, first.pointer.profileFileId)).error).toMatch(/404|not found/i);
    // Readers find the moved profile, with its avatar on the pointer's node.
    const [profile] = await call<any[]>('authorProfiles', [await me()]);
    expect(profile).toMatchObject({ nickname: 'Feed', description: 'two', avatarHash: `${b}:${moved.pointer.avatarFileId}` });
    expect(profile.avatarUrl).toContain('access_token=');
  });
});
