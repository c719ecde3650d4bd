// Sefa's profile save against the real account service and a real node when one of them fails:
// the node refusing or dropping uploads, the commit refused, its answer lost or late after the
// service applied it, the commit held past the limit before it applied, and a node that cannot
// serve the profile when the page loads. Each row states what the user sees and what the node
// and the service hold afterwards: the intended pointer, exactly its files, no upload left over.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, registerOnPage, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, nodeServiceBinary, startNodesFor, type FaultRule, type NodeService } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));
const suffix = Date.now().toString(36).slice(-6);
const username = `sefa_f_${suffix}`;
const password = 'sefa faults secret';
const UNREAD =
  'Your published profile could not be read. Saving now publishes a new profile without its earlier avatar and banner.';

interface Pointer {
  nodeId: string;
  profileFileId: string;
  avatarFileId: string | null;
  bannerFileId: string | null;
}

/** A small PNG: the node keeps whatever bytes it is given; the page only needs an image type. */
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

describe.skipIf(skip)('Sefa saves against failing stand-ins', () => {
  let account: AccountService;
  let node: NodeService;
  let browser: Browser;
  let page: Page;
  let saves = 0;

  const accountFault = async (rule: FaultRule) => {
    const answer = await fetch(`${account.controlOrigin}/faults`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(rule) });
    if (!answer.ok) throw new Error(`account fault refused: ${await answer.text()}`);
  };
  const clearFaults = async () => {
    await fetch(`${account.controlOrigin}/faults`, { method: 'DELETE' });
    await node.clearFaults();
  };
  const pointer = async (): Promise<Pointer | null> =>
    ((await page.evaluate(async () => (await fetch('/api/profile', { credentials: 'include' })).json())) as { profile: Pointer | null }).profile;
  const hosted = async () => {
    for (let tries = 0; tries < 100; tries += 1) {
      const { nodes } = (await node.control('GET', '/hosting')) as { nodes: Array<{ id: string; ownerId: string; ownerName: string }> };
      const mine = nodes.find((n) => n.ownerName === username);
      if (mine) return mine;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('the node never hosted the user');
  };
  /** Every item of the public space, finished or not, by id. */
  const stored = async (): Promise<string[]> => {
    const h = await hosted();
    const answer = await fetch(`${node.origin('lan')}/v1/storage/items/public`, { headers: { authorization: `Bearer ${node.ticket(h.id, h.ownerId, { owner: true })}` } });
    const { items } = (await answer.json()) as { items: Array<{ id: string }> };
    return items.map((i) => i.id).sort();
  };
  const filesOf = (p: Pointer | null) => (p ? [p.profileFileId, p.avatarFileId, p.bannerFileId].filter((id): id is string => !!id).sort() : []);

  const openSefa = async () => {
    await page.locator('.header-actions .header-action', { hasText: 'Sefa' }).click();
    await page.locator('.sefa-page').waitFor();
  };
  const dialog = () => page.getByRole('dialog', { name: 'Edit profile' });
  /**
   * Opens the editor, sets a new nickname (and an avatar when asked) and submits. An earlier
   * row's failure would show in the editor from the start, so a page that shows one is reloaded.
   */
  const submit = async (withAvatar: boolean): Promise<string> => {
    if ((await page.locator('.sefa-page [role="alert"]').count()) > 0) {
      await page.reload();
      await page.locator('.app-shell').waitFor({ timeout: 20_000 });
      await openSefa();
      await expect.poll(() => page.getByRole('button', { name: 'Edit profile' }).isEnabled()).toBe(true);
    }
    const nickname = `Ann ${++saves}`;
    await page.getByRole('button', { name: 'Edit profile' }).click();
    await dialog().waitFor();
    await dialog().locator('[name="nickname"]').fill(nickname);
    if (withAvatar) await dialog().getByLabel('Avatar image file').setInputFiles({ name: 'a.png', mimeType: 'image/png', buffer: PNG });
    await dialog().getByRole('button', { name: 'Save profile' }).click();
    return nickname;
  };
  /** The editor's answer: closed (stored), or its alert while it stays open. */
  const outcome = async (timeout: number): Promise<string> => {
    const alert = dialog().getByRole('alert');
    await Promise.race([dialog().waitFor({ state: 'detached', timeout }), alert.waitFor({ timeout })]);
    if ((await dialog().count()) === 0) return 'stored';
    const text = (await alert.textContent())!.trim();
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    await dialog().waitFor({ state: 'detached' });
    return text;
  };

  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-sefa-faults-');
    account = await startAccountService({ binary: accountServiceBinary()!, webRoot, nodeSecret: newNodeSecret() });
    [node] = await startNodesFor(account, ['Alpha Dovn']);
    browser = await launchChromium();
    page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
    page.setDefaultTimeout(15_000);
    await page.goto(`${account.origin}/index.html`);
    await registerOnPage(page, username, password);
    await openSefa();
    await page.locator('.sefa-name').waitFor();
    // The version every row starts from: a nickname, an avatar and a banner.
    await page.getByRole('button', { name: 'Edit profile' }).click();
    await dialog().getByLabel('Banner image file').setInputFiles({ name: 'b.png', mimeType: 'image/png', buffer: PNG });
    await dialog().getByLabel('Avatar image file').setInputFiles({ name: 'a.png', mimeType: 'image/png', buffer: PNG });
    await dialog().getByRole('button', { name: 'Save profile' }).click();
    await dialog().waitFor({ state: 'detached', timeout: 30_000 });
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await node?.close();
    await account?.close();
  });

  const UNREACHABLE = /^The selected Dovn could not be reached\./;
  it.each([
    // name, fault on the node, fault on the service, with a new avatar, what the user sees, published afterwards
    ['the node refusing the uploads with 500', { method: 'POST', path: '/v1/spaces/public/files', status: 500, times: 10 }, null, true, UNREACHABLE, 'old'],
    ['the node dropping the upload connection', { method: 'PATCH', pathPrefix: '/v1/spaces/public/files/', close: true, times: 50 }, null, true, UNREACHABLE, 'old'],
    ['an upload slice held 20 s on the node', { method: 'PATCH', pathPrefix: '/v1/spaces/public/files/', stallBeforeStatusMs: 20_000 }, null, true, 'stored', 'new'],
    ['the commit refused with 500', null, { method: 'PATCH', pathPrefix: '/api/profile/reservations/', status: 500, body: {} }, true, /^Profile storage is unavailable\.$/, 'old'],
    ['the commit applied and its answer cut', null, { method: 'PATCH', pathPrefix: '/api/profile/reservations/', cutBodyAfter: 3 }, false, 'stored', 'new'],
    ['the commit applied and its answer cut, with a new avatar', null, { method: 'PATCH', pathPrefix: '/api/profile/reservations/', cutBodyAfter: 3 }, true, 'stored', 'new'],
    ['the commit applied and its answer late past the limit', null, { method: 'PATCH', pathPrefix: '/api/profile/reservations/', stallMidBodyMs: 34_000 }, true, 'stored', 'new'],
    ['the commit held past the limit before it applied', null, { method: 'PATCH', pathPrefix: '/api/profile/reservations/', stallBeforeStatusMs: 34_000 }, true, /^Request timed out after 30000 ms\.$/, 'old'],
  ] as const)(
    'with %s',
    async (_name, nodeRule, serviceRule, withAvatar, sees, published) => {
      const before = await pointer();
      expect(await stored()).toEqual(filesOf(before));
      if (nodeRule) await node.addFault(nodeRule as FaultRule);
      if (serviceRule) await accountFault(serviceRule as FaultRule);
      const nickname = await submit(withAvatar);
      const seen = await outcome(60_000);
      if (typeof sees === 'string') expect(seen).toBe(sees);
      else expect(seen).toMatch(sees);
      // A stalled request ends only when its stall does; let it land before looking.
      await clearFaults();
      await new Promise((r) => setTimeout(r, 500));
      const after = await pointer();
      if (published === 'old') {
        expect(after).toEqual(before);
        expect(await page.locator('.sefa-name').textContent()).not.toBe(nickname);
      } else {
        expect(after!.profileFileId).not.toBe(before!.profileFileId);
        expect(after!.bannerFileId).toBe(before!.bannerFileId);
        expect(after!.avatarFileId === before!.avatarFileId).toBe(!withAvatar);
        expect(await page.locator('.sefa-name').textContent()).toBe(nickname);
      }
      // Exactly the published version's files: nothing lost, nothing doubled, no upload left.
      expect(await stored()).toEqual(filesOf(after));
      expect(await page.getByRole('button', { name: 'Edit profile' }).isEnabled()).toBe(true);
    },
    90_000,
  );

  it('with the node offline, fails with the node sentence and changes nothing once it is back', async () => {
    const before = await pointer();
    await node.stop();
    try {
      const nickname = await submit(true);
      expect(await outcome(60_000)).toMatch(/^(The selected Dovn could not be reached\.|The Dovn could not be told of the reservation\.$|An online Public Dovn with available space is required to save your profile\.)/);
      expect(await page.locator('.sefa-name').textContent()).not.toBe(nickname);
      expect(await page.getByRole('button', { name: 'Edit profile' }).isEnabled()).toBe(true);
    } finally {
      await node.start();
    }
    expect(await pointer()).toEqual(before);
    expect(await stored()).toEqual(filesOf(before));
  }, 90_000);

  it('with the node failing the profile read, warns before a save and keeps the unread version’s files', async () => {
    const before = await pointer();
    await node.addFault({ method: 'GET', pathPrefix: '/v1/spaces/public/content/', status: 500, times: 20 });
    await page.reload();
    await page.locator('.app-shell').waitFor({ timeout: 20_000 });
    await openSefa();
    await expect.poll(async () => (await page.locator('.sefa-page [role="alert"]').textContent())?.trim() ?? '').toMatch(UNREACHABLE);
    await page.getByRole('button', { name: 'Edit profile' }).click();
    expect(await dialog().getByRole('note').textContent()).toBe(UNREAD);
    await dialog().locator('[name="nickname"]').fill('Ann Anew');
    await dialog().getByRole('button', { name: 'Save profile' }).click();
    await dialog().waitFor({ state: 'detached', timeout: 30_000 });
    await clearFaults();
    const after = await pointer();
    expect(after).toMatchObject({ avatarFileId: null, bannerFileId: null });
    expect(after!.profileFileId).not.toBe(before!.profileFileId);
    // The version that could not be read is still on the node, whole.
    expect(await stored()).toEqual([...filesOf(before), ...filesOf(after)].sort());
  }, 90_000);
});
