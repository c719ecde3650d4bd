// The Dovn section when the service or a node lies or refuses, in the browser form against the
// real account service and two real node instances. Each row states what the user sees and what
// the service and both nodes hold afterwards.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { accountServiceBinary } from './accountService';
import { openDovnSection, startDovnStand, type DovnStand } from './dovnPlane';
import { nodeServiceBinary, type NodeService } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));

describe.skipIf(skip)('Dovn against a service and nodes that fail', () => {
  let stand: DovnStand;
  let page: Page;
  let alpha: NodeService;
  let beta: NodeService;
  let alphaId = '';
  let betaId = '';
  const serviceFault = (rule: Record<string, unknown>) => stand.serviceFault(rule);
  const clearServiceFaults = () => stand.clearServiceFaults();
  const serviceNodeIds = async () => (await stand.serviceNodes()).map((n) => n.id);
  const nodeItems = (nodeId: string, space: 'private' | 'public') => stand.nodeItems(nodeId, space);
  const seed = (node: NodeService, nodeId: string, item: Record<string, unknown>) => stand.seed(node, nodeId, item);
  const nodeButton = (name: string | RegExp) => page.getByRole('navigation', { name: 'Your nodes' }).getByRole('button', { name });
  const alert = () => page.locator('.dovn-page > .sui-alert');
  const refresh = () => page.locator('.dovn-header').getByRole('button', { name: 'Refresh' }).click();
  const deletes = async (node: NodeService) =>
    (await node.requestLog()).filter((r: { method: string; path: string }) => r.method === 'DELETE' && /^\/v1\/(storage|spaces\/private\/storage)$/.test(r.path));

  beforeAll(async () => {
    stand = await startDovnStand('dovn-faults');
    ({ page, alpha, beta, alphaId, betaId } = stand);
    await openDovnSection(page);
  }, 180_000);

  afterAll(async () => {
    await stand?.close();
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

  // A change the service refuses with a 500: its sentence is shown, the control lets the user
  // retry, and the service still holds what it held.
  type Refused = [string, (page: Page) => Promise<void>, string, (node: Record<string, any>) => unknown, unknown];
  const refusals: Refused[] = [
    [
      'a rename',
      async (p) => {
        await p.getByRole('button', { name: 'Rename Beta Dovn' }).click();
        await p.getByRole('textbox', { name: 'Dovn name' }).fill('Other name');
        await p.getByRole('button', { name: 'Save Dovn name' }).click();
      },
      '/name',
      (node) => node.deviceName,
      'Beta Dovn',
    ],
    ['a policy switch', (p) => p.getByRole('switch', { name: 'Allow uploads' }).click(), '', (node) => node.policy.allowUploads, true],
    [
      'a split',
      async (p) => {
        await p.getByRole('button', { name: 'Private', exact: true }).click();
        await p.getByRole('button', { name: 'Apply split' }).click();
      },
      '/spaces',
      (node) => node.spaces.public.quotaBytes > 0,
      true,
    ],
  ];
  it.each(refusals)('shows %s the service failed with 500 and keeps what the service holds', async (_name, act, suffixPath, read, held) => {
    await nodeButton(/Beta Dovn/).click();
    await serviceFault({ method: 'PATCH', path: `/api/nodes/${betaId}${suffixPath}`, status: 500, body: { error: 'The Dovn store is unavailable.' } });
    await act(page);
    await expect.poll(() => alert().textContent()).toBe('The Dovn store is unavailable.');
    await clearServiceFaults();
    expect(read((await stand.serviceNodes()).find((n) => n.id === betaId)!)).toEqual(held);
    if (suffixPath === '/name') {
      // The form stays open for a retry.
      expect(await page.getByRole('textbox', { name: 'Dovn name' }).count()).toBe(1);
      await page.getByRole('button', { name: 'Cancel' }).click();
    }
    if (suffixPath === '') expect(await page.getByRole('switch', { name: 'Allow uploads' }).getAttribute('aria-checked')).toBe('true');
  });

  it('fails a quick test of a node that is offline without sending a result to the service', async () => {
    await nodeButton(/Beta Dovn/).click();
    await beta.setListener('lan', 'refuse');
    await page.getByRole('button', { name: 'Run test' }).click();
    await expect.poll(() => alert().textContent(), { timeout: 10_000 }).toMatch(/^The Dovn (did not respond before the telemetry deadline|has no reachable route)\.$/);
    await beta.setListener('lan', 'open');
    const answer = await fetch(`${stand.account.controlOrigin}/requests`);
    const { requests } = (await answer.json()) as { requests: Array<{ method: string; path: string }> };
    expect(requests.filter((r) => r.method === 'PATCH' && r.path === `/api/nodes/${betaId}/test`)).toEqual([]);
    expect(await page.getByRole('button', { name: 'Run test' }).isEnabled()).toBe(true);
  });

  it('keeps an item whose deletion the node failed with 500, and says so', async () => {
    await page.getByRole('button', { name: 'List Public data on Beta Dovn' }).click();
    const panel = page.getByRole('region', { name: 'Storage browser' });
    await panel.getByText('1 item').waitFor();
    await beta.addFault({ method: 'DELETE', path: '/v1/storage/items/public/file/good-1', status: 500, body: { error: 'The disk is busy.' }, times: 10 });
    const row = panel.locator('.dovn-row', { hasText: 'good.txt' });
    await row.getByRole('button', { name: 'Delete' }).click();
    await row.getByRole('button', { name: 'Confirm' }).click();
    await expect.poll(() => panel.locator('.sui-alert').textContent()).toMatch(/^Dovn storage could not be reached\. The disk is busy\.$/);
    await beta.clearFaults();
    expect(await panel.locator('.dovn-row-name').allTextContents()).toEqual(['good.txt']);
    expect((await nodeItems(betaId, 'public')).map((i) => i.storageKey)).toEqual(['bad-1', 'good-1']);
    await panel.getByRole('button', { name: 'Back to Dovn' }).click();
    await page.locator('.dovn-detail').waitFor();
  });

  it('takes an item another tab deleted first as deleted: the row goes, with no error', async () => {
    await page.getByRole('button', { name: 'List Public data on Beta Dovn' }).click();
    const panel = page.getByRole('region', { name: 'Storage browser' });
    await panel.getByText('1 item').waitFor();
    // The other tab deletes it on the node directly.
    const other = await page.evaluate(async (id) => (await fetch(`/api/nodes/${id}/access`, { method: 'POST', credentials: 'include' })).json(), betaId);
    const lan = other.candidates.find((c: { kind: string }) => c.kind === 'lan');
    const gone = await fetch(`http://${lan.address}:${lan.port}/v1/storage/items/public/file/good-1`, { method: 'DELETE', headers: { authorization: `Bearer ${other.ticket}` } });
    expect(gone.status).toBe(200);
    const row = panel.locator('.dovn-row', { hasText: 'good.txt' });
    await row.getByRole('button', { name: 'Delete' }).click();
    await row.getByRole('button', { name: 'Confirm' }).click();
    await panel.getByText('No stored data yet').waitFor();
    expect(await panel.locator('.sui-alert').count()).toBe(0);
    expect((await nodeItems(betaId, 'public')).map((i) => i.storageKey)).toEqual(['bad-1']);
    await panel.getByRole('button', { name: 'Back to Dovn' }).click();
    await page.locator('.dovn-detail').waitFor();
  });

  it('closes a confirmation whose node another tab removed, so no click can clear the next node', async () => {
    await nodeButton(/Alpha Dovn/).click();
    await page.getByRole('button', { name: 'Delete content…' }).click();
    await page.getByRole('group', { name: 'Delete everything on Alpha Dovn' }).waitFor();
    // The move dialog of the same node is open over it.
    await page.getByRole('button', { name: 'Move content…' }).click();
    await page.getByRole('dialog', { name: 'Move all content' }).waitFor();
    await beta.clearRequestLog();
    // A second tab of the same user removes Alpha; this tab learns it when it is shown again.
    const removed = await page.evaluate(async (id) => (await fetch(`/api/nodes/${id}`, { method: 'DELETE', credentials: 'include' })).status, alphaId);
    expect(removed).toBe(200);
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await refresh();
    await expect.poll(() => nodeButton(/Alpha Dovn/).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Delete everything' }).count()).toBe(0);
    expect(await page.locator('.dovn-detail h2').textContent()).toBe('Beta Dovn');
    expect(await deletes(beta)).toEqual([]);
    expect((await nodeItems(betaId, 'public')).map((i) => i.storageKey)).toEqual(['bad-1']);
    expect(await serviceNodeIds()).toEqual([betaId]);
    expect(stand.pageErrors).toEqual([]);
  });
});
