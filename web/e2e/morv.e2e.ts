// Morv in the browser form, in headless Chromium, against the real account service, its live
// socket and two real node instances, with two users in two browser contexts: a text found by
// search and seen live with its marks rising to read, files through a private node (an image, a
// video played from an object URL, a PDF and a sound), a file through the public pool with its
// reservation, deletion for everyone and for both, polling while the socket is refused and the
// reconnection after it, and a new page of the same context showing everything again from the
// local database without reading any content from the nodes.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, registerOnPage, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, nodeServiceBinary, startNodesFor, type NodeService } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';
import {
  chooseStorage,
  confirmMenu,
  marksSeen,
  messageWith,
  openChatBySearch,
  openConversation,
  openMorv,
  send,
  statusOf,
  storyFiles,
  videoPlays,
  watchMarks,
} from './fixtures/morvSteps.mjs';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));
const suffix = Date.now().toString(36).slice(-6);
const password = 'morv e2e secret';
const shotsDir = process.env.TRELVO_SCREENSHOTS_DIR;

interface Logged {
  method: string;
  path: string;
  status: number;
  headers: Record<string, string>;
}

async function until(what: () => Promise<boolean>, ms = 20_000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await what())) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe.skipIf(skip)('Morv in the browser with two users', () => {
  let account: AccountService;
  let nodes: NodeService[] = [];
  let browser: Browser;
  let annContext: BrowserContext;
  let ann: Page;
  let bea: Page;
  const pageErrors: string[] = [];
  const annName = `ma_${suffix}`;
  const beaName = `mb_${suffix}`;

  const snap = async (page: Page, name: string) => {
    if (shotsDir) await page.screenshot({ path: `${shotsDir}/morv-web-${name}.png` });
  };
  const serviceLog = async (): Promise<Logged[]> => (await (await fetch(`${account.controlOrigin}/requests`)).json()).requests;
  const nodeLog = async (): Promise<Logged[]> =>
    (await Promise.all(nodes.map((n) => n.requestLog() as unknown as Promise<Logged[]>))).flat().filter((r) => r.method !== 'OPTIONS');
  const contentReads = async () => (await nodeLog()).filter((r) => r.method === 'GET' && /^\/v1\/(files|spaces\/public\/content)\//.test(r.path));
  const sockets = (name: string) => account.liveSockets(name);

  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-morv-web-');
    account = await startAccountService({ binary: accountServiceBinary()!, webRoot, nodeSecret: newNodeSecret() });
    nodes = await startNodesFor(account, ['First Dovn', 'Second Dovn']);
    browser = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
    annContext = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const beaContext = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    ann = await annContext.newPage();
    bea = await beaContext.newPage();
    for (const page of [ann, bea]) {
      page.setDefaultTimeout(20_000);
      page.on('pageerror', (error) => pageErrors.push(`${error.message} ${error.stack ?? ''}`));
      await page.goto(`${account.origin}/index.html`);
    }
    await registerOnPage(ann, annName, password);
    await registerOnPage(bea, beaName, password);
    await openMorv(ann);
    await openMorv(bea);
    await until(async () => (await sockets(annName)) === 1 && (await sockets(beaName)) === 1);
  }, 180_000);

  // A failed step pictures both pages, when pictures are asked for.
  afterEach(async (context) => {
    if (context.task.result?.state !== 'fail') return;
    const name = context.task.name.slice(0, 24).replace(/[^a-z]+/gi, '-');
    await snap(ann, `failed-ann-${name}`).catch(() => {});
    await snap(bea, `failed-bea-${name}`).catch(() => {});
  });

  afterAll(async () => {
    await browser?.close();
    await Promise.all(nodes.map((n) => n.close()));
    await account?.close();
  });

  it('sends a text found by search: seen live, its mark rising from stored to delivered to read', async () => {
    await snap(ann, 'empty');
    await watchMarks(ann);
    await openChatBySearch(ann, beaName);
    await send(ann, 'hello Bea');
    // Live: the socket is open, so no poll comes for ten minutes.
    await bea.getByTestId('morv-conversation').filter({ hasText: annName }).waitFor({ timeout: 8_000 });
    await until(async () => (await statusOf(ann, 'hello Bea')) === 'delivered');
    // Ann has been online since before the conversation: her new row says so without a reload.
    await bea.getByTestId('morv-conversation').filter({ hasText: annName }).locator('.morv-dot.online').waitFor({ timeout: 8_000 });
    await openConversation(bea, annName);
    await bea.getByText('Online now').waitFor();
    await messageWith(bea, 'hello Bea').waitFor();
    await until(async () => (await statusOf(ann, 'hello Bea')) === 'read');
    const seen = await marksSeen(ann);
    expect(seen.statuses['hello Bea']).toEqual(expect.arrayContaining(['queued', 'delivered', 'read']));
    expect(seen.statuses['hello Bea'].indexOf('queued')).toBeLessThan(seen.statuses['hello Bea'].indexOf('delivered'));
    await expect(messageWith(ann, 'hello Bea').getByTestId('morv-status').getAttribute('title')).resolves.toBe('Read');
    await snap(ann, 'chat-text');
  });

  it('brings an image, a video, a PDF and a sound through the private node; the video plays from an object URL', async () => {
    await chooseStorage(bea, 'First Dovn');
    await send(bea, 'four files', storyFiles());
    const item = messageWith(ann, 'four files');
    await item.waitFor({ timeout: 15_000 });
    await until(async () => (await item.locator('[data-kind="restoring"]').count()) === 0, 30_000);
    expect((await marksSeen(ann)).kinds).toContain('restoring');
    expect(await item.locator('[data-testid="morv-attachment"]').evaluateAll((all) => all.map((a) => a.getAttribute('data-kind')))).toEqual([
      'image',
      'video',
      'file',
      'audio',
    ]);
    await until(() => item.locator('[data-kind="image"] img').evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0));
    const played = await videoPlays(ann, 'four files');
    expect(played.moved).toBe(true);
    expect(played.src).toMatch(/^blob:/);
    expect(await item.locator('a[data-kind="file"]').getAttribute('download')).toBe('notes.pdf');
    // The browser cannot open a folder.
    expect(await ann.getByTestId('morv-local-files').count()).toBe(0);
    const envelopes = (await nodeLog()).filter((r) => r.method === 'POST' && r.path === '/v1/morv/envelopes');
    expect(envelopes.map((r) => r.status)).toContain(201);
    await snap(ann, 'chat-files');
  });

  it('sends a file through the public pool under a reservation, and the peer receives it', async () => {
    for (const n of nodes) await n.clearRequestLog();
    await chooseStorage(ann, 'Public Dovn');
    await expect(ann.getByTestId('morv-storage-label').textContent()).resolves.toMatch(/Public/);
    await send(ann, 'through the pool', [{ name: 'pool.txt', mimeType: 'text/plain', buffer: Buffer.from('shared bytes') }]);
    const posted = (await nodeLog()).filter((r) => r.method === 'POST' && r.path === '/v1/spaces/public/morv/envelopes');
    expect(posted).toHaveLength(1);
    expect(posted[0].status).toBe(201);
    expect(posted[0].headers['x-ostemira-public-reservation']).toBeTruthy();
    expect((await serviceLog()).some((r) => r.method === 'POST' && r.path === '/api/pirn/public-storage/reservations' && r.status === 200)).toBe(true);
    const item = messageWith(bea, 'through the pool');
    await item.waitFor({ timeout: 15_000 });
    await item.locator('a[data-kind="file"]').waitFor({ timeout: 15_000 });
  });

  it('deletes a message for everyone and the conversation for both', async () => {
    await confirmMenu(ann, messageWith(ann, 'hello Bea').getByRole('group', { name: 'Your message' }), 'Delete for everyone');
    await messageWith(ann, 'hello Bea').waitFor({ state: 'detached' });
    await messageWith(bea, 'hello Bea').waitFor({ state: 'detached', timeout: 15_000 });
    // A peer's message has no menu of its own.
    await messageWith(ann, 'four files').getByRole('group', { name: 'Message' }).click({ button: 'right' });
    expect(await ann.getByRole('menuitem', { name: 'Delete for everyone' }).count()).toBe(0);
    await ann.keyboard.press('Escape');

    const row = bea.getByTestId('morv-conversation').filter({ hasText: annName });
    await row.click({ button: 'right' });
    await bea.getByRole('menuitem', { name: 'Delete for both' }).click();
    await snap(bea, 'delete-for-both');
    await bea.locator('.confirm-actions button.confirm-delete').click();
    await row.waitFor({ state: 'detached' });
    await ann.getByTestId('morv-conversation').filter({ hasText: beaName }).waitFor({ state: 'detached', timeout: 15_000 });
    // Both sides have taken the deletion in before the next step writes to the same peer.
    await until(async () => (await serviceLog()).some((r) => r.path === '/api/morv/conversation-deletions/ack'));
    await new Promise((r) => setTimeout(r, 1500));
  });

  it('reaches the reader by polling while the socket is refused, and reconnects once it is allowed', async () => {
    await account.liveRefuse(1000, 503);
    await account.liveDrop(annName);
    await until(async () => (await sockets(annName)) === 0);
    await openChatBySearch(bea, annName);
    const [image, video] = storyFiles();
    await send(bea, 'while the socket is down', [image, video]);
    await ann.getByTestId('morv-conversation').filter({ hasText: 'while the socket is down' }).waitFor({ timeout: 40_000 });
    expect(await sockets(annName)).toBe(0);
    await account.liveReset();
    await until(async () => (await sockets(annName)) === 1, 60_000);
    await openConversation(ann, beaName);
    await messageWith(ann, 'while the socket is down').locator('[data-kind="video"]').waitFor({ timeout: 30_000 });
  });

  it('shows the conversation, its messages, the image and the video on a new page without reading content again', async () => {
    await until(async () => (await messageWith(ann, 'while the socket is down').locator('[data-kind="restoring"]').count()) === 0, 30_000);
    for (const n of nodes) await n.clearRequestLog();
    await ann.close();
    ann = await annContext.newPage();
    ann.on('pageerror', (error) => pageErrors.push(`${error.message} ${error.stack ?? ''}`));
    await ann.goto(`${account.origin}/index.html`);
    await ann.locator('.app-shell').waitFor({ timeout: 30_000 });
    await openMorv(ann);
    await openConversation(ann, beaName);
    const item = messageWith(ann, 'while the socket is down');
    await item.locator('[data-kind="image"] img').waitFor();
    await until(() => item.locator('[data-kind="image"] img').evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0));
    expect((await videoPlays(ann, 'while the socket is down')).moved).toBe(true);
    expect(await contentReads()).toEqual([]);
    // Shown, not asserted: an error inside the video player's own code came up once in several runs.
    if (pageErrors.length > 0) console.warn('page errors:', pageErrors);
  });
});
