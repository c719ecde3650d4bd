// The Dovn section when the service or a node lies, refuses or loses an answer, in the browser
// form against the real account service and two real node instances. Each row states what the
// user sees and what the service and both nodes hold afterwards.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, registerOnPage, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, nodeServiceBinary, registerNodeInstance, startNodeService, type NodeService } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));
const suffix = Date.now().toString(36).slice(-6);
const password = 'dovn fault secret';

interface Listed {
  storageKey: string;
  kind: string;
  name: string;
}

describe.skipIf(skip)('Dovn against a service and nodes that fail', () => {
  let account: AccountService;
  let alpha: NodeService;
  let beta: NodeService;
  let browser: Browser;
  let page: Page;
  const pageErrors: string[] = [];
  let alphaId = '';
  let betaId = '';

  const serviceControl = async (method: string, path: string, body?: unknown) => {
    const answer = await fetch(`${account.controlOrigin}${path}`, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    if (!answer.ok) throw new Error(`control ${method} ${path}: ${answer.status}`);
    return answer.json();
  };
  const serviceFault = (rule: Record<string, unknown>) => serviceControl('POST', '/faults', rule);
  const clearServiceFaults = () => serviceControl('DELETE', '/faults');
  /** What the service lists for this user, read with the page's session. */
  const serviceNodeIds = async (): Promise<string[]> =>
    page.evaluate(async () => ((await (await fetch('/api/nodes', { credentials: 'include' })).json()).nodes as Array<{ id: string }>).map((n) => n.id));
  /** A node's items in one space, read from the node itself with a ticket the service issued. */
  const nodeItems = async (nodeId: string, space: 'private' | 'public'): Promise<Listed[]> => {
    const access = await page.evaluate(async (id) => (await fetch(`/api/nodes/${id}/access`, { method: 'POST', credentials: 'include' })).json(), nodeId);
    const lan = access.candidates.find((c: { kind: string }) => c.kind === 'lan');
    const answer = await fetch(`http://${lan.address}:${lan.port}/v1/storage/items/${space}`, { headers: { authorization: `Bearer ${access.ticket}` } });
    const { items } = (await answer.json()) as { items: Listed[] };
    return items.map(({ storageKey, kind, name }) => ({ storageKey, kind, name })).sort((a, b) => a.storageKey.localeCompare(b.storageKey));
  };
  const hostedId = async (node: NodeService, owner: string) => {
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
  const alert = () => page.locator('.dovn-page > .sui-alert');
  const refresh = () => page.locator('.dovn-header').getByRole('button', { name: 'Refresh' }).click();
  const deletes = async (node: NodeService) =>
    (await node.requestLog()).filter((r: { method: string; path: string }) => r.method === 'DELETE' && /^\/v1\/(storage|spaces\/private\/storage)$/.test(r.path));

  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-dovn-faults-');
    account = await startAccountService({ binary: accountServiceBinary()!, webRoot, nodeSecret: newNodeSecret() });
    alpha = await startNodeService({ binary: nodeServiceBinary()!, name: 'Alpha Dovn', secret: account.nodeSecret!, listeners: ['lan'] });
    beta = await startNodeService({ binary: nodeServiceBinary()!, name: 'Beta Dovn', secret: account.nodeSecret!, listeners: ['lan'] });
    await registerNodeInstance(account, alpha);
    await registerNodeInstance(account, beta);
    browser = await launchChromium();
    page = await (await browser.newContext({ viewport: { width: 1440, height: 980 } })).newPage();
    page.setDefaultTimeout(15_000);
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.goto(`${account.origin}/index.html`);
    await registerOnPage(page, `dovnf_${suffix}`, password);
    alphaId = await hostedId(alpha, `dovnf_${suffix}`);
    betaId = await hostedId(beta, `dovnf_${suffix}`);
    await page.locator('label[for="trelvo-section-dovn"]').click();
    await nodeButton(/Alpha Dovn/).waitFor();
    await nodeButton(/Beta Dovn/).waitFor();
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await Promise.all([alpha?.close(), beta?.close()]);
    await account?.close();
  });

  it('shows a node list answered without its nodes as a failure and keeps the fleet', async () => {
    await serviceFault({ method: 'GET', path: '/api/nodes', status: 200, body: {} });
    await refresh();
    await expect.poll(() => alert().textContent()).toBe('Dovn service is unavailable.');
    expect(await page.locator('.dovn-node-button').count()).toBe(2);
    await clearServiceFaults();
    await refresh();
    await expect.poll(() => alert().count()).toBe(0);
  });

  it('keeps a node whose removal the service answered with ok false, and the confirmation open', async () => {
    await nodeButton(/Beta Dovn/).click();
    await serviceFault({ method: 'DELETE', path: `/api/nodes/${betaId}`, status: 200, body: { ok: false } });
    await page.getByRole('button', { name: 'Remove…' }).click();
    await page.getByRole('group', { name: 'Remove Beta Dovn' }).waitFor();
    await page.getByRole('button', { name: 'Remove node' }).click();
    await expect.poll(() => alert().textContent()).toBe('Dovn removal was rejected.');
    expect(await page.getByRole('button', { name: 'Remove node' }).count()).toBe(1);
    expect(await nodeButton(/Beta Dovn/).count()).toBe(1);
    await clearServiceFaults();
    expect(await serviceNodeIds()).toEqual(expect.arrayContaining([alphaId, betaId]));
    await page.getByRole('button', { name: 'Cancel' }).click();
  });

  const moveAlphaToBeta = async () => {
    await nodeButton(/Alpha Dovn/).click();
    await refresh();
    await page.getByRole('button', { name: 'Move content…' }).click();
    await page.getByRole('dialog', { name: 'Move all content' }).getByRole('button', { name: /Beta Dovn/ }).click();
    await page.getByRole('button', { name: 'Move content', exact: true }).click();
  };
  const closeDialog = async () => {
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
  };

  it('rolls a move back when the service answers its completion with ok false: the source keeps all, the destination gets nothing', async () => {
    await seed(alpha, alphaId, { space: 'public', kind: 'file', storageKey: 'f-1', name: 'one.txt', owner: 'me', bodyText: 'file bytes', mimeType: 'text/plain' });
    await seed(alpha, alphaId, { space: 'public', kind: 'pirn-post', storageKey: 'post-1', name: 'A post', owner: 'me', bodyText: JSON.stringify({ text: 'hi' }) });
    await serviceFault({ method: 'POST', pathPrefix: `/api/nodes/${alphaId}/storage-moves/`, status: 200, body: { ok: false } });
    await moveAlphaToBeta();
    const dialog = page.getByRole('dialog');
    await expect.poll(() => dialog.locator('.sui-alert').textContent(), { timeout: 30_000 }).toBe('The storage move could not be completed.');
    await clearServiceFaults();
    expect(await nodeItems(alphaId, 'public')).toEqual([
      { storageKey: 'f-1', kind: 'file', name: 'one.txt' },
      { storageKey: 'post-1', kind: 'pirn-post', name: 'A post' },
    ]);
    expect(await nodeItems(betaId, 'public')).toEqual([]);
    await closeDialog();
  });

  it('keeps a record the source answers empty, and shows which one failed', async () => {
    // The node answers an empty body for a record whose file it cannot read.
    await seed(alpha, alphaId, { space: 'public', kind: 'pirn-post', storageKey: 'post-2', name: 'Unreadable post', owner: 'me' });
    await moveAlphaToBeta();
    const dialog = page.getByRole('dialog');
    await expect
      .poll(() => dialog.locator('.sui-alert').textContent(), { timeout: 30_000 })
      .toBe('Copying pirn-post “Unreadable post” to the destination Dovn failed. Dovn returned no readable record for “Unreadable post”.');
    expect((await nodeItems(alphaId, 'public')).map((i) => i.storageKey)).toEqual(['f-1', 'post-1', 'post-2']);
    expect(await nodeItems(betaId, 'public')).toEqual([]);
    await closeDialog();
  });

  it('lists the good rows of a node space that holds an item with an impossible time', async () => {
    await seed(beta, betaId, { space: 'public', kind: 'file', storageKey: 'good-1', name: 'good.txt', owner: 'me', bodyText: 'ok' });
    await seed(beta, betaId, { space: 'public', kind: 'file', storageKey: 'bad-1', name: 'bad.txt', owner: 'me', bodyText: 'x', createdAt: 1e16 });
    await nodeButton(/Beta Dovn/).click();
    await page.getByRole('button', { name: 'List Public data on Beta Dovn' }).click();
    const panel = page.getByRole('region', { name: 'Storage browser' });
    await panel.getByText('1 item').waitFor();
    expect(await panel.locator('.dovn-row-name').allTextContents()).toEqual(['good.txt']);
    await panel.getByRole('button', { name: 'Back to Dovn' }).click();
    await page.locator('.dovn-detail').waitFor();
  });

  it('closes a confirmation whose node another tab removed, so no click can clear the next node', async () => {
    await nodeButton(/Alpha Dovn/).click();
    await page.getByRole('button', { name: 'Delete content…' }).click();
    await page.getByRole('group', { name: 'Delete everything on Alpha Dovn' }).waitFor();
    await beta.clearRequestLog();
    // A second tab of the same user removes Alpha.
    const removed = await page.evaluate(async (id) => (await fetch(`/api/nodes/${id}`, { method: 'DELETE', credentials: 'include' })).status, alphaId);
    expect(removed).toBe(200);
    await refresh();
    await expect.poll(() => nodeButton(/Alpha Dovn/).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Delete everything' }).count()).toBe(0);
    expect(await page.locator('.dovn-detail h2').textContent()).toBe('Beta Dovn');
    expect(await deletes(beta)).toEqual([]);
    expect((await nodeItems(betaId, 'public')).map((i) => i.storageKey)).toEqual(['bad-1', 'good-1']);
    expect(await serviceNodeIds()).toEqual([betaId]);
    expect(pageErrors).toEqual([]);
  });
});
