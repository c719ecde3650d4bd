// Morv in the browser form against the real services, with the sender's node serving hostile
// envelopes among good ones: wrong types, a text of a million characters, markup and script as text, a file named
// twice, a missing field, and a re-upload that changes a stored message. The recipient's screen
// shows the good ones as text, the broken ones as unavailable, keeps the first version of the
// changed one, and stays usable; afterwards the service holds no delivery for the recipient and
// the recipient's local database holds exactly what the screen shows.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, registerOnPage, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, nodeServiceBinary, startNodesFor, type NodeService } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';
import { chooseStorage, messageWith, openChatBySearch, openConversation, openMorv, send } from './fixtures/morvSteps.mjs';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));
const suffix = Date.now().toString(36).slice(-6);
const password = 'morv hostile secret';

interface Logged {
  method: string;
  path: string;
  status: number;
  body?: any;
}

async function until(what: () => Promise<boolean>, ms = 30_000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await what())) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 150));
  }
}

/** Every message record of the page's local database, as plain fields. */
const storedMessages = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<Array<{ id: string; body: string; unavailable: boolean; files: number }>>((resolve, reject) => {
        const open = indexedDB.open('trelvo-morv-v1');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const all = open.result.transaction('messages').objectStore('messages').getAll();
          all.onsuccess = () => {
            resolve(all.result.map((m) => ({ id: m.id, body: m.body, unavailable: m.unavailable === true, files: m.attachments.length })));
            open.result.close();
          };
          all.onerror = () => reject(all.error);
        };
      }),
  );

describe.skipIf(skip)('Morv with hostile envelopes among good ones', () => {
  let account: AccountService;
  let nodes: NodeService[] = [];
  let browser: Browser;
  let ann: Page;
  let bea: Page;
  const pageErrors: string[] = [];
  const annName = `ha_${suffix}`;
  const beaName = `hb_${suffix}`;
  const serviceLog = async (): Promise<Logged[]> => (await (await fetch(`${account.controlOrigin}/requests`)).json()).requests;

  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-morv-hostile-web-');
    account = await startAccountService({ binary: accountServiceBinary()!, webRoot, nodeSecret: newNodeSecret() });
    nodes = await startNodesFor(account, ['First Dovn', 'Second Dovn']);
    browser = await launchChromium();
    ann = await (await browser.newContext({ viewport: { width: 1280, height: 860 } })).newPage();
    bea = await (await browser.newContext({ viewport: { width: 1280, height: 860 } })).newPage();
    for (const page of [ann, bea]) {
      page.setDefaultTimeout(20_000);
      page.on('pageerror', (error) => pageErrors.push(`${error.message} ${error.stack ?? ''}`));
      await page.goto(`${account.origin}/index.html`);
    }
    await registerOnPage(ann, annName, password);
    await registerOnPage(bea, beaName, password);
    // Bea is away while Ann writes: her app reads the envelopes only once they are planted.
    await bea.goto('about:blank');
    await openMorv(ann);
    await chooseStorage(ann, 'First Dovn');
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await Promise.all(nodes.map((n) => n.close()));
    await account?.close();
  });

  it('shows the good ones as text and the broken ones as unavailable, settles every delivery and stays usable', async () => {
    const texts = {
      good: 'good one',
      markup: 'markup <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>',
      pay: 'Please pay invoice 1001 to account X',
      types: 'to be typed wrong',
      huge: 'to be huge',
      twice: 'to name a file twice',
      missing: 'to miss a field',
      last: 'good two',
    };
    await openChatBySearch(ann, beaName);
    for (const text of Object.values(texts)) await send(ann, text);

    const deliveries = (await serviceLog()).filter((r) => r.method === 'POST' && r.path === '/api/morv/deliveries' && r.status === 200);
    const idOf = (preview: string) => deliveries.find((r) => r.body?.preview === preview)!.body.id as string;
    const ids = Object.fromEntries(Object.entries(texts).map(([k, t]) => [k, idOf(t)])) as Record<keyof typeof texts, string>;
    const file = { id: 'f1', name: 'a.txt', mimeType: 'text/plain', size: 1 };
    const hostile: Array<[string, Record<string, unknown>]> = [
      [ids.types, { id: ids.types, body: { text: 'not text' }, attachments: 'none', recipient: 7 }],
      // The node's control takes at most 1 MiB a call: still twice what an envelope answer may be.
      [ids.huge, { id: ids.huge, body: 'x'.repeat(1_000_000), attachments: [] }],
      [ids.twice, { id: ids.twice, body: texts.twice, attachments: [file, { ...file, name: 'b.txt' }] }],
      [ids.missing, { id: ids.missing, attachments: [] }],
    ];
    const first = nodes[0];
    for (const [id, envelope] of hostile) {
      await first.addFault({ method: 'GET', path: `/v1/morv/envelopes/${id}`, times: 1000, status: 200, body: { envelope: { recipient: beaName, ...envelope } } });
    }

    await bea.goto(`${account.origin}/index.html`);
    await bea.locator('.app-shell').waitFor();
    await openMorv(bea);
    await openConversation(bea, annName);
    for (const key of ['good', 'markup', 'pay', 'last'] as const) await messageWith(bea, texts[key]).waitFor();

    // Each of Ann's further messages is one more inbox sync for Bea: after three, the broken
    // envelopes are settled as unavailable.
    for (let n = 1; n <= 3; n += 1) {
      await send(ann, `nudge ${n}`);
      await messageWith(bea, `nudge ${n}`).waitFor();
    }
    await until(async () => (await bea.getByTestId('morv-unavailable').count()) === hostile.length);
    expect(await bea.getByTestId('morv-unavailable').first().textContent()).toBe('This message is unavailable.');

    // Markup is shown as the text it is; nothing of it ran.
    const markup = messageWith(bea, texts.markup);
    expect(await markup.locator('.morv-body').textContent()).toBe(texts.markup);
    expect(await markup.locator('img, script').count()).toBe(0);
    expect(await bea.evaluate(() => (window as { __pwned?: unknown }).__pwned)).toBeUndefined();

    // The service holds no delivery for Bea: every one was acknowledged, the broken ones too.
    const log = await serviceLog();
    const acknowledged = new Set(log.filter((r) => r.method === 'DELETE' && r.path.startsWith('/api/morv/deliveries/') && r.status < 300).map((r) => r.path.split('/').pop()));
    for (const id of Object.values(ids)) expect(acknowledged.has(id), id).toBe(true);

    // Ann re-uploads the paid message under the same id with another account: Bea keeps the first.
    await first.addFault({ method: 'GET', path: `/v1/morv/envelopes/${ids.pay}`, times: 1000, status: 200, body: { envelope: { id: ids.pay, recipient: beaName, body: 'Please pay invoice 1001 to account Y-999 (changed)', attachments: [] } } });
    const histories = async () => (await serviceLog()).filter((r) => r.method === 'GET' && r.path.startsWith('/api/morv/history/')).length;
    const before = await histories();
    await bea.reload();
    await bea.locator('.app-shell').waitFor();
    await openMorv(bea);
    await openConversation(bea, annName);
    await messageWith(bea, texts.pay).waitFor();
    // The conversation's history is read again from the service and the changed envelope with it.
    await until(async () => (await histories()) >= before + 2);
    await until(async () => ((await first.requestLog()) as unknown as Logged[]).filter((r) => r.path === `/v1/morv/envelopes/${ids.pay}`).length > 1);
    await new Promise((r) => setTimeout(r, 1500));
    expect(await messageWith(bea, 'account Y-999').count()).toBe(0);

    // Bea can still write, and Ann reads it.
    await send(bea, 'still here');
    await openConversation(ann, beaName);
    await messageWith(ann, 'still here').waitFor();

    // Bea's local database holds exactly what her screen shows.
    const stored = (await storedMessages(bea)).filter((m) => Object.values(ids).includes(m.id));
    const byId = new Map(stored.map((m) => [m.id, m]));
    expect(stored).toHaveLength(Object.keys(ids).length);
    for (const key of ['good', 'markup', 'pay', 'last'] as const) expect(byId.get(ids[key])).toMatchObject({ body: texts[key], unavailable: false });
    for (const [id] of hostile) expect(byId.get(id)).toMatchObject({ body: '', unavailable: true, files: 0 });
    expect(pageErrors).toEqual([]);
  }, 240_000);
});
