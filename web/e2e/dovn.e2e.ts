// The Dovn section inside the real app, in the browser form, in headless Chromium, against the
// real account service and two real node instances (lan and relay listeners): the list with usage
// read from the nodes, rename, policy and split, the quick test, a partial upload in the storage
// browser, a move of all content through the dialog while the destination's first route fails,
// deletions, the public pool from the settings, clearing, removal, and a second user.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, registerOnPage, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, nodeServiceBinary, registerNodeInstance, startNodeService, type NodeService } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));
const suffix = Date.now().toString(36).slice(-6);
const password = 'dovn e2e secret';
const HOSTILE = '<img src=x onerror="window.__hostile=1">';

const shotsDir = process.env.TRELVO_SCREENSHOTS_DIR;

describe.skipIf(skip)('Dovn in the browser against the local service and two nodes', () => {
  let account: AccountService;
  let alpha: NodeService;
  let beta: NodeService;
  let browser: Browser;
  let page: Page;
  const pageErrors: string[] = [];
  // This user's node on each instance.
  let alphaId = '';
  let betaId = '';

  const snap = async (name: string) => {
    if (shotsDir) await page.screenshot({ path: `${shotsDir}/dovn-web-${name}.png` });
  };
  const serviceLog = async (): Promise<string[]> => {
    const answer = await fetch(`${account.controlOrigin}/requests`);
    const { requests } = (await answer.json()) as { requests: Array<{ method: string; path: string }> };
    return requests.map((r) => `${r.method} ${r.path}`);
  };
  const hostedId = async (node: NodeService, owner: string) => {
    // The service announces a new account's nodes to the instances on its own schedule.
    for (let tries = 0; tries < 100; tries += 1) {
      const hosting = (await node.control('GET', '/hosting')) as { nodes: Array<{ id: string; ownerName: string }> };
      const hosted = hosting.nodes.find((n) => n.ownerName === owner);
      if (hosted) return hosted.id;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`no node of ${owner} on ${node.name}`);
  };
  const seed = (node: NodeService, nodeId: string, item: Record<string, unknown>) => node.control('POST', '/items', { nodeId, ...item });
  const nodeButton = (name: string | RegExp) => page.getByRole('navigation', { name: 'Your nodes' }).getByRole('button', { name });
  const openDovn = async () => {
    await page.locator('label[for="trelvo-section-dovn"]').click();
    await page.waitForFunction(() => document.title === 'Dovn · Trelvo');
  };

  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-dovn-web-');
    account = await startAccountService({ binary: accountServiceBinary()!, webRoot, nodeSecret: newNodeSecret() });
    alpha = await startNodeService({ binary: nodeServiceBinary()!, name: 'Alpha Dovn', secret: account.nodeSecret!, listeners: ['lan', 'relay'] });
    beta = await startNodeService({ binary: nodeServiceBinary()!, name: 'Beta Dovn', secret: account.nodeSecret!, listeners: ['lan', 'relay'] });
    await registerNodeInstance(account, alpha);
    await registerNodeInstance(account, beta);
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1440, height: 980 } });
    page = await context.newPage();
    page.setDefaultTimeout(15_000);
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.goto(`${account.origin}/index.html`);
    await registerOnPage(page, `dovn_${suffix}`, password);
    alphaId = await hostedId(alpha, `dovn_${suffix}`);
    betaId = await hostedId(beta, `dovn_${suffix}`);
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await Promise.all([alpha?.close(), beta?.close()]);
    await account?.close();
  });

  it('lists both nodes with usage read from the nodes through tickets the service issued', async () => {
    // The Pirn feed, open since sign-in, reached the nodes first through the same gateway, whose
    // access cache the node page then shares: the service's log is read from the start.
    await alpha.clearRequestLog();
    await openDovn();
    await nodeButton(/Alpha Dovn/).waitFor();
    await nodeButton(/Beta Dovn/).waitFor();
    await expect.poll(async () => (await alpha.requestLog()).some((r: { method: string; path: string }) => r.method === 'GET' && r.path === '/v1/status')).toBe(true);
    const log = await serviceLog();
    expect(log).toContain(`POST /api/nodes/${alphaId}/access`);
    expect(log).toContain(`POST /api/nodes/${betaId}/access`);
    expect(await page.getByLabel('Node fleet summary').textContent()).toMatch(/Nodes\s*2\s*2 online now/);
    await snap('page');
  });

  it('renames a node to hostile markup, switches a policy and applies a split, each reaching the service', async () => {
    await nodeButton(/Alpha Dovn/).click();
    await page.getByRole('button', { name: 'Rename Alpha Dovn' }).click();
    await page.getByRole('textbox', { name: 'Dovn name' }).fill(`  Alpha ${HOSTILE}  `);
    await page.getByRole('button', { name: 'Save Dovn name' }).click();
    const detail = page.getByRole('region', { name: `Alpha ${HOSTILE} controls` });
    await detail.waitFor();
    expect(await detail.locator('h2').textContent()).toBe(`Alpha ${HOSTILE}`);
    expect(await nodeButton(/Alpha </).locator('strong').textContent()).toBe(`Alpha ${HOSTILE}`);

    await detail.getByRole('switch', { name: 'Wi-Fi only' }).click();
    await expect.poll(() => detail.getByRole('switch', { name: 'Wi-Fi only' }).getAttribute('aria-checked')).toBe('true');

    await detail.getByRole('button', { name: 'Private', exact: true }).click();
    expect(await detail.locator('.dovn-hint').textContent()).toBe('Both spaces use separate directories, quotas and write permissions.');
    await snap('split');
    await detail.getByRole('button', { name: 'Apply split' }).click();
    await expect.poll(() => detail.getByRole('button', { name: 'Apply split' }).isDisabled()).toBe(true);
    expect(await detail.locator('.dovn-slider-labels strong').textContent()).toBe('Private');
    const log = await serviceLog();
    expect(log).toContain(`PATCH /api/nodes/${alphaId}/name`);
    expect(log).toContain(`PATCH /api/nodes/${alphaId}`);
    expect(log).toContain(`PATCH /api/nodes/${alphaId}/spaces`);
    // Give the node its public space back for the steps below.
    await detail.getByRole('button', { name: 'Public + Private' }).click();
    await detail.getByRole('button', { name: 'Apply split' }).click();
    await expect.poll(() => detail.getByRole('button', { name: 'Apply split' }).isDisabled()).toBe(true);
  });

  it('runs the quick test and fills the tiles one by one', async () => {
    const detail = page.locator('.dovn-detail');
    await alpha.control('PUT', '/diagnostics/disk', { delayMs: 600 });
    await detail.getByRole('button', { name: 'Run test' }).click();
    await expect.poll(() => detail.locator('.dovn-tile[aria-busy="true"]').count()).toBeGreaterThan(0);
    await snap('quick-test');
    await expect.poll(() => detail.locator('.dovn-tile[aria-busy="true"]').count(), { timeout: 10_000 }).toBe(0);
    expect(await detail.locator('.dovn-tile.failed').count()).toBe(0);
    expect(await detail.locator('.dovn-tile[data-kind="read"]').getAttribute('data-health')).not.toBe('Waiting for data');
    expect(await detail.locator('.dovn-tile[data-kind="latency"] .dovn-tile-value').textContent()).toMatch(/ms to coordinator$/);
    expect(await serviceLog()).toContain(`PATCH /api/nodes/${alphaId}/test`);
    // This host reports its link type but measures no link speed: the link tiles say so instead
    // of waiting forever; once it reports speeds, the next test fills them.
    const tile = (kind: string) => detail.locator(`.dovn-tile[data-kind="${kind}"]`);
    for (const kind of ['download', 'upload']) {
      expect(await tile(kind).locator('.dovn-tile-value').textContent()).toBe('Not measured by this host');
      expect(await tile(kind).getAttribute('data-health')).toBe('Not applicable');
    }
    await alpha.control('PUT', '/telemetry', { networkDownBps: 12_500_000, networkUpBps: 2_500_000 });
    await detail.getByRole('button', { name: 'Run test' }).click();
    await expect.poll(() => tile('download').locator('.dovn-tile-value').textContent(), { timeout: 10_000 }).toBe('11.9 MB/s');
    expect(await tile('upload').locator('.dovn-tile-value').textContent()).toBe('2.4 MB/s');
    expect(await tile('download').getAttribute('data-health')).not.toMatch(/^(Not applicable|Waiting for data)$/);
    await snap('quick-test-links');

    // The page's structure: each fact of a definition list is only terms and definitions, and the
    // title bar stays the one banner landmark.
    const structure = await page.evaluate(() => ({
      strayInLists: document.querySelectorAll('dl > div > :not(dt, dd), dl > :not(div, dt, dd, script, template)').length,
      banners: [...document.querySelectorAll('header, [role="banner"]')].filter(
        (el) => el.getAttribute('role') === 'banner' || (el.getAttribute('role') === null && !el.parentElement?.closest('article, aside, main, nav, section, [role="dialog"]')),
      ).length,
    }));
    expect(structure.strayInLists).toBe(0);
    expect(structure.banners).toBeLessThanOrEqual(1);
    await expect.poll(() => detail.getByRole('button', { name: 'Run test' }).isEnabled()).toBe(true);
    await alpha.control('POST', '/reset');
  });

  it('shows a partial upload as Partial, then deletes it with Delete and Confirm', async () => {
    await seed(alpha, alphaId, { space: 'private', kind: 'file', storageKey: 'partial-1', name: `half ${HOSTILE}.bin`, owner: 'me', sizeBytes: 25_165_824, completed: false });
    await page.getByRole('button', { name: /^List Private data on Alpha/ }).click();
    const panel = page.getByRole('region', { name: 'Storage browser' });
    await panel.getByText('1 item').waitFor();
    const row = panel.locator('.dovn-row');
    expect(await row.locator('.dovn-row-name').textContent()).toBe(`half ${HOSTILE}.bin`);
    expect(await row.locator('.dovn-tag--partial').textContent()).toBe('Partial');
    expect(await row.textContent()).toContain('24 MB');
    await snap('browser-partial');
    await row.getByRole('button', { name: 'Delete' }).click();
    await row.getByRole('button', { name: 'Confirm' }).click();
    await panel.getByText('No stored data yet').waitFor();
    await panel.getByRole('button', { name: 'Back to Dovn' }).click();
    await page.locator('.dovn-detail').waitFor();
  });

  it('names stored posts by the start of their text and their time, not by their id', async () => {
    const at = Date.UTC(2026, 5, 1, 9, 30);
    const posts = [
      { storageKey: '0a8c5f6e-3b1d-4c2a-9e7f-5d4c3b2a1f01', preview: 'Morning <b>walk</b>\n by the river', createdAt: at },
      { storageKey: '0a8c5f6e-3b1d-4c2a-9e7f-5d4c3b2a1f02', createdAt: at - 60_000 },
    ];
    for (const post of posts) await seed(alpha, alphaId, { space: 'private', kind: 'pirn-post', name: post.storageKey, owner: 'me', bodyText: '{}', ...post });
    await page.getByRole('button', { name: /^List Private data on Alpha/ }).click();
    const panel = page.getByRole('region', { name: 'Storage browser' });
    await panel.getByText('2 items').waitFor();
    const when = (ms: number) => page.evaluate((t) => new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(t)), ms);
    expect(await panel.locator('.dovn-row-name').allTextContents()).toEqual([
      `Morning <b>walk</b> by the river · ${await when(at)}`,
      `Post without text · ${await when(at - 60_000)}`,
    ]);
    expect(await panel.locator('.dovn-row-preview').count()).toBe(0);
    expect(await panel.locator('.dovn-row-name b').count()).toBe(0);
    expect(await panel.textContent()).not.toContain(posts[0].storageKey);
    await snap('browser-posts');
    for (let left = 1; left >= 0; left -= 1) {
      const row = panel.locator('.dovn-row').first();
      await row.getByRole('button', { name: 'Delete' }).click();
      await row.getByRole('button', { name: 'Confirm' }).click();
      await expect.poll(() => panel.locator('.dovn-row').count()).toBe(left);
    }
    await panel.getByRole('button', { name: 'Back to Dovn' }).click();
    await page.locator('.dovn-detail').waitFor();
  });

  it('moves all content from Alpha to Beta through the dialog while Beta’s first route fails', async () => {
    const items = [
      { space: 'private', kind: 'file', storageKey: 'p-1', name: 'private one.bin', owner: 'me', bodyText: 'private bytes one', mimeType: 'application/octet-stream' },
      { space: 'public', kind: 'file', storageKey: 'q-1', name: `public ${HOSTILE}.txt`, owner: 'me', bodyText: 'public bytes', mimeType: 'text/plain' },
      // A record's body is what the move copies and reads back; a record without one cannot move.
      { space: 'public', kind: 'pirn-post', storageKey: 'post-1', name: 'A post', owner: 'me', preview: 'hello', bodyText: JSON.stringify({ text: 'hello' }) },
    ];
    for (const item of items) await seed(alpha, alphaId, item);
    await beta.setListener('lan', 'refuse');
    await page.getByRole('button', { name: 'Refresh' }).first().click();
    await page.getByRole('button', { name: 'Move content…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Move all content' });
    await dialog.waitFor();
    await snap('move-choose');
    await dialog.getByRole('button', { name: /Beta Dovn/ }).click();
    await page.getByRole('dialog', { name: 'Confirm content move' }).waitFor();
    await snap('move-confirm');
    await page.getByRole('button', { name: 'Move content', exact: true }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached', timeout: 60_000 });
    await beta.setListener('lan', 'open');
    expect(await page.locator('.dovn-alert').count()).toBe(0);

    await nodeButton(/Beta Dovn/).click();
    await page.getByRole('button', { name: 'List Public data on Beta Dovn' }).click();
    const panel = page.getByRole('region', { name: 'Storage browser' });
    await panel.getByText('2 items').waitFor();
    expect(await panel.locator('.dovn-row-name').allTextContents()).toContain(`public ${HOSTILE}.txt`);
    expect(await panel.locator('.dovn-row-meta').allTextContents()).toEqual(expect.arrayContaining([expect.stringContaining('Pirn post')]));
    await snap('browser');
    // The bytes arrived unchanged.
    const access = await page.evaluate(async (id) => (await fetch(`/api/nodes/${id}/access`, { method: 'POST', credentials: 'include' })).json(), betaId);
    const lan = access.candidates.find((c: { kind: string }) => c.kind === 'lan');
    const read = await fetch(`http://${lan.address}:${lan.port}/v1/files/p-1`, { headers: { authorization: `Bearer ${access.ticket}` } });
    expect(await read.text()).toBe('private bytes one');

    // One item deleted in the browser; the other row stays.
    const post = panel.locator('.dovn-row', { hasText: 'Pirn post' });
    await post.getByRole('button', { name: 'Delete' }).click();
    await post.getByRole('button', { name: 'Confirm' }).click();
    await panel.getByText('1 item').waitFor();
    await panel.getByRole('button', { name: 'Back to Dovn' }).click();

    await nodeButton(/Alpha </).click();
    await page.getByRole('button', { name: /^List Public data on Alpha/ }).click();
    await panel.getByText('No stored data yet').waitFor();
    await panel.getByRole('button', { name: 'Back to Dovn' }).click();
    expect(await page.evaluate(() => (window as { __hostile?: number }).__hostile)).toBeUndefined();
  });

  it('opens the public pool from the settings, clears the private space and removes a node', async () => {
    await page.getByRole('button', { name: 'Open application settings' }).click();
    await page.getByRole('button', { name: 'List Public Dovn data' }).click();
    const panel = page.getByRole('region', { name: 'Storage browser' });
    await panel.getByRole('heading', { name: 'Public Dovn contents' }).waitFor();
    await panel.locator('.dovn-browser-summary, .dovn-browser-state').first().waitFor();
    await panel.getByRole('button', { name: 'Back to Dovn' }).click();

    await openDovn();
    await nodeButton(/Beta Dovn/).click();
    // A foreground refresh reads the usage from the node itself: the moved private file is there.
    await page.locator('.dovn-header').getByRole('button', { name: 'Refresh' }).click();
    await expect.poll(() => page.getByRole('button', { name: 'Delete Private…' }).isEnabled()).toBe(true);
    await page.getByRole('button', { name: 'Delete Private…' }).click();
    await page.getByRole('button', { name: 'Delete Private', exact: true }).click();
    await expect.poll(() => page.getByRole('button', { name: 'Delete Private…' }).isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Remove…' }).click();
    await page.getByRole('button', { name: 'Remove node' }).click();
    await expect.poll(() => nodeButton(/Beta Dovn/).count()).toBe(0);
    expect(await serviceLog()).toContain(`DELETE /api/nodes/${betaId}`);
    expect(pageErrors).toEqual([]);
  });

  it('shows nothing of the first user to the next one', async () => {
    await page.getByRole('button', { name: 'Open application settings' }).click();
    await page.getByRole('button', { name: 'Log out' }).click();
    await page.locator('.auth-card form').waitFor({ timeout: 20_000 });
    await registerOnPage(page, `dovn2_${suffix}`, password);
    await openDovn();
    await expect.poll(() => page.locator('.dovn-node-button').count()).toBe(2);
    expect(await page.locator('.dovn-page').textContent()).not.toContain('Alpha <img');
  });
});
