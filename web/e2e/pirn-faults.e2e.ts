// Posting to one's own node in the real app, in the browser form, while the node fails the post
// write in the ways a network does: it refuses with 500 before acting, drops the connection
// before acting, stores the post and then cuts its answer, or stores it and answers too slowly.
// Each row says what the user sees and what the node holds afterwards: the post once or not at
// all, and its media only with it. A pool post and a like go through the account service, which
// fails or loses its answers likewise.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, registerOnPage, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, nodeServiceBinary, registerNodeInstance, startNodeService, type FaultRule, type NodeService, hostedNodeOf, type HostedNode } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));
const ANN = `ann_${Date.now().toString(36).slice(-6)}`;
const poll = <T,>(read: () => T | Promise<T>, timeout = 30_000) => expect.poll(read, { timeout, interval: 100 });
const POSTS = '/v1/pirn/posts';
const LIKES = '/api/pirn/likes';
const LIKES_FAILED = 'Pirn likes are unavailable.';

type Hosted = HostedNode;

interface StoredPost {
  id: string;
  body: string;
  attachments: Array<{ id: string }>;
}

describe.skipIf(skip)('a post with media to a node that fails its write', () => {
  let account: AccountService;
  let alpha: NodeService;
  let browser: Browser;
  let page: Page;
  let annAlpha: Hosted;

  const asAnn = (path: string) =>
    fetch(`${alpha.origin('lan')}${path}`, { headers: { authorization: `Bearer ${alpha.ticket(annAlpha.id, annAlpha.ownerId, { owner: true })}` } });
  const storedPosts = async (body: string): Promise<StoredPost[]> => {
    const { posts } = (await (await asAnn(`${POSTS}?limit=50`)).json()) as { posts: StoredPost[] };
    return posts.filter((p) => p.body === body);
  };
  const fileThere = async (id: string) => (await asAnn(`/v1/files/${encodeURIComponent(id)}`)).status === 200;
  const deletedFiles = async () => (await alpha.requestLog()).filter((r) => r.method === 'DELETE' && r.path.startsWith('/files/')).map((r) => r.path.slice('/files/'.length));
  const pngOf = async () =>
    Buffer.from(
      (await page.evaluate(() => {
        const canvas = document.createElement('canvas');
        canvas.width = 64;
        canvas.height = 36;
        canvas.getContext('2d')!.fillRect(0, 0, 64, 36);
        return canvas.toDataURL('image/png').split(',')[1];
      })) as string,
      'base64',
    );
  const chooseAlpha = async () => {
    await page.getByRole('button', { name: /^Choose storage Dovn, currently/ }).click();
    const picker = page.getByRole('dialog', { name: 'Post storage' });
    await picker.getByRole('radio', { name: /Alpha Dovn, Private Dovn|, Private Dovn$/ }).first().click();
    await picker.getByRole('button', { name: 'Save' }).click();
    await picker.waitFor({ state: 'detached' });
  };

  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-pirn-faults-');
    account = await startAccountService({ binary: accountServiceBinary()!, webRoot, nodeSecret: newNodeSecret() });
    alpha = await startNodeService({ binary: nodeServiceBinary()!, name: 'Alpha Dovn', secret: account.nodeSecret!, listeners: ['lan'] });
    await registerNodeInstance(account, alpha);
    browser = await launchChromium();
    page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
    page.setDefaultTimeout(30_000);
    await page.goto(`${account.origin}/index.html`);
    await registerOnPage(page, ANN, 'pirn faults secret');
    annAlpha = await hostedNodeOf(alpha, ANN);
    await page.getByRole('heading', { name: 'Global timeline' }).waitFor();
  }, 240_000);

  afterAll(async () => {
    await browser?.close();
    await alpha?.close();
    await account?.close();
  });

  // null: the browser may send a POST again by itself when a kept connection closes unanswered,
  // so the post is stored once or not at all, and its media only with it.
  it.each<[string, FaultRule, boolean | null]>([
    ['refuses with 500 before acting', { method: 'POST', path: POSTS, status: 500, body: { error: 'The node broke.' } }, false],
    ['drops the connection before acting', { method: 'POST', path: POSTS, close: true }, null],
    ['stores the post, then cuts its answer', { method: 'POST', path: POSTS, cutBodyAfter: 5 }, true],
    ['stores the post, then answers past the deadline', { method: 'POST', path: POSTS, stallMidBodyMs: 25_000 }, true],
  ])('the node %s', async (name, rule, stored) => {
    const text = `post while the node ${name}`;
    await alpha.clearRequestLog();
    await page.getByRole('button', { name: 'Create a post' }).click();
    const composer = page.getByRole('dialog', { name: 'Create a post' });
    await composer.waitFor();
    await chooseAlpha();
    await page.getByRole('textbox', { name: 'Post text' }).fill(text);
    await page.locator('input[type=file][accept="image/*,video/*"]').setInputFiles({ name: 'p.png', mimeType: 'image/png', buffer: await pngOf() });
    await composer.getByRole('img', { name: 'p.png' }).waitFor();
    await alpha.addFault(rule);
    await page.getByRole('button', { name: 'Post', exact: true }).click();
    const failure = page.getByRole('alert').filter({ hasText: 'The selected Dovn could not be reached.' });
    await poll(async () => (await composer.count()) === 0 || (await failure.count()) > 0, 45_000).toBe(true);
    const posts = await storedPosts(text);
    expect(posts.length).toBeLessThanOrEqual(1);
    if (stored !== null) expect(posts.length).toBe(stored ? 1 : 0);
    if (posts.length === 1) {
      // Published once (read back from the node when the answer went astray), its media with it.
      await composer.waitFor({ state: 'detached' });
      await page.locator('.pirn-card__body', { hasText: text }).waitFor();
      expect(posts[0].attachments).toHaveLength(1);
      expect(await fileThere(posts[0].attachments[0].id)).toBe(true);
      expect(await deletedFiles()).toEqual([]);
    } else {
      expect(await failure.count()).toBeGreaterThan(0);
      expect(await page.getByRole('textbox', { name: 'Post text' }).inputValue()).toBe(text);
      // The upload this attempt made is gone from the node.
      await poll(async () => (await deletedFiles()).length).toBe(1);
      expect(await fileThere((await deletedFiles())[0])).toBe(false);
      // The draft is kept for another try; this test sets it aside for the next row.
      await page.getByRole('button', { name: 'Remove p.png' }).click();
      await page.getByRole('textbox', { name: 'Post text' }).fill('');
      await page.getByRole('button', { name: 'Close post composer' }).click();
      await composer.waitFor({ state: 'detached' });
    }
    await alpha.clearFaults();
    // Nothing stays busy: Refresh works after every row.
    const refresh = page.getByRole('button', { name: 'Refresh feed' });
    await refresh.click();
    await poll(() => refresh.isDisabled()).toBe(false);
  }, 120_000);

  it('posts to the pool whose commit fails: the reason is shown and the pool node keeps neither the post nor its upload', async () => {
    const text = 'pool post whose commit fails';
    const pool = async () => page.evaluate(async () => (await (await fetch('/api/pirn/public-storage')).json()) as { usedBytes: number; reservedBytes: number });
    const before = await pool();
    await alpha.clearRequestLog();
    await page.getByRole('button', { name: 'Create a post' }).click();
    const composer = page.getByRole('dialog', { name: 'Create a post' });
    await composer.waitFor();
    await page.getByRole('button', { name: /^Choose storage Dovn, currently/ }).click();
    const picker = page.getByRole('dialog', { name: 'Post storage' });
    await picker.getByRole('radio', { name: /^Public Dovn, shared 1 GB reserve$/ }).first().click();
    await picker.getByRole('button', { name: 'Save' }).click();
    await picker.waitFor({ state: 'detached' });
    await page.getByRole('textbox', { name: 'Post text' }).fill(text);
    await page.locator('input[type=file][accept="image/*,video/*"]').setInputFiles({ name: 'p.png', mimeType: 'image/png', buffer: await pngOf() });
    await composer.getByRole('img', { name: 'p.png' }).waitFor();
    // The commit names the reservation in its path; every commit of this post fails.
    await account.addFault({ method: 'PATCH', pathPrefix: '/api/pirn/public-storage/reservations/', status: 500, times: 10 });
    await page.getByRole('button', { name: 'Post', exact: true }).click();
    await page.getByRole('alert').filter({ hasText: 'No public Dovn could accept this post.' }).waitFor({ timeout: 45_000 });
    await account.clearFaults();
    expect(await page.getByRole('textbox', { name: 'Post text' }).inputValue()).toBe(text);
    const log = await alpha.requestLog();
    const uploads = log.filter((r) => r.method === 'POST' && r.path === '/v1/spaces/public/files').length;
    const deleted = log.filter((r) => r.method === 'DELETE' && r.path.startsWith('/v1/spaces/public/files/')).map((r) => r.path.split('/').pop()!);
    expect(uploads).toBeGreaterThan(0);
    expect(deleted).toHaveLength(uploads);
    expect(log.filter((r) => r.method === 'DELETE' && r.path.startsWith('/v1/spaces/public/pirn/posts/'))).toHaveLength(uploads);
    const { posts } = (await (await asAnn('/v1/spaces/public/pirn/posts?limit=50')).json()) as { posts: StoredPost[] };
    expect(posts.filter((p) => p.body === text)).toEqual([]);
    for (const id of deleted) expect((await asAnn(`/v1/spaces/public/content/${encodeURIComponent(id)}`)).status).not.toBe(200);
    await poll(pool).toEqual(before);
    await page.getByRole('button', { name: 'Remove p.png' }).click();
    await page.getByRole('textbox', { name: 'Post text' }).fill('');
    await page.getByRole('button', { name: 'Close post composer' }).click();
    await composer.waitFor({ state: 'detached' });
  }, 120_000);
  // The pool commit's answer is lost after the service counted the post: the attempt is undone on
  // every side (post, upload and the pool's count), the reason is shown and the draft is kept.
  it.each<[string, boolean]>([['the service loses the commit answer after counting it', false]])('posts to the pool while %s', async (name, published) => {
    const text = `pool post while ${name}`;
    const pool = async () => page.evaluate(async () => (await (await fetch('/api/pirn/public-storage')).json()) as { usedBytes: number; reservedBytes: number });
    const publicPosts = async () => ((await (await asAnn('/v1/spaces/public/pirn/posts?limit=50')).json()) as { posts: StoredPost[] }).posts.filter((p) => p.body === text);
    const before = await pool();
    await alpha.clearRequestLog();
    await page.getByRole('button', { name: 'Create a post' }).click();
    const composer = page.getByRole('dialog', { name: 'Create a post' });
    await composer.waitFor();
    await page.getByRole('button', { name: /^Choose storage Dovn, currently/ }).click();
    const picker = page.getByRole('dialog', { name: 'Post storage' });
    await picker.getByRole('radio', { name: /^Public Dovn, shared 1 GB reserve$/ }).first().click();
    await picker.getByRole('button', { name: 'Save' }).click();
    await picker.waitFor({ state: 'detached' });
    await page.getByRole('textbox', { name: 'Post text' }).fill(text);
    await page.locator('input[type=file][accept="image/*,video/*"]').setInputFiles({ name: 'p.png', mimeType: 'image/png', buffer: await pngOf() });
    await composer.getByRole('img', { name: 'p.png' }).waitFor();
    await account.addFault({ method: 'PATCH', pathPrefix: '/api/pirn/public-storage/reservations/', loseAnswer: true, times: 10 });
    await page.getByRole('button', { name: 'Post', exact: true }).click();
    const failure = page.getByRole('alert').filter({ hasText: 'No public Dovn could accept this post.' });
    await poll(async () => (await composer.count()) === 0 || (await failure.count()) > 0, 45_000).toBe(true);
    await alpha.clearFaults();
    await account.clearFaults();
    const log = await alpha.requestLog();
    const deleted = log.filter((r) => r.method === 'DELETE' && r.path.startsWith('/v1/spaces/public/files/')).map((r) => r.path.split('/').pop()!);
    const posts = await publicPosts();
    if (published) {
      expect(await failure.count()).toBe(0);
      await page.locator('.pirn-card__body', { hasText: text }).waitFor();
      expect(await page.locator('.pirn-card__body', { hasText: text }).count()).toBe(1);
      expect(posts).toHaveLength(1);
      expect(posts[0].attachments).toHaveLength(1);
      expect((await asAnn(`/v1/spaces/public/content/${encodeURIComponent(posts[0].attachments[0].id)}`)).status).toBe(200);
      expect(deleted).toEqual([]);
      // Counted once on the pool, and no reservation left open.
      const after = await pool();
      expect(after.reservedBytes).toBe(before.reservedBytes);
      expect(after.usedBytes).toBeGreaterThan(before.usedBytes);
      expect(after.usedBytes - before.usedBytes).toBeLessThan(2 * 64 * 1024);
    } else {
      expect(await page.getByRole('textbox', { name: 'Post text' }).inputValue()).toBe(text);
      expect(posts).toEqual([]);
      const uploads = log.filter((r) => r.method === 'POST' && r.path === '/v1/spaces/public/files').length;
      expect(uploads).toBeGreaterThan(0);
      expect(deleted).toHaveLength(uploads);
      for (const id of deleted) expect((await asAnn(`/v1/spaces/public/content/${encodeURIComponent(id)}`)).status).not.toBe(200);
      await poll(async () => { const { usedBytes, reservedBytes } = await pool(); return { usedBytes, reservedBytes }; }).toEqual({ usedBytes: before.usedBytes, reservedBytes: before.reservedBytes });
      await page.getByRole('button', { name: 'Remove p.png' }).click();
      await page.getByRole('textbox', { name: 'Post text' }).fill('');
      await page.getByRole('button', { name: 'Close post composer' }).click();
      await composer.waitFor({ state: 'detached' });
    }
    const refresh = page.getByRole('button', { name: 'Refresh feed' });
    await refresh.click();
    await poll(() => refresh.isDisabled()).toBe(false);
    expect(await page.locator('.pirn-card__body', { hasText: text }).count()).toBe(published ? 1 : 0);
  }, 120_000);

  it('deletes a post whose delete answer is cut after the node removed it: the post is gone on both sides, and nothing else is', async () => {
    const text = 'post while the node stores the post, then cuts its answer';
    const [stored] = await storedPosts(text);
    expect(stored).toBeDefined();
    const others = (await storedPosts('post while the node stores the post, then answers past the deadline')).length;
    const card = page.locator('.pirn-card', { has: page.locator('.pirn-card__body', { hasText: text }) });
    await alpha.addFault({ method: 'DELETE', path: `${POSTS}/${stored.id}`, cutBodyAfter: 2 });
    await card.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete post' }).click();
    await page.locator('.confirm-delete').click();
    await card.waitFor({ state: 'detached' });
    await alpha.clearFaults();
    expect(await storedPosts(text)).toEqual([]);
    expect(await storedPosts('post while the node stores the post, then answers past the deadline')).toHaveLength(others);
    expect(await page.getByRole('alert').filter({ hasText: /not found|could not be reached/ }).count()).toBe(0);
    const refresh = page.getByRole('button', { name: 'Refresh feed' });
    await refresh.click();
    await poll(() => refresh.isDisabled()).toBe(false);
    expect(await card.count()).toBe(0);
  }, 120_000);

  // The like's answer is lost after the service stored it (twice, in case the browser sends the
  // PUT again by itself), or the service refuses it: the screen and the service end as the user
  // meant, the like counted once.
  it.each<[string, FaultRule, boolean]>([
    ['loses the like answer after storing it', { method: 'PUT', path: LIKES, loseAnswer: true, times: 2 }, true],
    ['refuses the like with 500', { method: 'PUT', path: LIKES, status: 500, times: 2 }, false],
  ])('likes a post while the account service %s', async (_, rule, kept) => {
    const text = 'post while the node stores the post, then answers past the deadline';
    const [stored] = await storedPosts(text);
    expect(stored).toBeDefined();
    const card = page.locator('.pirn-card', { has: page.locator('.pirn-card__body', { hasText: text }) });
    const like = card.locator('.pirn-action--like');
    const onService = () =>
      page.evaluate(
        async (target) => {
          const answer = await fetch('/api/pirn/likes/query', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ posts: [target] }) });
          const { likes } = (await answer.json()) as { likes: Array<{ liked: boolean; likeCount: number }> };
          return likes.map((l) => ({ liked: l.liked, likeCount: l.likeCount }));
        },
        { nodeId: annAlpha.id, postId: stored.id, space: 'private' },
      );
    const settled = async (label: string) => {
      await poll(async () => `${await like.getAttribute('aria-label')} ${await like.getAttribute('aria-busy')}`).toBe(`${label} false`);
    };
    const failure = page.getByRole('alert').filter({ hasText: LIKES_FAILED });
    expect(await onService()).toEqual([{ liked: false, likeCount: 0 }]);
    await account.addFault(rule);
    await like.click();
    if (kept) {
      // Read back from the service: liked once, and no failure shown.
      await settled('Unlike post, 1 like');
      expect(await failure.count()).toBe(0);
      await account.clearFaults();
    } else {
      // Refused before acting: the like is undone on screen with the reason, and absent on the service.
      await failure.waitFor();
      await settled('Like post, 0 likes');
      expect(await onService()).toEqual([{ liked: false, likeCount: 0 }]);
      await account.clearFaults();
      // Liking again once the service is back counts it once.
      await like.click();
      await settled('Unlike post, 1 like');
      await poll(() => failure.count()).toBe(0);
    }
    expect(await onService()).toEqual([{ liked: true, likeCount: 1 }]);
    // A manual refresh reads the same state back.
    const refresh = page.getByRole('button', { name: 'Refresh feed' });
    await refresh.click();
    await poll(() => refresh.isDisabled()).toBe(false);
    await settled('Unlike post, 1 like');
    // The next row starts from no like.
    await like.click();
    await settled('Like post, 0 likes');
    expect(await onService()).toEqual([{ liked: false, likeCount: 0 }]);
  }, 120_000);
});
