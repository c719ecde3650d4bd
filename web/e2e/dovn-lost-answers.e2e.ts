// Dovn's node changes when the service applies them and then loses the answer or sends it past the
// page's limit, in the browser form against the real account service and two real node instances.
// Each row states what the user sees and what the service and both nodes hold afterwards: a change
// the service made is shown as made, never repeated, and never undone.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { accountServiceBinary } from './accountService';
import { openDovnSection, startDovnStand, type DovnStand } from './dovnPlane';
import { nodeServiceBinary } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));

describe.skipIf(skip)('Dovn when an answer is lost after the service acted', () => {
  let stand: DovnStand;
  let page: Page;
  const nodeButton = (name: string | RegExp) => page.getByRole('navigation', { name: 'Your nodes' }).getByRole('button', { name });
  const alert = () => page.locator('.dovn-page > .sui-alert');
  const refresh = () => page.locator('.dovn-header').getByRole('button', { name: 'Refresh' }).click();
  const listed = async (id: string) => (await stand.serviceNodes()).find((n) => n.id === id);
  const requests = async (method: string, prefix: string) => {
    const answer = await fetch(`${stand.account.controlOrigin}/requests`);
    const { requests: log } = (await answer.json()) as { requests: Array<{ method: string; path: string }> };
    return log.filter((r) => r.method === method && r.path.startsWith(prefix)).length;
  };

  beforeAll(async () => {
    stand = await startDovnStand('dovn-lost');
    page = stand.page;
    await openDovnSection(page);
  }, 180_000);

  afterAll(async () => {
    await stand?.close();
  });

  it('shows a rename whose answer was lost as saved, and sends it once', async () => {
    await nodeButton(/Alpha Dovn/).click();
    const renamePath = `/api/nodes/${stand.alphaId}/name`;
    let sentByPage = 0;
    const onRequest = (request: { method(): string; url(): string }) => {
      if (request.method() === 'PATCH' && new URL(request.url()).pathname === renamePath) sentByPage += 1;
    };
    page.on('request', onRequest);
    await stand.serviceFault({ method: 'PATCH', path: `/api/nodes/${stand.alphaId}/name`, loseAnswer: true });
    await page.getByRole('button', { name: 'Rename Alpha Dovn' }).click();
    await page.getByRole('textbox', { name: 'Dovn name' }).fill('Alpha Dovn 2');
    await page.getByRole('button', { name: 'Save Dovn name' }).click();
    await page.getByRole('region', { name: 'Alpha Dovn 2 controls' }).waitFor();
    expect(await alert().count()).toBe(0);
    expect((await listed(stand.alphaId))?.deviceName).toBe('Alpha Dovn 2');
    page.off('request', onRequest);
    // The page sent it once and took the lost answer as settled. Chromium itself resends a request
    // whose reused keep-alive connection closed without an answer, below the page's fetch, so the
    // service may see the same rename a second time; it sets the same name and nothing doubles.
    expect(sentByPage).toBe(1);
    expect(await requests('PATCH', renamePath)).toBeLessThanOrEqual(2);
  });

  it('keeps a policy switch whose answer was lost in its saved place, on screen and on the service', async () => {
    await stand.serviceFault({ method: 'PATCH', path: `/api/nodes/${stand.alphaId}`, loseAnswer: true });
    const wifi = page.getByRole('switch', { name: 'Wi-Fi only' });
    await wifi.click();
    await expect.poll(() => wifi.isEnabled()).toBe(true);
    expect(await wifi.getAttribute('aria-checked')).toBe('true');
    expect(await alert().count()).toBe(0);
    expect((await listed(stand.alphaId))?.policy.wifiOnly).toBe(true);
    // A registry change (the next refresh) does not flip it back.
    await refresh();
    await expect.poll(() => page.locator('.dovn-header').getByRole('button', { name: 'Refresh' }).isEnabled()).toBe(true);
    expect(await wifi.getAttribute('aria-checked')).toBe('true');
    await wifi.click();
    await expect.poll(() => wifi.getAttribute('aria-checked')).toBe('false');
  });

  it('finishes a move whose completion was answered past its limit: the items on the destination only', async () => {
    await stand.seed(stand.alpha, stand.alphaId, { space: 'public', kind: 'file', storageKey: 'f-1', name: 'one.txt', owner: 'me', bodyText: 'file bytes', mimeType: 'text/plain' });
    await stand.seed(stand.alpha, stand.alphaId, { space: 'private', kind: 'pirn-post', storageKey: 'post-1', name: 'A post', owner: 'me', bodyText: JSON.stringify({ name: 'A post', text: 'hi' }) });
    // A move copies a record as its JSON alone; the destination names it from the record's own
    // `name`, so the seeded record carries the name it is listed under.
    // Applied, then answered after the page's 5 s; asked again with the same move id, it is done.
    await stand.serviceFault({ method: 'POST', pathPrefix: `/api/nodes/${stand.alphaId}/storage-moves/`, stallAfterHandlerMs: 6_000 });
    await refresh();
    await page.getByRole('button', { name: 'Move content…' }).click();
    await page.getByRole('dialog', { name: 'Move all content' }).getByRole('button', { name: /Beta Dovn/ }).click();
    await page.getByRole('button', { name: 'Move content', exact: true }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached', timeout: 60_000 });
    await stand.clearServiceFaults();
    expect(await alert().count()).toBe(0);
    expect([...(await stand.nodeItems(stand.alphaId, 'public')), ...(await stand.nodeItems(stand.alphaId, 'private'))]).toEqual([]);
    expect(await stand.nodeItems(stand.betaId, 'public')).toEqual([{ storageKey: 'f-1', kind: 'file', name: 'one.txt' }]);
    expect(await stand.nodeItems(stand.betaId, 'private')).toEqual([{ storageKey: 'post-1', kind: 'pirn-post', name: 'A post' }]);
    // The completion was asked again with the same move id.
    const log = (await (await fetch(`${stand.account.controlOrigin}/requests`)).json()) as { requests: Array<{ method: string; path: string }> };
    const completions = log.requests.filter((r) => r.method === 'POST' && r.path.startsWith(`/api/nodes/${stand.alphaId}/storage-moves/`)).map((r) => r.path);
    expect(completions).toHaveLength(2);
    expect(new Set(completions).size).toBe(1);
  });

  it('takes a removal whose answer was lost as done, and the node stays gone', async () => {
    await nodeButton(/Beta Dovn/).click();
    await stand.serviceFault({ method: 'DELETE', path: `/api/nodes/${stand.betaId}`, loseAnswer: true });
    await page.getByRole('button', { name: 'Remove…' }).click();
    await page.getByRole('button', { name: 'Remove node' }).click();
    await expect.poll(() => nodeButton(/Beta Dovn/).count()).toBe(0);
    expect(await alert().count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Remove node' }).count()).toBe(0);
    await refresh();
    await expect.poll(() => page.locator('.dovn-node-button').count()).toBe(1);
    expect((await stand.serviceNodes()).map((n) => n.id)).toEqual([stand.alphaId]);
    expect(stand.pageErrors).toEqual([]);
  });
});
