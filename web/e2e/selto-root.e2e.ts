// The Selto section inside the real app, in the browser form, in headless Chromium: the page's own
// boot served by the real local account service, a real sign-in, then the library kept in local
// storage, a new workspace and its canvas, which stays mounted while another section is shown.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { buildWebRoot, findAccountService, startAccountService, type AccountService } from './accountService';

const binary = findAccountService();
const LIBRARY_KEY = 'trelvo.workspace-library.v1';

let service: AccountService;
let browser: Browser;
let page: Page;
const pageErrors: string[] = [];


const user = `selto_${Date.now().toString(36).slice(-6)}`;
const password = 'canvas secret';

async function register(name: string) {
  await page.locator('.auth-card form').waitFor();
  await page.getByRole('tab', { name: 'Register' }).click();
  await page.getByLabel('Username').fill(name);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByLabel('Confirm password').fill(password);
  await page.locator('button.submit').click();
  await page.locator('.app-shell').waitFor({ timeout: 20_000 });
}

const openSelto = async () => {
  await page.locator('label[for="trelvo-section-selto"]').click();
  await expect.poll(() => page.title()).toBe('Selto · Trelvo');
};

const storedNames = () =>
  page.evaluate((key) => {
    const raw = localStorage.getItem(key);
    const parsed = raw ? (JSON.parse(raw) as { workspaces?: { name?: string }[] }) : null;
    return JSON.stringify(parsed ?? null);
  }, LIBRARY_KEY);

describe.skipIf(!binary)('the Selto section in the app', () => {
  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-selto-web-');
    service = await startAccountService(binary!, webRoot);
    browser = await launchChromium();
    page = await (await browser.newContext({ viewport: { width: 1440, height: 900 } })).newPage();
    page.setDefaultTimeout(15_000);
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.goto(`${service.origin}/index.html`);
    await register(user);
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await service?.stop();
  });

  it('shows the library in browser storage once Selto is opened', async () => {
    await openSelto();
    const shell = page.getByRole('main', { name: 'Trelvo application workspace' });
    await shell.getByRole('heading', { name: 'Files' }).waitFor();
    expect(await shell.locator('.selto-files__location').textContent()).toBe('Browser storage');
    expect(await page.evaluate(() => document.documentElement.hasAttribute('data-trelvo-platform'))).toBe(false);
    await shell.getByText('No workspaces yet.').waitFor();
  });

  it('creates a workspace from the dialog and shows its canvas', async () => {
    await page.getByRole('button', { name: 'New workspace' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'New workspace' });
    await dialog.waitFor();
    // The content behind the dialog takes no input while it is open.
    expect(await page.locator('.app-content').getAttribute('aria-hidden')).toBe('true');
    // A refused name keeps the dialog and the text, with the sentence beside it.
    await dialog.getByLabel('Name').fill('a/b');
    await dialog.getByRole('button', { name: 'Create workspace' }).click();
    expect(await dialog.getByRole('alert').textContent()).toBe('Workspace names cannot contain path separators or reserved filename characters.');
    expect(await dialog.getByLabel('Name').inputValue()).toBe('a/b');
    await dialog.getByLabel('Name').fill('  Field notes  ');
    await dialog.getByRole('button', { name: 'Create workspace' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.canvas-viewport:not(.canvas-viewport--camera-pending)').waitFor();
    expect(await page.locator('.selto-editor__title').textContent()).toBe('Field notes');
    expect(await page.locator('.selto-file--active .selto-file__name').textContent()).toBe('Field notes');
    expect(await page.getByRole('region', { name: 'Knowledge canvas' }).isVisible()).toBe(true);
    // Focus went to the editor's back control.
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Back to library');
    expect(await storedNames()).toContain('Field notes');
  });

  it('keeps the canvas mounted, hidden, while another section is shown', async () => {
    const before = await page.evaluate(() => {
      const viewport = document.querySelector('.canvas-viewport') as HTMLElement;
      viewport.scrollLeft += 120;
      (window as unknown as { __viewport: Element }).__viewport = viewport;
      return viewport.scrollLeft;
    });
    await page.locator('label[for="trelvo-section-oxu"]').click();
    await expect.poll(() => page.title()).toBe('Oxu · Trelvo');
    const shell = page.locator('main.workspace-shell');
    expect(await shell.getAttribute('aria-hidden')).toBe('true');
    expect(await page.getByRole('region', { name: 'Knowledge canvas' }).isVisible()).toBe(false);
    await openSelto();
    const after = await page.evaluate(() => {
      const viewport = document.querySelector('.canvas-viewport') as HTMLElement;
      return { same: viewport === (window as unknown as { __viewport: Element }).__viewport, scroll: viewport.scrollLeft };
    });
    expect(after).toEqual({ same: true, scroll: before });
  });

  it('creates a panel on the open canvas and lists it under Contents', async () => {
    await page.getByRole('button', { name: 'New panel' }).click();
    const dialog = page.getByRole('dialog', { name: 'New panel' });
    await dialog.getByLabel('Title').fill('Questions');
    await dialog.getByRole('button', { name: 'Create panel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('#selto-contents-panel').getByText('Questions').waitFor();
    await page.locator('.canvas-card').first().waitFor();
  });

  it('finds a panel through the canvas search and lists it as placed in the Contents tree', async () => {
    const tree = page.getByRole('tree', { name: 'Contents in this workspace' });
    await tree.getByRole('button', { name: 'Focus Questions on canvas' }).waitFor();
    expect(await tree.locator('.content-node--panel').getAttribute('title')).toBe('Focus panel on canvas');

    await page.getByRole('button', { name: 'Search panels and canvas elements' }).click();
    const field = page.getByRole('combobox', { name: 'Search panels and canvas elements' });
    expect(await page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe('Search canvas…');
    expect(await page.locator('#selto-search-results').textContent()).toContain('Type to search this canvas.');
    await field.fill('nothing like it');
    expect(await page.locator('#selto-search-results').textContent()).toContain('No matching canvas items.');
    await field.fill('quest');
    await page.getByRole('option', { name: /Questions/ }).waitFor();
    await field.press('Enter');
    await page.locator('.canvas-card--search-highlight').waitFor();
    await page.locator('.canvas-card--search-highlight').waitFor({ state: 'detached', timeout: 5_000 });

    await field.press('Escape');
    await field.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.getAttribute('title'))).toBe('Search canvas');
  });

  it('finds the workspace again after a reload, and back returns to the library', async () => {
    await page.reload();
    await page.locator('.app-shell').waitFor({ timeout: 20_000 });
    expect(await page.title()).toBe('Selto · Trelvo');
    const file = page.locator('.selto-file__open', { hasText: 'Field notes' });
    await file.click();
    await page.locator('.canvas-viewport').waitFor();
    await page.getByRole('button', { name: 'Back to library' }).click();
    await page.getByText('No workspace open').waitFor();
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('selto-files-title');
  });

  it('stops at sign-out and loads the library again for the next sign-in', async () => {
    await page.locator('.selto-file__open', { hasText: 'Field notes' }).click();
    await page.locator('.canvas-viewport').waitFor();
    await page.getByRole('button', { name: 'Open application settings' }).click();
    await page.getByRole('button', { name: 'Log out' }).click();
    await page.locator('.auth-card form').waitFor({ timeout: 20_000 });
    expect(await page.locator('main.workspace-shell').count()).toBe(0);
    await page.getByLabel('Username').fill(user);
    await page.getByLabel('Password', { exact: true }).fill(password);
    await page.locator('button.submit').click();
    await page.locator('.app-shell').waitFor({ timeout: 20_000 });
    await openSelto();
    // Nothing stays open across the sign-out; the library is listed afresh.
    await page.getByText('No workspace open').waitFor();
    await page.locator('.selto-file__open', { hasText: 'Field notes' }).waitFor();
    expect(pageErrors).toEqual([]);
  });
});
