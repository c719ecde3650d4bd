// The Pirn section inside the real app, in the browser form, in headless Chromium, against the
// real account service and two real node instances. Ann works in the page; Ben acts from the test
// through the same HTTP paths the app uses: the account service's pool and likes, and the nodes'
// post routes with tickets for his own nodes.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, registerOnPage, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, nodeServiceBinary, registerDesktopAccount, registerNodeInstance, startNodeService, type NodeService, hostedNodeOf, type HostedNode } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';
import { burstWav } from './fixtures/burstWav.mjs';
import { veilContrast } from './contrast';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));
const suffix = Date.now().toString(36).slice(-6);
const ANN = `ann_${suffix}`;
const BEN = `ben_${suffix}`;
const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const shotsDir = process.env.TRELVO_SCREENSHOTS_DIR;
// The page waits on the services of a busy machine: polls get time.
const poll = <T,>(read: () => T | Promise<T>) => expect.poll(read, { timeout: 20_000, interval: 100 });

type Hosted = HostedNode;

interface CachedPost {
  id: string;
  nodeId: string;
  space: 'private' | 'public';
  body: string;
  author: string;
}

describe.skipIf(skip)('Pirn in the browser against the local service and two nodes', () => {
  let account: AccountService;
  let alpha: NodeService;
  let beta: NodeService;
  let browser: Browser;
  let page: Page;
  let benToken = '';
  const pageErrors: string[] = [];
  let annAlpha: Hosted;
  let benBeta: Hosted;

  const snap = async (name: string) => {
    if (shotsDir) await page.screenshot({ path: `${shotsDir}/pirn-web-${name}.png` });
  };
  const serviceLog = async (): Promise<string[]> => {
    const answer = await fetch(`${account.controlOrigin}/requests`);
    const { requests } = (await answer.json()) as { requests: Array<{ method: string; path: string }> };
    return requests.map((r) => `${r.method} ${r.path}`);
  };
  const control = async (method: string, path: string, body: unknown) => {
    const answer = await fetch(`${account.controlOrigin}${path}`, { method, headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    if (!answer.ok) throw new Error(`${method} ${path}: ${answer.status}`);
  };
  const asBen = async (method: string, path: string, body?: unknown) => {
    const answer = await fetch(`${account.origin}${path}`, {
      method,
      headers: { authorization: `Bearer ${benToken}`, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const value = await answer.json().catch(() => null);
    if (!answer.ok) throw new Error(`${method} ${path} as Ben: ${answer.status} ${JSON.stringify(value)}`);
    return value as Record<string, unknown>;
  };
  /** A public post by Ben on his node of `node`, under a reservation of the pool, committed. */
  const benPosts = async (node: NodeService, hosted: Hosted, body: string): Promise<CachedPost> => {
    const text = JSON.stringify({ attachments: [], body });
    const { reservationId } = (await asBen('POST', '/api/pirn/public-storage/reservations', { bytes: text.length + 512, nodeId: hosted.id })) as { reservationId: string };
    // The service tells the node of the reservation on its own schedule.
    for (let tries = 0; tries < 100; tries += 1) {
      const answer = await fetch(`${node.origin('lan')}/v1/spaces/public/pirn/posts`, {
        method: 'POST',
        headers: { authorization: `Bearer ${node.ticket(hosted.id, hosted.ownerId)}`, 'content-type': 'application/json', 'x-ostemira-public-reservation': reservationId },
        body: text,
      });
      if (answer.status === 201) {
        const { post } = (await answer.json()) as { post: CachedPost };
        await asBen('PATCH', `/api/pirn/public-storage/reservations/${reservationId}`, { postId: post.id });
        return { ...post, nodeId: hosted.id, space: 'public' };
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('the node never took the reserved post');
  };
  const cachedPosts = () =>
    page.evaluate(() => {
      const key = Object.keys(localStorage).find((k) => k.startsWith('trelvo.pirn-feed.v1.'));
      return key ? ((JSON.parse(localStorage.getItem(key)!) as { posts: CachedPost[] }).posts ?? []) : [];
    });
  const card = (text: string) => page.locator('.pirn-card', { has: page.locator('.pirn-card__body', { hasText: text }) });
  const refresh = async () => {
    await page.getByRole('button', { name: 'Refresh feed' }).click();
    await poll(() => page.getByRole('button', { name: 'Refresh feed' }).isDisabled()).toBe(false);
  };
  const goTo = async (section: 'pirn' | 'dovn') => {
    await page.locator(`label[for="trelvo-section-${section}"]`).click();
    await page.waitForFunction((title) => document.title === title, section === 'pirn' ? 'Pirn · Trelvo' : 'Dovn · Trelvo');
  };
  const pngOf = async (width: number, height: number) =>
    Buffer.from(
      (await page.evaluate(
        ([w, h]) => {
          const canvas = document.createElement('canvas');
          canvas.width = w;
          canvas.height = h;
          const g = canvas.getContext('2d')!;
          const gradient = g.createLinearGradient(0, 0, w, h);
          gradient.addColorStop(0, '#2d9c78');
          gradient.addColorStop(1, '#3c71b8');
          g.fillStyle = gradient;
          g.fillRect(0, 0, w, h);
          return canvas.toDataURL('image/png').split(',')[1];
        },
        [width, height],
      )) as string,
      'base64',
    );
  const chooseTarget = async (name: RegExp) => {
    await page.getByRole('button', { name: /^Choose storage Dovn, currently/ }).click();
    const picker = page.getByRole('dialog', { name: 'Post storage' });
    await picker.getByRole('radio', { name }).first().click();
    await snap('picker');
    await picker.getByRole('button', { name: 'Save' }).click();
    await picker.waitFor({ state: 'detached' });
  };
  const poolText = () => page.getByRole('button', { name: /^Choose storage Dovn, currently/ }).locator('span').textContent();

  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-pirn-web-');
    account = await startAccountService({ binary: accountServiceBinary()!, webRoot, nodeSecret: newNodeSecret() });
    alpha = await startNodeService({ binary: nodeServiceBinary()!, name: 'Alpha Dovn', secret: account.nodeSecret!, listeners: ['lan'] });
    beta = await startNodeService({ binary: nodeServiceBinary()!, name: 'Beta Dovn', secret: account.nodeSecret!, listeners: ['lan'] });
    await registerNodeInstance(account, alpha);
    await registerNodeInstance(account, beta);
    benToken = await registerDesktopAccount(account, BEN);
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1440, height: 980 } });
    page = await context.newPage();
    page.setDefaultTimeout(20_000);
    page.on('pageerror', (error) => pageErrors.push(`${error.message} ${error.stack ?? ''}`));
    await page.goto(`${account.origin}/index.html`);
    await registerOnPage(page, ANN, 'pirn e2e secret');
    annAlpha = await hostedNodeOf(alpha, ANN);
    benBeta = await hostedNodeOf(beta, BEN);
    await page.getByRole('heading', { name: 'Global timeline' }).waitFor();
  }, 240_000);

  afterAll(async () => {
    await browser?.close();
    await Promise.all([alpha?.close(), beta?.close()]);
    await account?.close();
  });

  it('publishes a private post with text and an image to Ann\'s own node, with upload progress', async () => {
    const image = await pngOf(800, 450);
    await page.getByRole('button', { name: 'Create a post' }).click();
    await page.getByRole('dialog', { name: 'Create a post' }).waitFor();
    await chooseTarget(/Alpha Dovn, Private Dovn|, Private Dovn$/);
    await page.getByRole('textbox', { name: 'Post text' }).fill('A morning on my own Dovn');
    await page.locator('input[type=file][accept="image/*,video/*"]').setInputFiles({ name: 'morning.png', mimeType: 'image/png', buffer: image });
    await page.getByRole('img', { name: 'morning.png' }).waitFor();
    // The node holds the upload's first answer long enough for the progress to be seen.
    await alpha.addFault({ method: 'PATCH', pathPrefix: '/files/', stallBeforeStatusMs: 1_500 });
    await page.getByRole('button', { name: 'Post', exact: true }).click();
    await page.getByRole('progressbar', { name: 'Media upload progress' }).waitFor();
    await snap('composer-progress');
    await page.getByRole('dialog', { name: 'Create a post' }).waitFor({ state: 'detached' });
    const posted = card('A morning on my own Dovn');
    await posted.waitFor();
    expect(await posted.locator('.pirn-space-mark').textContent()).toBe('Private Dovn');
    const picture = posted.getByRole('button', { name: 'Open morning.png' }).locator('img');
    await poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(800);
    expect(await picture.getAttribute('alt')).toBe('morning.png');
  });

  it('publishes a public post with a video and an audio file while the reservation is short and the node stalls', async () => {
    await control('PUT', '/pool', { reservationLifetimeSeconds: 2 });
    for (const node of [alpha, beta]) await node.addFault({ method: 'PATCH', pathPrefix: '/v1/spaces/public/files/', stallBeforeStatusMs: 2_500, times: 2 });
    await page.getByRole('button', { name: 'Create a post' }).click();
    await chooseTarget(/^Public Dovn, shared 1 GB reserve$/);
    const poolBefore = await poolText();
    await page.getByRole('textbox', { name: 'Post text' }).fill('Sound and picture for everyone');
    const tide = readFileSync(new URL('../../tests/desktop/fixtures/tide.webm', import.meta.url));
    await page.locator('input[type=file][accept="image/*,video/*"]').setInputFiles({ name: 'tide.webm', mimeType: 'video/webm', buffer: tide });
    await page.locator('input[type=file][accept="audio/*"]').setInputFiles({ name: 'tone.wav', mimeType: 'audio/wav', buffer: burstWav(440) });
    await page.getByText('1/4 media · 1/5 audio').first().waitFor();
    await page.getByRole('button', { name: 'Post', exact: true }).click();
    await page.getByRole('dialog', { name: 'Create a post' }).waitFor({ state: 'detached', timeout: 60_000 });
    const posted = card('Sound and picture for everyone');
    await posted.waitFor();
    expect(await posted.locator('.pirn-space-mark').textContent()).toBe('Public Dovn');
    await posted.getByRole('region', { name: 'Audio tone.wav' }).waitFor();
    // The video is the player's, with its length known, not the retry of a failed tile.
    await poll(() => posted.locator('.pirn-tile video').evaluate((v: HTMLVideoElement) => Math.round(v.duration))).toBe(3);
    expect(await posted.locator('.pirn-tile__retry').count()).toBe(0);
    const renewals = (await serviceLog()).filter((line) => /^PATCH \/api\/pirn\/public-storage\/reservations\//.test(line));
    // At least one renewal, then the commit.
    expect(renewals.length).toBeGreaterThanOrEqual(2);
    await control('PUT', '/pool', { reservationLifetimeSeconds: 600 });
    await page.getByRole('button', { name: 'Create a post' }).click();
    await poll(poolText).not.toBe(poolBefore);
    await page.getByRole('button', { name: 'Close post composer' }).click();
    await snap('timeline');
  });

  it('shows Ben\'s like of Ann\'s post after a refresh and keeps Ann\'s like of Ben\'s post across a reload', async () => {
    const annPublic = (await cachedPosts()).find((p) => p.body === 'Sound and picture for everyone')!;
    await asBen('PUT', '/api/pirn/likes', { liked: true, nodeId: annPublic.nodeId, postId: annPublic.id, space: 'public' });
    const bens = await benPosts(beta, benBeta, `Hello from Ben ${HOSTILE}`);
    await refresh();
    await card('Sound and picture for everyone').getByRole('button', { name: 'Like post, 1 like' }).waitFor();
    const benCard = card('Hello from Ben');
    await benCard.waitFor();
    // The node's text stays text.
    expect(await benCard.locator('.pirn-card__body').textContent()).toBe(`Hello from Ben ${HOSTILE}`);
    expect(await page.evaluate(() => (window as { __pwned?: unknown }).__pwned)).toBeUndefined();
    await benCard.getByRole('button', { name: 'Like post, 0 likes' }).click();
    await benCard.getByRole('button', { name: 'Unlike post, 1 like' }).waitFor();
    await page.reload();
    await card('Hello from Ben').getByRole('button', { name: 'Unlike post, 1 like' }).waitFor();
    expect(bens.id).toBeTruthy();
  });

  it('reads node states and no page when Ann comes back with nothing changed, and Ben\'s new post after it changed', async () => {
    await card('Hello from Ben').waitFor();
    await page.waitForTimeout(500);
    await Promise.all([alpha.clearRequestLog(), beta.clearRequestLog()]);
    await goTo('dovn');
    await goTo('pirn');
    const reads = async () => [...(await alpha.requestLog()), ...(await beta.requestLog())].filter((r: { method: string }) => r.method === 'GET').map((r: { path: string }) => r.path);
    await poll(async () => (await reads()).some((p) => p.endsWith('/pirn/state'))).toBe(true);
    expect((await reads()).filter((p) => p.endsWith('/pirn/posts'))).toEqual([]);

    await benPosts(beta, benBeta, 'Ben again, on the other node');
    await goTo('dovn');
    await goTo('pirn');
    await card('Ben again, on the other node').waitFor();

    await Promise.all([alpha.clearRequestLog(), beta.clearRequestLog()]);
    await refresh();
    const pageReads = async (node: NodeService) => (await node.requestLog()).filter((r: { method: string; path: string }) => r.method === 'GET' && r.path.endsWith('/pirn/posts')).length;
    await poll(() => pageReads(alpha)).toBeGreaterThan(0);
    await poll(() => pageReads(beta)).toBeGreaterThan(0);
  });

  it('opens Ben\'s author page from his chip with only his posts, and a post opened there goes back to the profile', async () => {
    const long = Array.from({ length: 12 }, (_, i) => `Line ${i + 1} of a long story`).join('\n');
    await benPosts(beta, benBeta, long);
    await refresh();
    await card('Line 1 of a long story').waitFor();
    // A liked heart is one colour, the danger colour, under the pointer or not, in the feed and on
    // the author page.
    const danger = await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--sui-danger)';
      document.querySelector('.pirn-page')!.append(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return colour;
    });
    const heartColours = async (scope: ReturnType<typeof page.locator>) => {
      const heart = scope.getByRole('button', { name: /^Unlike post/ }).first();
      const colours: string[] = [];
      for (const hovered of [true, false]) {
        if (hovered) await heart.hover();
        else await page.mouse.move(1, 1);
        colours.push(await heart.evaluate((el) => getComputedStyle(el).color));
      }
      return colours;
    };
    const feedHearts = await heartColours(card('Hello from Ben'));

    await card('Ben again, on the other node').getByRole('button', { name: new RegExp(`public profile$`) }).first().click();
    const author = page.locator('.pirn-author');
    await author.getByRole('heading', { name: `Posts by @${BEN}` }).waitFor();
    await author.locator('.pirn-card', { hasText: 'Hello from Ben' }).getByRole('button', { name: /^Unlike post/ }).waitFor();
    expect({ feed: feedHearts, author: await heartColours(author.locator('.pirn-card', { hasText: 'Hello from Ben' })) }).toEqual({ feed: [danger, danger], author: [danger, danger] });
    await poll(() => author.locator('.pirn-card__body').allTextContents()).toEqual([long, 'Ben again, on the other node', `Hello from Ben ${HOSTILE}`]);
    expect(await author.locator('.pirn-author__count').textContent()).toBe('3 posts');
    // The banner's words sit in its lightest corner: they read there in both themes.
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
      // The gradient's last colour, where the words stand.
      const ratio = await veilContrast(author.locator('.pirn-author__banner-text'), null);
      expect(ratio, theme).toBeGreaterThanOrEqual(4.5);
    }
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    expect(await author.locator('.pirn-card__handle').allTextContents()).toEqual([`@${BEN}`, `@${BEN}`, `@${BEN}`]);
    await snap('author');
    await author.getByRole('button', { name: 'Show full post' }).click();
    await author.getByRole('button', { name: 'Back to profile' }).waitFor();
    expect(await author.locator('.pirn-post-view .pirn-card__body').textContent()).toBe(long);
    await snap('post-view');
    await author.getByRole('button', { name: 'Back to profile' }).click();
    await author.getByRole('heading', { name: `Posts by @${BEN}` }).waitFor();
    await author.getByRole('button', { name: '← Back to timeline' }).click();
    await author.waitFor({ state: 'detached' });
  });

  it('deletes Ann\'s public post through its menu, and the node refuses her deleting Ben\'s', async () => {
    await page.getByRole('button', { name: 'Create a post' }).click();
    const before = await poolText();
    await page.getByRole('button', { name: 'Close post composer' }).click();
    await card('Sound and picture for everyone').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete post' }).click();
    await page.getByText('Delete this post?').waitFor();
    await page.locator('.confirm-delete').click();
    await card('Sound and picture for everyone').waitFor({ state: 'detached' });
    await refresh();
    expect(await card('Sound and picture for everyone').count()).toBe(0);
    await page.getByRole('button', { name: 'Create a post' }).click();
    await poll(poolText).not.toBe(before);
    await page.getByRole('button', { name: 'Close post composer' }).click();

    await card('Ben again, on the other node').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete post' }).click();
    await page.locator('.confirm-delete').click();
    await page.locator('.pirn-timeline > .pirn-alert').waitFor();
    expect(await card('Ben again, on the other node').count()).toBe(1);
  });

  it('shows the cached timeline at once with the storage error when both nodes are down', async () => {
    const cached = (await cachedPosts()).map((p) => p.body);
    expect(cached).toContain('A morning on my own Dovn');
    await alpha.stop();
    await beta.stop();
    try {
      await page.reload();
      await poll(() => page.locator('.pirn-card__body').allTextContents()).toEqual(cached);
      await page.locator('.pirn-timeline > .pirn-alert').waitFor({ timeout: 30_000 });
      await snap('offline');
      // No ticket or stream address is on screen.
      const text = await page.locator('.pirn-page').innerText();
      expect(text).not.toMatch(/access_token|Bearer|https?:\/\/127\./);
    } finally {
      await alpha.start();
      await beta.start();
    }
    // The video player's own sliders throw inside its library while players come and go with the
    // rows; nothing of the page's code may.
    expect(pageErrors.filter((error) => !error.includes('/vidstack-'))).toEqual([]);
  });

  it('shows the timeline, the composer, the picker and an author page in the dark theme', async () => {
    await page.evaluate(() => localStorage.setItem('trelvo.appearance.v1', JSON.stringify({ scale: 1, textScale: 1, theme: 'dark' })));
    await page.reload();
    await page.locator('.pirn-card').first().waitFor();
    await poll(() => page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark');
    await refresh();
    await snap('timeline-dark');
    await page.getByRole('button', { name: 'Create a post' }).click();
    await page.getByRole('textbox', { name: 'Post text' }).fill('Drafting in the dark 🌿');
    await snap('composer-dark');
    await page.getByRole('button', { name: /^Choose storage Dovn, currently/ }).click();
    await snap('picker-dark');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Close post composer' }).click();
    await card('Ben again, on the other node').getByRole('button', { name: /public profile$/ }).first().click();
    await page.getByRole('heading', { name: `Posts by @${BEN}` }).waitFor();
    await snap('author-dark');
  });
});
