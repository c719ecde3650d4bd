// The browser form of the authentication area in headless Chromium, against the real local account
// service serving a build of the page: cookie sessions, proofs derived in the page, the service's
// own sentences.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { buildWebRoot, accountServiceBinary, startAccountService, type AccountService } from './accountService';
import { missing, serviceMissing } from './preconditions';

const binary = accountServiceBinary();

let service: AccountService;
let browser: Browser;
let pageUrl: string;


const suffix = Date.now().toString(36).slice(-6);
const first = `ada_${suffix}`;
const renamed = `Ada_New_${suffix}`;
const password = 'correct horse';
const newPassword = 'battery staple ✓';

async function openPage(context?: BrowserContext): Promise<Page> {
  const page = await (context ?? (await browser.newContext({ viewport: { width: 1440, height: 900 } }))).newPage();
  page.setDefaultTimeout(15_000);
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(pageUrl);
  return page;
}

async function signIn(page: Page, name: string, secret: string, mode: 'login' | 'register' = 'login') {
  await page.locator('.auth-card form').waitFor();
  if (mode === 'register') await page.getByRole('tab', { name: 'Register' }).click();
  await page.getByLabel('Username').fill(name);
  await page.getByLabel('Password', { exact: true }).fill(secret);
  if (mode === 'register') await page.getByLabel('Confirm password').fill(secret);
  await page.locator('button.submit').click();
}

const signedInAs = (page: Page) => page.locator('.account-username').textContent({ timeout: 20_000 });
const alertText = async (page: Page) => (await page.getByRole('alert').first().textContent({ timeout: 20_000 }))?.trim();

async function logOut(page: Page) {
  await page.getByRole('button', { name: 'Log out' }).click();
  await page.locator('.auth-card form').waitFor({ timeout: 20_000 });
}

describe.skipIf(missing(serviceMissing(binary)))('browser authentication against the local service', () => {
  let page: Page;

  beforeAll(async () => {
    const webRoot = await buildWebRoot('e2e/fixtures/auth.html', 'trelvo-auth-web-');
    service = await startAccountService({ binary: binary!, webRoot });
    pageUrl = `${service.origin}/e2e/fixtures/auth.html`;
    browser = await launchChromium();
    page = await openPage();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await service?.close();
  });

  it('shows the session check, then the sign-in card in login mode', async () => {
    await page.locator('.auth-card form').waitFor();
    expect(await page.title()).toBe('Welcome · Trelvo');
    // Nobody has signed in here yet, and the local service speaks plain http: no promise of either.
    expect(await page.locator('#auth-title').textContent()).toBe('Welcome to Trelvo');
    expect(await page.locator('.security-note').textContent()).toContain('Your session stays in a protected browser cookie.');
    expect((await page.locator('.auth-footer').innerText()).replace(/\s+/g, ' ')).toBe('Trelvo · Open beta Unencrypted connection');
    await page.getByRole('button', { name: /Sign in with a seed/ }).click();
    expect(await page.locator('.auth-note').textContent()).toBe('Your seed is never saved on this device.');
    if (process.env.TRELVO_SCREENSHOTS_DIR) await page.screenshot({ path: `${process.env.TRELVO_SCREENSHOTS_DIR}/auth-first-seed.png` });
    await page.getByRole('button', { name: 'Back to password' }).click();
    if (process.env.TRELVO_SCREENSHOTS_DIR) await page.screenshot({ path: `${process.env.TRELVO_SCREENSHOTS_DIR}/auth-first.png` });
  });

  it('the sign-in screen scrolls only when the window is shorter than its content', async () => {
    await page.locator('.auth-card form').waitFor();
    // What can be scrolled, in the screen itself or in the page around it.
    const overflow = () =>
      page.evaluate(() => {
        const screen = document.querySelector('.auth-screen')!;
        const root = document.scrollingElement!;
        return screen.scrollHeight - screen.clientHeight + (root.scrollHeight - root.clientHeight);
      });
    // The ambient shapes reach past the bottom edge; they must not make room to scroll into.
    expect(await overflow()).toBe(0);
    await page.setViewportSize({ width: 1440, height: 560 });
    try {
      expect(await overflow()).toBeGreaterThan(0);
      await page.locator('.security-note').scrollIntoViewIfNeeded();
      expect(await page.locator('.security-note').isVisible()).toBe(true);
    } finally {
      await page.setViewportSize({ width: 1440, height: 900 });
    }
  });

  it('the sign-in card takes the light palette in the light theme and the dark one in the dark theme', async () => {
    await page.locator('.auth-card form').waitFor();
    const palette = () =>
      page.locator('.auth-card:has(form)').evaluate((card) => {
        const style = getComputedStyle(card);
        const input = getComputedStyle(card.querySelector('input')!);
        return { background: style.backgroundColor, text: style.color, field: input.color, fieldBackground: input.backgroundColor };
      });
    const light = await palette();
    expect(light.background).toBe('rgb(230, 235, 243)');
    expect(light.text).toBe('rgb(45, 56, 76)');
    expect(light.field).toBe('rgb(45, 56, 76)');
    expect(light.fieldBackground).toBe('rgb(230, 235, 243)');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    try {
      expect(await palette()).toEqual({ background: 'rgb(42, 45, 53)', text: 'rgb(226, 232, 240)', field: 'rgb(226, 232, 240)', fieldBackground: 'rgb(42, 45, 53)' });
    } finally {
      await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
    }
  });

  it('refuses bad input on the screen before anything is sent', async () => {
    await page.getByLabel('Username').fill('_x');
    await page.getByLabel('Password', { exact: true }).fill('secret1');
    await page.locator('button.submit').click();
    expect(await alertText(page)).toBe('Use 3–32 letters, numbers, or inner underscores.');
    expect(await page.getByLabel('Username').getAttribute('aria-invalid')).toBe('true');
  });

  it.each([
    ['a name the rules refuse', 'register', '_x', 'secret1', 'secret1', 'Username', 'Use 3–32 letters, numbers, or inner underscores.'],
    ['a short password', 'register', 'fine_name', 'abc', 'abc', 'Password', 'Password must be 6–32 characters.'],
    ['a confirmation that differs', 'register', 'fine_name', 'secret1', 'secret2', 'Confirm password', 'Passwords do not match.'],
    ['a short password at sign-in', 'login', 'fine_name', 'abc', '', 'Password', 'Password must be 6–128 characters.'],
  ] as const)('%s marks the field it is about, points it at the sentence and takes the focus there', async (_name, mode, name, secret, confirmation, field, sentence) => {
    await page.reload();
    await page.locator('.auth-card form').waitFor();
    await page.getByRole('tab', { name: mode === 'register' ? 'Register' : 'Log in' }).click();
    await page.getByLabel('Username').fill(name);
    await page.getByLabel('Password', { exact: true }).fill(secret);
    if (mode === 'register') await page.getByLabel('Confirm password').fill(confirmation);
    await page.locator('button.submit').click();
    expect(await alertText(page)).toBe(sentence);
    const labels = mode === 'register' ? ['Username', 'Password', 'Confirm password'] : ['Username', 'Password'];
    const marks = await Promise.all(
      labels.map(async (label) => {
        const input = page.getByLabel(label, { exact: true });
        return [label, await input.getAttribute('aria-invalid'), await input.getAttribute('aria-describedby')];
      }),
    );
    expect(marks).toEqual(labels.map((label) => (label === field ? [label, 'true', 'auth-error'] : [label, 'false', null])));
    expect(await page.locator('#auth-error').textContent()).toContain(sentence);
    expect(await page.getByLabel(field, { exact: true }).evaluate((el) => el === document.activeElement)).toBe(true);
    // Typing takes the mark away with the sentence.
    await page.getByLabel(field, { exact: true }).press('End');
    await page.getByLabel(field, { exact: true }).pressSequentially('x');
    expect(await page.getByLabel(field, { exact: true }).getAttribute('aria-invalid')).toBe('false');
    expect(await page.getByRole('alert').count()).toBe(0);
  });

  it('registers, and a reload finds the session restored from the cookie', async () => {
    await signIn(page, first, password, 'register');
    expect(await signedInAs(page)).toBe(first);
    await page.reload();
    expect(await signedInAs(page)).toBe(first);
  });

  it('a wrong password shows the service sentence', async () => {
    await logOut(page);
    // Somebody signed in here before: now it is a welcome back, with no sentence about an ended session.
    expect(await page.locator('#auth-title').textContent()).toBe('Welcome back');
    expect(await page.getByRole('alert').count()).toBe(0);
    await signIn(page, first, 'not the password');
    expect(await alertText(page)).toBe('Invalid username or password.');
    // The typed texts stay; typing clears the message.
    expect(await page.getByLabel('Username').inputValue()).toBe(first);
    await page.getByLabel('Password', { exact: true }).fill(password);
    expect(await page.getByRole('alert').count()).toBe(0);
    await page.locator('button.submit').click();
    expect(await signedInAs(page)).toBe(first);
  });

  it('changes the name, then signs in with the new one', async () => {
    await page.getByRole('button', { name: 'Change username' }).click();
    const dialog = page.getByRole('dialog', { name: 'Change username' });
    await dialog.waitFor();
    await page.locator('#new-username').fill(` ${renamed} `);
    await page.locator('#current-account-password').fill('wrong password');
    await dialog.getByRole('button', { name: 'Save username' }).click();
    expect(await dialog.locator('.dialog-error').textContent({ timeout: 20_000 })).toBe('The current password is incorrect.');
    await page.locator('#current-account-password').fill(password);
    await dialog.getByRole('button', { name: 'Save username' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 20_000 });
    expect(await signedInAs(page)).toBe(renamed.toLowerCase());
    await logOut(page);
    await signIn(page, renamed, password);
    expect(await signedInAs(page)).toBe(renamed.toLowerCase());
  });

  it('a password change signs the other session out at its next request', async () => {
    const other = await openPage();
    await signIn(other, renamed, password);
    expect(await signedInAs(other)).toBe(renamed.toLowerCase());

    await page.reload();
    await expect.poll(() => page.locator('.session-item').count(), { timeout: 20_000 }).toBe(2);
    await page.getByRole('button', { name: 'Change password' }).click();
    const dialog = page.getByRole('dialog', { name: 'Change password' });
    await page.locator('#current-account-password').fill(password);
    await page.locator('#new-account-password').fill(newPassword);
    await page.locator('#confirm-account-password').fill(newPassword.slice(0, -1));
    await dialog.getByRole('button', { name: 'Change password' }).click();
    expect(await dialog.locator('.dialog-error').textContent()).toBe('New passwords do not match.');
    await page.locator('#confirm-account-password').fill(newPassword);
    await dialog.getByRole('button', { name: 'Change password' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 20_000 });
    // The list is loaded again: only this session is left.
    await expect.poll(() => page.locator('.session-item').count(), { timeout: 20_000 }).toBe(1);

    await other.reload();
    await other.locator('.auth-card form').waitFor({ timeout: 20_000 });
    expect(await alertText(other)).toBe('Your session was ended by the service. Sign in again to continue.');
    await signIn(other, renamed, password);
    expect(await alertText(other)).toBe('Invalid username or password.');
    await signIn(other, renamed, newPassword);
    expect(await signedInAs(other)).toBe(renamed.toLowerCase());
    await logOut(other);
    await other.context().close();
  });

  it('reveals the seed once, then signs in with it typed in capitals across two lines', async () => {
    await page.getByRole('button', { name: 'Show sign-in seed' }).click();
    const seed = (await page.locator('code.account-seed').textContent({ timeout: 20_000 }))!.trim();
    expect(seed).toMatch(/^[0-9a-f]{8}( [0-9a-f]{8}){7}$/);
    expect(await page.locator('.seed-warning').textContent()).toBe('Save this seed somewhere safe. It will only be shown once.');
    await page.getByRole('button', { name: 'Hide seed' }).click();
    expect(await page.locator('.seed-issued').textContent()).toContain('Seed already revealed');
    expect(await page.getByRole('button', { name: 'Show sign-in seed' }).count()).toBe(0);

    await logOut(page);
    await page.getByRole('button', { name: /Sign in with a seed/ }).click();
    const groups = seed.toUpperCase().split(' ');
    await page.locator('#seed-input').fill(`${groups.slice(0, 4).join('  ')}\n${groups.slice(4).join('   ')}`);
    await page.locator('button.submit').click();
    expect(await signedInAs(page)).toBe(renamed.toLowerCase());
    // The record says the seed was issued: no offer again.
    expect(await page.locator('.seed-issued').count()).toBe(1);
  });

  it('terminates another session, then the current one', async () => {
    const other = await openPage();
    await signIn(other, renamed, newPassword);
    expect(await signedInAs(other)).toBe(renamed.toLowerCase());
    await page.reload();
    await expect.poll(() => page.locator('.session-item').count(), { timeout: 20_000 }).toBe(2);

    const otherItem = page.locator('.session-item:not(.session-item--current)');
    expect(await otherItem.locator('.session-name').textContent()).toBe('Web browser');
    await otherItem.getByRole('button', { name: 'Terminate' }).click();
    await expect.poll(() => page.locator('.session-item').count(), { timeout: 20_000 }).toBe(1);
    await other.reload();
    await other.locator('.auth-card form').waitFor({ timeout: 20_000 });
    await other.context().close();

    const current = page.locator('.session-item--current');
    expect(await current.textContent()).toContain('Active on this device');
    await current.getByRole('button', { name: 'Terminate' }).click();
    await page.locator('.auth-card form').waitFor({ timeout: 20_000 });
    await page.reload();
    await page.locator('.auth-card form').waitFor({ timeout: 20_000 });
  });

  it('signing out with the service stopped keeps the user signed in and says why', async () => {
    await signIn(page, renamed, newPassword);
    expect(await signedInAs(page)).toBe(renamed.toLowerCase());
    await service.stop();
    await page.getByRole('button', { name: 'Log out' }).click();
    expect((await page.locator('.account-settings-error').textContent({ timeout: 20_000 }))!.length).toBeGreaterThan(0);
    expect(await signedInAs(page)).toBe(renamed.toLowerCase());
  });
});
