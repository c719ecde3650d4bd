// Vurma in the browser form against the real account service and a real node that serves hostile
// answers: room messages with wrong types, an over-long text, markup and script text, a repeated id
// and a time in the year 318,857 among good ones, an older page that stalls mid-body, and a call whose host relays malformed signals from a
// participant that is not there. The chat shows the good messages as text and stays usable, the
// older page that cannot be read fails alone, and the call goes on; nothing stored is deleted.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, registerOnPage, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, nodeServiceBinary, registerNodeInstance, startNodeService, type NodeService } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));
const suffix = Date.now().toString(36).slice(-6);
const SCRIPT = '<script>window.__hostile=1</script>';
const IMAGE = '<img src=x onerror="window.__hostile=2">';

describe.skipIf(skip)('Vurma against a node that serves hostile records', () => {
  let account: AccountService;
  let alpha: NodeService;
  let browser: Browser;
  let owner: Page;
  const pageErrors: string[] = [];
  const ownerName = `vh_${suffix}`;
  let spaceId = '';
  let roomId = '';
  let nodeId = '';

  const chat = () => owner.getByRole('log', { name: /messages$/ });
  const rows = () => chat().locator('.vurma-message');
  const serviceLog = async (): Promise<string[]> => {
    const answer = await fetch(`${account.controlOrigin}/requests`);
    const { requests } = (await answer.json()) as { requests: Array<{ method: string; path: string }> };
    return requests.map((r) => `${r.method} ${r.path}`);
  };
  // After a reload the section opens the rail's first space, the only one here, by itself: a click
  // on it now would read its room a second time.
  const openSpace = async () => {
    await owner.locator('label[for="trelvo-communication-vurma"]').click();
    await owner.getByRole('main', { name: 'Vurma' }).waitFor();
    await chat().waitFor();
  };

  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-vurma-hostile-');
    account = await startAccountService({ binary: accountServiceBinary()!, webRoot, nodeSecret: newNodeSecret() });
    alpha = await startNodeService({ binary: nodeServiceBinary()!, name: 'Alpha Dovn', secret: account.nodeSecret! });
    await registerNodeInstance(account, alpha);
    browser = await launchChromium([
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
      '--allow-loopback-in-peer-connection',
      '--disable-features=WebRtcHideLocalIpsWithMdns',
    ]);
    owner = await (await browser.newContext({ viewport: { width: 1440, height: 900 } })).newPage();
    owner.setDefaultTimeout(15_000);
    owner.on('pageerror', (error) => pageErrors.push(error.message));
    await owner.goto(`${account.origin}/index.html`);
    await registerOnPage(owner, ownerName, 'vurma hostile secret');

    await owner.locator('label[for="trelvo-communication-vurma"]').click();
    await owner.getByRole('button', { name: 'Create a Space' }).first().click();
    await owner.getByPlaceholder('Design circle').fill('Hostile circle');
    await owner.getByRole('radio', { name: /Alpha Dovn/ }).check();
    await owner.getByRole('button', { name: 'Create Space' }).click();
    await chat().getByText('Start #general').waitFor();
    spaceId = (await serviceLog()).map((line) => /^GET \/api\/vurma\/spaces\/([0-9a-f-]{36})$/.exec(line)?.[1]).find(Boolean)!;
    const detail = await owner.evaluate((id) => fetch(`/api/vurma/spaces/${id}`).then((r) => r.json()), spaceId);
    roomId = (detail.detail.rooms as Array<{ id: string }>)[0].id;
    const route = await owner.evaluate(([s, r]) => fetch(`/api/vurma/spaces/${s}/rooms/${r}/route`).then((a) => a.json()), [spaceId, roomId]);
    nodeId = route.nodeId;
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await alpha?.close();
    await account?.close();
  });

  it('shows the good messages as text among hostile ones, fails only the unreadable older page, and still sends', async () => {
    const base = Date.now() - 3_600_000;
    const entry = (n: number, body: string, extra: Record<string, unknown> = {}) => ({ id: randomUUID(), author: 'mallory', body, createdAt: base + n * 1000, ...extra });
    const repeated = randomUUID();
    const newest = [
      { id: randomUUID(), author: 'mallory', body: 'from the far future', createdAt: 1e16 },
      entry(45, 'repeated', { id: repeated }),
      entry(44, 'repeated', { id: repeated }),
      entry(43, 'typed wrong', { body: { html: '<b>typed wrong</b>' } }),
      entry(42, 'typed wrong', { author: 5 }),
      entry(41, 'x'.repeat(4001)),
      entry(40, IMAGE),
      entry(39, SCRIPT),
      ...Array.from({ length: 32 }, (_, i) => entry(32 - i, `good ${32 - i}`)),
    ];
    expect(newest).toHaveLength(40);
    // The node answers the room's first page with these; its own pages follow.
    const messagesPath = `/v1/vurma/spaces/${spaceId}/rooms/${roomId}/messages`;
    await alpha.addFault({ method: 'GET', path: messagesPath, times: 1, status: 200, body: { messages: newest, nextCursor: `${base}:${randomUUID()}` } });
    // Every later page sends its head and stalls: the read's one deadline ends it. A poll that
    // meets the rule fails silently; the older page fails with the room's sentence.
    await alpha.addFault({ method: 'GET', path: messagesPath, times: 4, stallMidBodyMs: 30_000 });
    await owner.reload();
    await openSpace();
    await chat().getByText('good 32', { exact: true }).waitFor();
    await chat().getByText(SCRIPT, { exact: true }).waitFor();
    await chat().getByText(IMAGE, { exact: true }).waitFor();
    // 32 good, the two texts of markup, the repeated id once.
    expect(await rows().count()).toBe(35);
    expect(await chat().getByText('repeated', { exact: true }).count()).toBe(1);
    for (const gone of ['typed wrong', 'from the far future', 'xxxx']) expect(await chat().getByText(gone).count()).toBe(0);
    expect(await chat().locator('img, script, b').count()).toBe(0);
    expect(await owner.evaluate(() => (window as unknown as { __hostile?: number }).__hostile)).toBeUndefined();

    // Scrolling to the top asks for the older page (unless the chat is asking already).
    await chat().evaluate((log) => {
      log.scrollTop = 0;
      log.dispatchEvent(new Event('scroll'));
    });
    const banner = owner.locator('.vurma-chat-error');
    await banner.waitFor({ timeout: 25_000 });
    expect(await banner.textContent()).toMatch(/^Room messages could not reach their Dovn\. \S/);
    expect(await rows().count()).toBe(35);
    await alpha.clearFaults();

    const composer = owner.getByRole('textbox', { name: /^Message #/ });
    await composer.fill('still usable');
    await composer.press('Enter');
    await chat().getByText('still usable', { exact: true }).waitFor();
    expect(await composer.inputValue()).toBe('');
    // Nothing the node holds was deleted on the client's say.
    expect((await alpha.requestLog()).filter((r) => r.method === 'DELETE')).toEqual([]);
    expect(pageErrors).toEqual([]);
  });

  it('goes on with the call while its host relays malformed signals from a peer that is not there', async () => {
    await owner.getByRole('button', { name: /^Join( \d+ in)? voice$/ }).click();
    const panel = owner.getByRole('region', { name: '#general voice call' });
    await panel.getByRole('button', { name: 'Leave voice' }).waitFor();
    const syncPath = `/v1/vurma/spaces/${spaceId}/rooms/${roomId}/voice/sync`;
    await expect.poll(async () => (await alpha.requestLog()).some((r) => r.path === syncPath)).toBe(true);
    const ownPeer = (await alpha.requestLog()).find((r) => r.path === syncPath)!.query.peerId;
    expect(ownPeer).toMatch(/^[0-9a-f-]{36}$/);

    // Lower than any id the page makes, so the page is the polite side and reads the ghost's offers.
    const ghost = '00000000-0000-4000-8000-000000000000';
    const from = (type: string, payload: unknown) => ({ fromPeerId: ghost, type, payload: typeof payload === 'string' ? payload : JSON.stringify(payload) });
    const signals = [
      from('offer', { type: 'offer', sdp: 5 }),
      from('offer', { type: 'offer', sdp: { lines: ['v=0'] } }),
      from('answer', { type: 'answer', sdp: 7 }),
      from('offer', { type: 'offer', sdp: `v=0\r\n${'a=x\r\n'.repeat(30_000)}` }),
      from('hangup', { type: 'offer', sdp: 'v=0\r\n' }),
      from('ice', { candidate: 7, sdpMLineIndex: 'zero' }),
    ];
    // An error shown for a moment counts too: the next good sync clears it.
    await owner.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { __voiceErrors: string[] }).__voiceErrors = seen;
      new MutationObserver(() => {
        const shown = document.querySelector('.voice-error')?.textContent;
        if (shown) seen.push(shown);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await alpha.addFault({
      method: 'GET',
      path: syncPath,
      times: 8,
      status: 200,
      body: { cursor: 0, participants: [{ peerId: ownPeer, username: ownerName }, { peerId: ghost, username: 'ghost' }], signals },
    });
    await panel.locator('.voice-card', { hasText: 'ghost' }).waitFor();
    // Once the host answers for itself again the ghost is gone, and the call never failed.
    await panel.locator('.voice-card', { hasText: 'ghost' }).waitFor({ state: 'detached', timeout: 20_000 });
    expect(await panel.locator('.voice-error').count()).toBe(0);
    expect(await owner.evaluate(() => (window as unknown as { __voiceErrors: string[] }).__voiceErrors)).toEqual([]);
    await panel.getByRole('button', { name: 'Leave voice' }).waitFor();
    expect(await panel.locator('.voice-card').count()).toBe(1);
    expect(pageErrors).toEqual([]);
    await panel.getByRole('button', { name: 'Leave voice' }).click();
  });
});
