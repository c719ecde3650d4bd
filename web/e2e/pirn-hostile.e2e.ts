// The feed in the real app, in the browser form, when a poster writes hostile posts through the
// node's own post route beside sound ones: the sound ones are shown, as text, the others are left
// out, Refresh keeps working and the section switch shows the screen asked for.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, registerOnPage, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, nodeServiceBinary, registerDesktopAccount, registerNodeInstance, startNodeService, type NodeService, hostedNodeOf, type HostedNode } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));
const suffix = Date.now().toString(36).slice(-6);
const ANN = `ann_${suffix}`;
const BEN = `ben_${suffix}`;
const MARKUP = '<script>window.__pwned=1</script><img src=x onerror="window.__pwned=2">';
const poll = <T,>(read: () => T | Promise<T>) => expect.poll(read, { timeout: 20_000, interval: 100 });

type Hosted = HostedNode;

describe.skipIf(skip)('Pirn with hostile posts among good ones', () => {
  let account: AccountService;
  let alpha: NodeService;
  let browser: Browser;
  let page: Page;
  let benToken = '';
  let benAlpha: Hosted;
  const pageErrors: string[] = [];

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
  /** A public post as Ben sends it, whatever it holds, under a committed reservation. */
  const benWrites = async (record: Record<string, unknown>): Promise<string> => {
    const text = JSON.stringify(record);
    const { reservationId } = (await asBen('POST', '/api/pirn/public-storage/reservations', { bytes: text.length + 512, nodeId: benAlpha.id })) as { reservationId: string };
    for (let tries = 0; tries < 100; tries += 1) {
      const answer = await fetch(`${alpha.origin('lan')}/v1/spaces/public/pirn/posts`, {
        method: 'POST',
        headers: { authorization: `Bearer ${alpha.ticket(benAlpha.id, benAlpha.ownerId)}`, 'content-type': 'application/json', 'x-ostemira-public-reservation': reservationId },
        body: text,
      });
      if (answer.status === 201) {
        const { post } = (await answer.json()) as { post: { id: string } };
        await asBen('PATCH', `/api/pirn/public-storage/reservations/${reservationId}`, { postId: post.id });
        return post.id;
      }
      if (answer.status === 400) throw new Error(`the node refused ${text.slice(0, 80)}: ${await answer.text()}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('the node never took the reserved post');
  };
  const bodies = () => page.locator('.pirn-card__body').allTextContents();
  const goTo = async (section: 'pirn' | 'dovn' | 'selto', title: string) => {
    await page.locator(`label[for="trelvo-section-${section}"]`).click();
    await page.waitForFunction((t) => document.title === t, title);
  };

  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-pirn-hostile-');
    account = await startAccountService({ binary: accountServiceBinary()!, webRoot, nodeSecret: newNodeSecret() });
    alpha = await startNodeService({ binary: nodeServiceBinary()!, name: 'Alpha Dovn', secret: account.nodeSecret!, listeners: ['lan'] });
    await registerNodeInstance(account, alpha);
    benToken = await registerDesktopAccount(account, BEN);
    benAlpha = await hostedNodeOf(alpha, BEN);
    await benWrites({ attachments: [], body: 'first good post' });
    // An empty quote, a quote of the wrong types, and markup as the text of a sound post.
    await benWrites({ attachments: [], body: 'empty quote', quote: {} });
    await benWrites({ attachments: [], body: 'broken quote', quote: { id: 5, body: ['x'], attachments: 'none', createdAt: 1e16, author: null } });
    await benWrites({ attachments: [], body: MARKUP });
    await benWrites({ attachments: [], body: 'second good post' });
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    page = await context.newPage();
    page.setDefaultTimeout(20_000);
    page.on('pageerror', (error) => pageErrors.push(`${error.message} ${error.stack ?? ''}`));
    await page.goto(`${account.origin}/index.html`);
    await registerOnPage(page, ANN, 'pirn hostile secret');
    await page.getByRole('heading', { name: 'Global timeline' }).waitFor();
  }, 240_000);

  afterAll(async () => {
    await browser?.close();
    await alpha?.close();
    await account?.close();
  });

  it('shows the good posts and the markup as text, leaves the broken quotes out, and raises no page error', async () => {
    await poll(bodies).toEqual(['second good post', MARKUP, 'first good post']);
    expect(await page.locator('.pirn-card__body script, .pirn-card__body img').count()).toBe(0);
    expect(await page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(pageErrors).toEqual([]);
  });

  it('refreshes, and a post written meanwhile comes in', async () => {
    await benWrites({ attachments: [], body: 'third good post', quote: {} });
    await benWrites({ attachments: [], body: 'fourth good post' });
    const refresh = page.getByRole('button', { name: 'Refresh feed' });
    await refresh.click();
    await poll(() => refresh.isDisabled()).toBe(false);
    await poll(bodies).toEqual(['fourth good post', 'second good post', MARKUP, 'first good post']);
    expect(pageErrors).toEqual([]);
  });

  it('switches to Dovn, to Selto and back, each showing its own screen', async () => {
    await goTo('dovn', 'Dovn · Trelvo');
    await page.getByRole('heading', { name: 'Dovn', exact: true }).waitFor();
    await goTo('selto', 'Selto · Trelvo');
    await poll(() => page.getByRole('heading', { name: 'Dovn', exact: true }).isVisible()).toBe(false);
    expect(await page.getByRole('heading', { name: 'Global timeline' }).isVisible()).toBe(false);
    await goTo('pirn', 'Pirn · Trelvo');
    await page.getByRole('heading', { name: 'Global timeline' }).waitFor();
    await poll(bodies).toEqual(['fourth good post', 'second good post', MARKUP, 'first good post']);
    expect(pageErrors).toEqual([]);
  });

  it('shows planted good posts beside records the node route could not produce, and stays usable', async () => {
    // Dated a minute back, so a post written later through the route comes first.
    const now = Date.now() - 60_000;
    const post = (body: string, at: number, extra: Record<string, unknown> = {}) => ({ id: randomUUID(), createdAt: at, body, author: BEN, attachments: [], ...extra });
    const plant = (record: Record<string, unknown>, id?: string) => alpha.plantRawPost(benAlpha.id, record, { space: 'public', id });
    const twin = randomUUID();
    await plant(post('fifth good post', now + 1_000));
    await plant(post('far future post', 1e16));
    await plant({ ...post('sixth good post', now + 3_000), id: twin });
    await plant({ ...post('twin of the sixth', now + 4_000), id: twin }, randomUUID());
    await plant(post('streamed post', now + 5_000, { attachments: [{ id: randomUUID(), kind: 'video', mimeType: 'application/vnd.apple.mpegurl', name: 'v.m3u8', size: 512 }] }));
    await plant(post('seventh good post', now + 6_000));
    const refresh = page.getByRole('button', { name: 'Refresh feed' });
    await refresh.click();
    await poll(() => refresh.isDisabled()).toBe(false);
    const older = ['fourth good post', 'second good post', MARKUP, 'first good post'];
    await poll(async () => (await bodies()).filter((b) => older.includes(b))).toEqual(older);
    const shown = await bodies();
    expect(shown).toContain('seventh good post');
    expect(shown).toContain('fifth good post');
    // One post per id: the twin takes one row, whichever copy the node served first.
    expect(shown.filter((b) => b === 'sixth good post' || b === 'twin of the sixth')).toHaveLength(1);
    for (const left of ['far future post', 'streamed post']) expect(shown).not.toContain(left);
    // Still usable: another refresh, and a post written meanwhile comes in.
    await benWrites({ attachments: [], body: 'eighth good post' });
    await refresh.click();
    await poll(() => refresh.isDisabled()).toBe(false);
    await poll(async () => (await bodies())[0]).toBe('eighth good post');
    expect(pageErrors).toEqual([]);
  }, 120_000);
});
