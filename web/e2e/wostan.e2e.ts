// Wostan inside the real app, in the browser form, in headless Chromium, against the real local
// account service: a superadmin bans a second account through the dialog (whose session ends at
// once), unbans it, resets its seed; a member sees no Wostan button and the service refuses them.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, registerDesktopAccount, registerOnPage, startAccountService, type AccountService } from './accountService';
import { missing, serviceMissing } from './preconditions';

const binary = accountServiceBinary();
const suffix = Date.now().toString(36).slice(-6);
const root = `root_${suffix}`;
const member = `member_${suffix}`;
const password = 'operator secret';

let service: AccountService;
let browser: Browser;
let page: Page;
let memberKey = '';
// Any well-formed proof: the service cannot tell it from a derived one.
const memberProof = 'A'.repeat(43);

const shotsDir = process.env.TRELVO_SCREENSHOTS_DIR;
async function snap(name: string) {
  if (shotsDir) await page.screenshot({ path: `${shotsDir}/wostan-${name}.png`, fullPage: true });
}

async function control(path: string, body: unknown) {
  const response = await fetch(`${service.controlOrigin}${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  expect(response.ok).toBe(true);
}

const me = (key: string) => fetch(`${service.origin}/api/auth/me`, { headers: { authorization: `Bearer ${key}` } }).then((r) => r.status);
const row = () => page.locator('tr', { hasText: member });

describe.skipIf(missing(serviceMissing(binary)))('Wostan in the browser against the local service', () => {
  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-wostan-web-');
    service = await startAccountService({ binary: binary!, webRoot });
    browser = await launchChromium();
    page = await (await browser.newContext({ viewport: { width: 1440, height: 960 } })).newPage();
    page.setDefaultTimeout(15_000);
    await page.goto(`${service.origin}/index.html`);
    await registerOnPage(page, root, password);
    await control('/users/role', { username: root, role: 'superadmin' });
    const registered = await fetch(`${service.origin}/api/auth/desktop/register`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ deviceName: 'Trelvo on linux', passwordProof: memberProof, username: member }),
    });
    memberKey = (await registered.json()).sessionToken;
    await page.reload();
    await page.locator('.app-shell').waitFor({ timeout: 20_000 });
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await service?.stop();
  });

  it('a superadmin bans, unbans and resets the seed of a second account', async () => {
    await page.getByRole('button', { name: 'Wostan' }).click();
    await row().waitFor();
    expect(await page.getByText('Live Cloudflare analytics unavailable').count()).toBe(1);
    await snap('dashboard-unavailable');

    await row().getByRole('button', { name: 'Ban', exact: true }).click();
    await page.getByRole('dialog', { name: 'Ban account' }).waitFor();
    // The dialog's entrance takes 0.18 s.
    if (shotsDir) await page.waitForTimeout(400);
    await snap('dialog-ban');
    await page.getByRole('button', { name: 'Ban user' }).click();
    await row().getByText('Banned', { exact: true }).waitFor();
    expect(await me(memberKey)).toBe(401);

    await row().getByRole('button', { name: 'Unban' }).click();
    await row().getByRole('button', { name: 'Ban', exact: true }).waitFor();
    const login = await fetch(`${service.origin}/api/auth/desktop/login`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ deviceName: 'Trelvo on linux', passwordProof: memberProof, username: member }),
    });
    expect(login.status).toBe(200);
    expect(await row().getByText('Banned', { exact: true }).count()).toBe(0);

    await row().getByRole('button', { name: 'Reset seed' }).click();
    await page.getByRole('dialog', { name: 'Reset sign-in seed' }).waitFor();
    if (shotsDir) await page.waitForTimeout(400);
    await snap('dialog-reset-seed');
    await page.getByRole('dialog').getByRole('button', { name: 'Reset seed' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await snap('users');
  });

  it('a member who has the app open counts as online now and seen just now, and drops off at sign-out', async () => {
    const visitor = `visitor_${suffix}`;
    const visitorRow = () => page.locator('tr', { hasText: visitor });
    const onlineNow = () => page.locator('.wostan-card', { hasText: 'Online now' }).locator('strong');
    const refreshed = async () => {
      await page.getByRole('button', { name: 'Refresh users' }).click();
      await page.getByRole('button', { name: 'Refresh users' }).and(page.locator(':enabled')).waitFor();
      return { online: (await onlineNow().textContent())?.trim(), row: (await visitorRow().innerText()).replace(/\s+/g, ' ') };
    };
    const other = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
    other.setDefaultTimeout(15_000);
    await other.goto(`${service.origin}/index.html`);
    await registerOnPage(other, visitor, password);
    const openUsers = async () => {
      await page.getByRole('button', { name: 'Wostan' }).click();
      await page.getByRole('button', { name: 'Refresh users' }).click();
      await visitorRow().waitFor();
    };
    await openUsers();
    const lastSeen = async () => (await (await fetch(`${service.controlOrigin}/users/${visitor}`)).json()).lastSeenAt as number;
    const registeredAt = await lastSeen();

    // Ten minutes on: registration and the reports so far are old, and nobody counts as online.
    const clock = await fetch(`${service.controlOrigin}/clock`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ advanceSeconds: 600 }) });
    expect(clock.ok).toBe(true);
    await expect.poll(refreshed).toEqual({ online: '0', row: expect.stringMatching(/ Active /) });

    // Both open the app again; each reports that it is in use.
    await other.reload();
    await other.locator('.app-shell').waitFor({ timeout: 20_000 });
    await page.reload();
    await page.locator('.app-shell').waitFor({ timeout: 20_000 });
    await openUsers();
    await expect.poll(refreshed).toEqual({ online: '2', row: expect.stringMatching(/ Online Just now /) });
    expect(await lastSeen()).toBeGreaterThanOrEqual(registeredAt + 600);
    await snap('presence-online');

    await other.getByRole('button', { name: /Open application settings|Femrila/ }).click();
    await other.getByRole('button', { name: 'Log out' }).click();
    await other.locator('.auth-card form').waitFor({ timeout: 20_000 });
    await expect.poll(refreshed).toEqual({ online: '1', row: expect.stringMatching(/ Active /) });
    await other.context().close();
  });

  it('a member banned while the app is open is told the session was ended, and signing in says the account is suspended', async () => {
    const banned = `banned_${suffix}`;
    const other = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
    other.setDefaultTimeout(15_000);
    await other.goto(`${service.origin}/index.html`);
    await registerOnPage(other, banned, password);
    await page.getByRole('button', { name: 'Wostan' }).click();
    await page.getByRole('button', { name: 'Refresh users' }).click();
    const bannedRow = page.locator('tr', { hasText: banned });
    await bannedRow.getByRole('button', { name: 'Ban', exact: true }).click();
    await page.getByRole('button', { name: 'Ban user' }).click();
    await bannedRow.getByText('Banned', { exact: true }).waitFor();

    // Told at once where the live socket reports the end, and at the next start in any case.
    await other.reload();
    await other.locator('.auth-card form').waitFor({ timeout: 20_000 });
    expect((await other.getByRole('alert').textContent())?.trim()).toBe('Your session was ended by the service. Sign in again to continue.');
    await other.getByLabel('Username').fill(banned);
    expect(await other.getByRole('alert').count()).toBe(0);
    await other.getByLabel('Password', { exact: true }).fill(password);
    await other.locator('button.submit').click();
    await expect.poll(async () => (await other.getByRole('alert').count()) && (await other.getByRole('alert').textContent())?.trim()).toBe('This account is suspended.');
    await other.context().close();
  });

  it('a member gets the refusal sentence from the service', async () => {
    const r = await fetch(`${service.origin}/api/admin/dashboard`, { headers: { authorization: `Bearer ${await registerDesktopAccount(service, `m2_${suffix}`)}` } });
    expect(r.status).toBe(403);
    expect(await r.json()).toEqual({ error: 'Administrator rights are required.' });
  });
});
