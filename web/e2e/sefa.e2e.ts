// The Sefa section inside the real app, in the browser form, in headless Chromium, against the
// real account service and two real nodes: a new user's unpublished profile, a save with every
// text, a bare-host website, an avatar and a banner through the editor, the same profile read
// back from the node after a reload, markup shown as text, and the page after the Dovn page has
// cleared the node that held the profile.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, registerOnPage, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, nodeServiceBinary, startNodesFor, type NodeService } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';
import { veilContrast } from './contrast';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));
const suffix = Date.now().toString(36).slice(-6);
const username = `sefa_${suffix}`;
const password = 'sefa e2e secret';
const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const shotsDir = process.env.TRELVO_SCREENSHOTS_DIR;

/** A PNG drawn by the page's own canvas: a soft gradient with a few rings, so a shot shows it. */
async function drawnPng(page: Page, width: number, height: number, from: string, to: string): Promise<Buffer> {
  const base64 = await page.evaluate(
    ([w, h, a, b]) => {
      const canvas = document.createElement('canvas');
      canvas.width = w as number;
      canvas.height = h as number;
      const g = canvas.getContext('2d')!;
      const fill = g.createLinearGradient(0, 0, w as number, h as number);
      fill.addColorStop(0, a as string);
      fill.addColorStop(1, b as string);
      g.fillStyle = fill;
      g.fillRect(0, 0, w as number, h as number);
      g.strokeStyle = '#ffffff55';
      g.lineWidth = Math.max(2, (h as number) / 40);
      for (let i = 1; i <= 4; i++) {
        g.beginPath();
        g.arc((w as number) * 0.78, (h as number) * 0.3, ((h as number) / 5) * i, 0, Math.PI * 2);
        g.stroke();
      }
      return canvas.toDataURL('image/png').slice('data:image/png;base64,'.length);
    },
    [width, height, from, to] as const,
  );
  return Buffer.from(base64, 'base64');
}

describe.skipIf(skip)('Sefa in the browser against the local service and two nodes', () => {
  let account: AccountService;
  let nodes: NodeService[] = [];
  let browser: Browser;
  let page: Page;
  const pageErrors: string[] = [];

  const snap = async (name: string) => {
    if (!shotsDir) return;
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
      await page.waitForTimeout(150);
      await page.screenshot({ path: `${shotsDir}/sefa-web-${name}-${theme}.png` });
    }
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  };
  const serviceLog = async (): Promise<string[]> => {
    const answer = await fetch(`${account.controlOrigin}/requests`);
    const { requests } = (await answer.json()) as { requests: Array<{ method: string; path: string }> };
    return requests.map((r) => `${r.method} ${r.path}`);
  };
  const pointer = async () => {
    return (await page.evaluate(async () => (await fetch('/api/profile', { credentials: 'include' })).json())) as {
      profile: { nodeId: string; profileFileId: string; avatarFileId: string | null; bannerFileId: string | null } | null;
    };
  };
  const openSefa = async () => {
    await page.locator('.header-actions .header-action', { hasText: 'Sefa' }).click();
    await page.locator('.sefa-page').waitFor();
  };
  const detail = (term: string) => page.locator('.sefa-details div', { has: page.locator('dt', { hasText: term }) }).locator('dd');
  const ownCard = () => page.locator('.pirn-card', { has: page.locator('.pirn-card__body', { hasText: 'Before the profile' }) });
  const loaded = (selector: string) =>
    page.evaluate((s) => {
      const img = document.querySelector(s) as HTMLImageElement | null;
      return !!img && img.complete && img.naturalWidth > 0;
    }, selector);

  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-sefa-web-');
    account = await startAccountService({ binary: accountServiceBinary()!, webRoot, nodeSecret: newNodeSecret() });
    nodes = await startNodesFor(account, ['Alpha Dovn', 'Beta Dovn']);
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    page = await context.newPage();
    page.setDefaultTimeout(15_000);
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.goto(`${account.origin}/index.html`);
    await registerOnPage(page, username, password);
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await Promise.all(nodes.map((n) => n.close()));
    await account?.close();
  });

  it('shows a new user by name with "Not published yet"', async () => {
    await openSefa();
    await expect.poll(() => page.locator('.sefa-name').textContent()).toBe(username);
    expect(await detail('Last updated').textContent()).toBe('Not published yet');
    expect(await page.locator('.sefa-hero').textContent()).toContain('Add a short description so people know what matters to you.');
    // Nothing is visible to anyone before a save.
    expect(await page.locator('.sefa-header .sefa-badge').textContent()).toBe('Not visible until you save');
    expect(await page.locator('.sefa-hero .sefa-badge').textContent()).toBe('Not published');
    expect(await page.locator('.sefa-hero').textContent()).toContain('Make it yours');
    // The empty banner's words read against the middle of its gradient, where they stand, in both themes.
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
      const ratio = await veilContrast(
        page.locator('.sefa-banner--empty span'),
        'color-mix(in srgb, var(--sui-primary) 50%, color-mix(in srgb, var(--sui-primary) 35%, #72b8c2))',
      );
      expect(ratio, theme).toBeGreaterThanOrEqual(4.5);
    }
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    expect(await serviceLog()).toContain('GET /api/profile');
    // The editor takes the keys at once: Escape closes it unsaved.
    await page.getByRole('button', { name: 'Edit profile' }).click();
    await page.getByRole('dialog', { name: 'Edit profile' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Edit profile' }).waitFor({ state: 'detached' });
  });

  it.each([
    ['an address without http', 'website', 'ftp://example.org', 'Website must start with https:// or http://.'],
    ['a blank nickname', 'nickname', '   ', 'Nickname must be 1–64 characters.'],
    ['a description too long', 'description', 'x'.repeat(300), 'Description must be 280 characters or less.'],
  ])('refuses %s under its own field, marked, in view and focused', async (_name, field, value, sentence) => {
    await page.getByRole('button', { name: 'Edit profile' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit profile' });
    await dialog.waitFor();
    // Past the input's own cap, as a paste through the page could.
    await dialog.locator(`[name="${field}"]`).evaluate((el, v) => {
      const input = el as HTMLInputElement;
      input.removeAttribute('maxlength');
      input.value = v;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }, value);
    await dialog.locator('fieldset').evaluate((e, bottom) => e.scrollTo(0, bottom ? e.scrollHeight : 0), field === 'nickname');
    await dialog.getByRole('button', { name: 'Save profile' }).click();
    const input = dialog.locator(`[name="${field}"]`);
    await expect.poll(() => input.getAttribute('aria-invalid')).toBe('true');
    const described = await input.getAttribute('aria-describedby');
    expect(await page.locator(`#${described}`).textContent()).toBe(sentence);
    expect(await dialog.locator('[aria-invalid="true"]').count()).toBe(1);
    expect(await dialog.locator('.sefa-editor-error').count()).toBe(0);
    expect(await input.evaluate((el) => el === document.activeElement)).toBe(true);
    const inView = () =>
      input.evaluate((el) => {
        const scroller = el.closest('fieldset')!;
        const box = el.getBoundingClientRect();
        const view = scroller.getBoundingClientRect();
        const note = document.getElementById(el.getAttribute('aria-describedby')!)!.getBoundingClientRect();
        return box.top >= view.top && note.bottom <= view.bottom;
      });
    await expect.poll(inView).toBe(true);
    if (field === 'website') await snap('editor-website-error');
    expect(await serviceLog()).not.toContain('POST /api/profile/reservations');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('shows her own post in Pirn under her user name while nothing is published', async () => {
    await page.locator('label[for="trelvo-section-pirn"]').click();
    await page.getByRole('button', { name: 'Create a post' }).click();
    await page.getByRole('button', { name: /^Choose storage Dovn, currently/ }).click();
    const picker = page.getByRole('dialog', { name: 'Post storage' });
    await picker.getByRole('radio', { name: /, Private Dovn$/ }).first().click();
    await picker.getByRole('button', { name: 'Save' }).click();
    await picker.waitFor({ state: 'detached' });
    await page.getByRole('textbox', { name: 'Post text' }).fill('Before the profile');
    await page.getByRole('button', { name: 'Post', exact: true }).click();
    await page.getByRole('dialog', { name: 'Create a post' }).waitFor({ state: 'detached', timeout: 30_000 });
    const card = ownCard();
    await card.waitFor();
    await expect.poll(() => card.locator('.pirn-card__name').textContent()).toBe(username);
    await card.getByRole('button', { name: `Open ${username}'s public profile` }).waitFor();
    expect(await card.locator('.pirn-chip__avatar img').count()).toBe(0);
    await openSefa();
  });

  it('saves every text, a bare-host website, an avatar and a banner through the editor and shows them', async () => {
    const avatar = await drawnPng(page, 256, 256, '#3c71b8', '#85b6e2');
    const banner = await drawnPng(page, 1200, 360, '#2f5f9e', '#7fc3c9');
    await page.getByRole('button', { name: 'Edit profile' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit profile' });
    await dialog.waitFor();
    expect(await dialog.locator('[name="nickname"]').inputValue()).toBe(username);
    await dialog.locator('[name="nickname"]').fill('  Ann Example  ');
    await dialog.locator('[name="headline"]').fill('Mapping quiet corners of the city');
    await dialog.locator('[name="status"]').fill('Out sketching');
    await dialog.locator('[name="pronouns"]').fill('she / her');
    await dialog.locator('[name="location"]').fill('Lisbon, Earth');
    await dialog.locator('[name="website"]').fill('https://example.org');
    await dialog.locator('[name="description"]').fill(`${HOSTILE}\nDrawing maps by hand.`);
    await dialog.getByRole('button', { name: 'Ocean' }).click();
    await dialog.getByLabel('Avatar image file').setInputFiles({ name: 'avatar.png', mimeType: 'image/png', buffer: avatar });
    await dialog.getByLabel('Banner image file').setInputFiles({ name: 'banner.png', mimeType: 'image/png', buffer: banner });
    await dialog.getByRole('img', { name: 'New banner preview' }).waitFor();
    await dialog.getByRole('img', { name: 'New avatar preview' }).waitFor();
    await dialog.locator('fieldset').evaluate((e) => e.scrollTo(0, 0));
    await snap('editor');

    await dialog.getByRole('button', { name: 'Save profile' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 30_000 });
    expect(await page.locator('.sefa-name').textContent()).toBe('Ann Example');
    expect(await page.locator('.sefa-headline').textContent()).toBe('Mapping quiet corners of the city');
    expect(await page.locator('.sefa-status').textContent()).toBe('Out sketching');
    const link = detail('Website').locator('a');
    expect(await link.textContent()).toBe('example.org');
    expect(await link.getAttribute('href')).toBe('https://example.org/');
    expect(await link.getAttribute('rel')).toBe('noopener noreferrer');
    expect(await detail('Last updated').textContent()).not.toBe('Not published yet');
    expect(await page.locator('.sefa-header .sefa-badge').textContent()).toBe('Visible to everyone');
    expect(await page.locator('.sefa-hero .sefa-badge').textContent()).toBe('Public');
    await expect.poll(() => loaded('.sefa-avatar img')).toBe(true);
    await expect.poll(() => loaded('.sefa-banner img')).toBe(true);
    expect(await page.locator('.sefa-page').getAttribute('data-accent')).toBe('ocean');

    const log = await serviceLog();
    expect(log).toContain('POST /api/profile/reservations');
    expect(log.some((line) => line.startsWith('PATCH /api/profile/reservations/'))).toBe(true);
    const { profile } = await pointer();
    expect(profile?.avatarFileId && profile.bannerFileId && profile.profileFileId).toBeTruthy();
    await snap('page');
  });

  it('shows the saved nickname and avatar on her post in Pirn without a reload', async () => {
    await page.locator('label[for="trelvo-section-pirn"]').click();
    const card = ownCard();
    await expect.poll(() => card.locator('.pirn-card__name').textContent()).toBe('Ann Example');
    await card.getByRole('button', { name: "Open Ann Example's public profile" }).waitFor();
    await expect.poll(() => loaded('.pirn-card .pirn-chip__avatar img')).toBe(true);
    await openSefa();
  });

  it('shows the description with markup as text, keeping its line break', async () => {
    const description = page.locator('.sefa-hero .sefa-description');
    expect(await description.innerText()).toBe(`${HOSTILE}\nDrawing maps by hand.`);
    expect(await page.locator('.sefa-page img[src="x"]').count()).toBe(0);
    expect(await description.evaluate((e) => getComputedStyle(e).whiteSpace)).toBe('pre-line');
    expect(await page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
  });

  it('loads the same profile from its node after a reload', async () => {
    const { profile } = await pointer();
    for (const node of nodes) await node.clearRequestLog();
    await page.reload();
    await page.locator('.app-shell').waitFor({ timeout: 20_000 });
    await openSefa();
    await expect.poll(() => page.locator('.sefa-name').textContent()).toBe('Ann Example');
    await expect.poll(() => loaded('.sefa-avatar img')).toBe(true);
    await expect.poll(() => loaded('.sefa-banner img')).toBe(true);
    expect(await detail('Website').locator('a').textContent()).toBe('example.org');
    expect(await detail('Pronouns').textContent()).toBe('she / her');
    expect(await detail('Location').textContent()).toBe('Lisbon, Earth');
    // The file and both images came from the node the pointer names.
    const reads = (await Promise.all(nodes.map((n) => n.requestLog()))).flat().filter((r) => r.method === 'GET').map((r) => r.path);
    for (const id of [profile!.profileFileId, profile!.avatarFileId!, profile!.bannerFileId!]) expect(reads.some((path) => path.includes(id))).toBe(true);
    expect(pageErrors).toEqual([]);
  });

  it('after the Dovn page deleted the content of the node that held it, shows the failure and the user, and saves anew', async () => {
    const { profile } = await pointer();
    const nodes = (await page.evaluate(async () => (await fetch('/api/nodes', { credentials: 'include' })).json())) as { nodes: Array<{ id: string; deviceName: string }> };
    const nodeName = nodes.nodes.find((n) => n.id === profile!.nodeId)?.deviceName;
    expect(nodeName, JSON.stringify({ profile, nodes })).toBeTruthy();
    await page.locator('label[for="trelvo-section-dovn"]').click();
    await page.getByRole('navigation', { name: 'Your nodes' }).getByRole('button', { name: new RegExp(nodeName!) }).click();
    await page.getByRole('button', { name: 'Delete content…' }).click();
    await page.getByRole('button', { name: 'Delete everything' }).click();
    await expect.poll(() => page.getByRole('button', { name: 'Delete content…' }).isEnabled()).toBe(true);

    await page.reload();
    await page.locator('.app-shell').waitFor({ timeout: 20_000 });
    await openSefa();
    const alert = page.locator('.sefa-page [role="alert"]');
    await alert.waitFor();
    const failure = (await alert.textContent())!.trim();
    expect(failure).not.toBe('');
    // The failure names no ticket and no address of the node's file.
    expect(failure).not.toMatch(/ticket|access_token|https?:\/\//i);
    expect(await page.locator('.sefa-name').textContent()).toBe(username);

    // Nothing of the old version could be read, so the editor says what a save now does.
    await page.getByRole('button', { name: 'Edit profile' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit profile' });
    expect(await dialog.getByRole('note').textContent()).toBe(
      'Your published profile could not be read. Saving now publishes a new profile without its earlier avatar and banner.',
    );
    await dialog.locator('[name="nickname"]').fill('Ann Again');
    await dialog.getByRole('button', { name: 'Save profile' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 30_000 });
    expect(await page.locator('.sefa-name').textContent()).toBe('Ann Again');
    expect(await page.locator('.sefa-page [role="alert"]').count()).toBe(0);
    const saved = (await pointer()).profile!;
    expect(saved.profileFileId).not.toBe(profile!.profileFileId);
    expect(saved.avatarFileId).toBeNull();
    expect(saved.bannerFileId).toBeNull();
    expect(pageErrors).toEqual([]);
  });
});
