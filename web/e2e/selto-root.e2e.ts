// The Selto section inside the real app, in the browser form, in headless Chromium: the page's own
// boot served by the real local account service, a real sign-in, then the library kept in local
// storage, its Files panel, the three dialogs, the floating Library and Contents panels and the
// canvas, which stays mounted while another section is shown. A second part mounts the root in
// desktop form over a library listing with unreadable entries.
import { tmpdir } from 'node:os';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { buildWebRoot, accountServiceBinary, registerOnPage, startAccountService, type AccountService } from './accountService';
import { missing, serviceMissing } from './preconditions';
import { BROWSER_LIBRARY_KEY } from '../selto/gateways/WorkspaceBrowserGateway';
import { servePage } from './servedPage';
import { tracePage } from './pageTrace';

const binary = accountServiceBinary();
const LIBRARY_KEY = BROWSER_LIBRARY_KEY;

let service: AccountService;
let browser: Browser;
let page: Page;
const pageErrors: string[] = [];

const user = `selto_${Date.now().toString(36).slice(-6)}`;
const password = 'canvas secret';

const register = (name: string) => registerOnPage(page, name, password);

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

const focusedId = () => page.evaluate(() => document.activeElement?.id ?? '');
const focusedText = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');
const frame = () => page.locator('main.workspace-shell');
const filesPanel = () => page.locator('#selto-workspace-panel');
const fileRow = (name: string) => filesPanel().locator('.file-row', { hasText: `${name}.qxw` });
// The editor's empty state offers "Create Workspace" (formerly "New workspace").
const createWorkspaceButton = () => page.getByRole('button', { name: /^Create Workspace$/ }).first();
const newPanelButton = () => page.getByRole('button', { name: 'New Panel', exact: true });
const backButton = () => page.getByRole('button', { name: /^back/i });
const texts = (locator: Locator) => locator.evaluateAll((els) => els.map((el) => el.textContent!.replace(/\s+/g, ' ').trim()));
const frameClasses = () => frame().evaluate((el) => [...el.classList].filter((name) => !name.startsWith('svelte-')));
const computed = (locator: Locator, property: string) =>
  locator.evaluate((el, name) => getComputedStyle(el).getPropertyValue(name).trim(), property);
/** The element's box relative to the frame's. */
const boxInFrame = (locator: Locator) =>
  locator.evaluate((el) => {
    const shell = el.closest('main.workspace-shell')!.getBoundingClientRect();
    const box = el.getBoundingClientRect();
    return {
      left: Math.round(box.left - shell.left),
      right: Math.round(shell.right - box.right),
      top: Math.round(box.top - shell.top),
      bottom: Math.round(shell.bottom - box.bottom),
      width: Math.round(box.width),
      height: Math.round(box.height),
      middle: Math.round(box.top + box.height / 2 - (shell.top + shell.height / 2)),
    };
  });

async function createWorkspace(name: string) {
  await createWorkspaceButton().click();
  const dialog = page.getByRole('dialog', { name: 'Create workspace' });
  await dialog.getByLabel('Workspace name').fill(name);
  await dialog.getByRole('button', { name: 'Create workspace' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('.canvas-viewport').waitFor();
}

describe.skipIf(missing(serviceMissing(binary)))('the Selto section in the app', () => {
  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-selto-web-');
    service = await startAccountService({ binary: binary!, webRoot });
    browser = await launchChromium();
    page = await (await browser.newContext({ viewport: { width: 1440, height: 900 } })).newPage();
    page.setDefaultTimeout(15_000);
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.goto(`${service.origin}/index.html`);
    await register(user);
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await service?.close();
  });

  it('shows the empty library, always open and without panel toggles, once Selto is opened', async () => {
    await openSelto();
    const panel = filesPanel();
    await panel.getByRole('heading', { name: 'Files' }).waitFor();
    expect(await panel.evaluate((el) => [el.tagName, el.classList.contains('panel'), el.classList.contains('files-panel')])).toEqual(['ASIDE', true, true]);
    expect(await panel.getAttribute('aria-labelledby')).toBe('files-title');
    expect(await panel.getByText('Workspace', { exact: true }).count()).toBe(1);
    await panel.getByText('Created workspace files will appear here.').waitFor();
    expect(await page.evaluate(() => document.documentElement.hasAttribute('data-trelvo-platform'))).toBe(false);
    expect(await frameClasses()).toEqual(['workspace-shell', 'workspace-shell--selto']);
    expect(await page.locator('.selto-side-panel-toggle').count()).toBe(0);
    expect(await page.locator('#selto-contents-panel').count()).toBe(0);
    expect(await boxInFrame(panel)).toMatchObject({ left: 12, top: 12, bottom: 12, width: 272 });
  });

  it('shows an unreadable library with Retry, and lists it again once it reads', async () => {
    await page.evaluate((key) => localStorage.setItem(key, JSON.stringify({ version: 1, workspaces: [{ id: 7 }] })), LIBRARY_KEY);
    await page.reload();
    await page.locator('.app-shell').waitFor({ timeout: 20_000 });
    const panel = filesPanel();
    const alert = panel.getByRole('alert');
    await alert.waitFor();
    expect(await alert.textContent()).toContain('A browser workspace entry is invalid.');
    expect(await panel.getByText('Created workspace files will appear here.').count()).toBe(0);
    // The damaged library is left as it was.
    expect(await storedNames()).toBe('{"version":1,"workspaces":[{"id":7}]}');
    await page.evaluate((key) => localStorage.removeItem(key), LIBRARY_KEY);
    await panel.getByRole('button', { name: 'Retry' }).click();
    await panel.getByText('Created workspace files will appear here.').waitFor();
    expect(await focusedId()).toBe('files-title');
  });

  it('creates a workspace from the dialog, stripping a typed extension and refusing blanks', async () => {
    await createWorkspaceButton().click();
    const dialog = page.getByRole('dialog', { name: 'Create workspace' });
    await dialog.waitFor();
    // The content behind the dialog takes no input while it is open.
    expect(await page.locator('.app-content').getAttribute('aria-hidden')).toBe('true');
    const text = await dialog.textContent();
    for (const part of ['New file', 'Give your browser workspace a clear name. It stays on this device.', 'The file extension is added automatically.', 'Saved in', 'Browser storage', '.qxw']) {
      expect(text).toContain(part);
    }
    const field = dialog.getByLabel('Workspace name');
    expect(await focusedId()).toBe('workspace-name');
    expect(await field.evaluate((el: HTMLInputElement) => [el.placeholder, el.maxLength])).toEqual(['Untitled workspace', 120]);

    await field.pressSequentially('Notes.QXW');
    expect(await field.inputValue()).toBe('Notes');
    await field.pressSequentially('.QXW.qxw');
    expect(await field.inputValue()).toBe('Notes');

    await field.fill('   ');
    await dialog.getByRole('button', { name: 'Create workspace' }).click();
    expect(await dialog.getByRole('alert').textContent()).toBe('Enter a workspace name.');
    expect(await field.getAttribute('aria-invalid')).toBe('true');
    expect(await field.getAttribute('aria-describedby')).toBe('workspace-name-help workspace-name-error');
    expect(await focusedId()).toBe('workspace-name');
    await field.press('a');
    expect(await dialog.getByRole('alert').count()).toBe(0);
    expect(await field.getAttribute('aria-invalid')).toBe('false');

    // The store's refusal keeps the dialog and the entry, and stays shown while typing.
    await field.fill('a/b');
    await dialog.getByRole('button', { name: 'Create workspace' }).click();
    const refusal = 'Workspace names cannot contain path separators or reserved filename characters.';
    await expect.poll(() => dialog.getByRole('alert').textContent()).toBe(refusal);
    expect(await field.inputValue()).toBe('a/b');
    await field.press('End');
    await field.press('c');
    expect(await dialog.getByRole('alert').textContent()).toBe(refusal);

    await field.fill('  Field notes  ');
    await dialog.getByRole('button', { name: 'Create workspace' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.canvas-viewport:not(.canvas-viewport--camera-pending)').waitFor();
    const row = fileRow('Field notes');
    expect(await row.evaluate((el) => el.classList.contains('active'))).toBe(true);
    expect(await row.getAttribute('aria-current')).toBe('page');
    const pathTip = page.locator(`[id="${await row.getAttribute('aria-describedby')}"]`);
    expect(await pathTip.getAttribute('role')).toBe('tooltip');
    expect(await pathTip.textContent()).toMatch(/^localstorage:\/\/Trelvo\/[0-9a-f-]{36}\.qxw$/);
    expect(await row.textContent()).toContain('Browser workspace');
    expect(await filesPanel().getByRole('navigation', { name: 'Workspace files' }).count()).toBe(1);
    expect(await page.getByRole('region', { name: 'Knowledge canvas' }).isVisible()).toBe(true);
    // Focus went to the editor's back control.
    expect(await focusedText()).toMatch(/^back/i);
    expect(await storedNames()).toContain('"name":"Field notes"');
  });

  it('floats the Library and Contents panels over the editor and slides them out with their toggles', async () => {
    const libraryToggle = page.locator('.selto-side-panel-toggle--workspace');
    const contentsToggle = page.locator('.selto-side-panel-toggle--contents');
    expect(await libraryToggle.evaluate((el) => [el.getAttribute('aria-controls'), el.getAttribute('aria-expanded'), el.getAttribute('aria-label'), el.getAttribute('title')])).toEqual([
      'selto-workspace-panel',
      'true',
      'Hide Library panel',
      'Hide Library panel',
    ]);
    expect(await contentsToggle.evaluate((el) => [el.getAttribute('aria-controls'), el.getAttribute('aria-expanded'), el.getAttribute('aria-label')])).toEqual([
      'selto-contents-panel',
      'true',
      'Hide Contents panel',
    ]);
    expect(await boxInFrame(libraryToggle)).toMatchObject({ left: 8, width: 34, height: 62, middle: 0 });
    expect(await boxInFrame(contentsToggle)).toMatchObject({ right: 8, width: 34, height: 62, middle: 0 });
    expect(await boxInFrame(page.locator('#selto-contents-panel'))).toMatchObject({ right: 12, top: 12, bottom: 12, width: 288 });
    // The editor fills the whole frame behind the overlays.
    expect(await boxInFrame(page.locator('.workspace-shell__editor'))).toMatchObject({ left: 0, right: 0, top: 0, bottom: 0 });

    await libraryToggle.click();
    expect(await libraryToggle.getAttribute('aria-expanded')).toBe('false');
    expect(await libraryToggle.getAttribute('aria-label')).toBe('Show Library panel');
    expect(await frameClasses()).toContain('selto-workspace-panel-closed');
    expect(await computed(filesPanel(), 'pointer-events')).toBe('none');
    expect(await computed(frame(), '--selto-left-inset')).toBe('50px');
    // It slides out past the left edge by its width and 20 more.
    await expect.poll(() => boxInFrame(filesPanel()).then((box) => box.left)).toBe(12 - 272 - 20);
    await expect.poll(() => fileRow('Field notes').isVisible()).toBe(false);

    // Back to the library shows it again, without toggles.
    await backButton().click();
    await expect.poll(() => frameClasses()).toEqual(['workspace-shell', 'workspace-shell--selto']);
    expect(await page.locator('.selto-side-panel-toggle').count()).toBe(0);
    expect(await computed(filesPanel(), 'pointer-events')).toBe('auto');
    await expect.poll(() => boxInFrame(filesPanel()).then((box) => box.left)).toBe(12);
    expect(await focusedId()).toBe('files-title');

    // The Contents panel keeps its own state; hiding it leaves only its toggle on the right.
    await fileRow('Field notes').click();
    await page.locator('.canvas-viewport').waitFor();
    await contentsToggle.click();
    expect(await contentsToggle.getAttribute('aria-label')).toBe('Show Contents panel');
    expect(await frameClasses()).toContain('selto-contents-panel-closed');
    expect(await computed(page.locator('#selto-contents-panel'), 'pointer-events')).toBe('none');
    expect(await computed(frame(), '--selto-right-inset')).toBe('50px');
    await expect.poll(() => boxInFrame(page.locator('#selto-contents-panel')).then((box) => box.right)).toBe(12 - 288 - 20);
    await contentsToggle.click();
    expect(await contentsToggle.getAttribute('aria-expanded')).toBe('true');
    await expect.poll(() => boxInFrame(page.locator('#selto-contents-panel')).then((box) => box.right)).toBe(12);

    // Windows 920 wide or less narrow both overlays.
    await page.setViewportSize({ width: 920, height: 900 });
    await expect.poll(() => boxInFrame(filesPanel()).then((box) => box.width)).toBe(248);
    expect((await boxInFrame(page.locator('#selto-contents-panel'))).width).toBe(248);
    await page.setViewportSize({ width: 1440, height: 900 });
    await expect.poll(() => boxInFrame(filesPanel()).then((box) => box.width)).toBe(272);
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
    expect(await frame().getAttribute('aria-hidden')).toBe('true');
    expect(await frameClasses()).toContain('app-section--hidden');
    expect(await page.locator('.selto-side-panel-toggle').count()).toBe(0);
    expect(await page.getByRole('region', { name: 'Knowledge canvas' }).isVisible()).toBe(false);
    await openSelto();
    const after = await page.evaluate(() => {
      const viewport = document.querySelector('.canvas-viewport') as HTMLElement;
      return { same: viewport === (window as unknown as { __viewport: Element }).__viewport, scroll: viewport.scrollLeft };
    });
    expect(after).toEqual({ same: true, scroll: before });
  });

  it('takes a pasted image only while Selto is shown, the sections switched through the title bar', async () => {
    const pasteImage = () =>
      page.evaluate(() => {
        const bytes = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='), (ch) => ch.charCodeAt(0));
        const data = new DataTransfer();
        data.items.add(new File([bytes], 'dot.png', { type: 'image/png' }));
        const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
        document.body.dispatchEvent(event);
        return event.defaultPrevented;
      });
    const storedMedia = () =>
      page.evaluate((key) => {
        const library = JSON.parse(localStorage.getItem(key)!) as { workspaces: { name: string; canvasDocument: { elements: { type: string }[] } }[] };
        return library.workspaces.find((entry) => entry.name === 'Field notes')!.canvasDocument.elements.filter((e) => e.type === 'media').length;
      }, LIBRARY_KEY);
    const before = await storedMedia();
    await page.locator('label[for="trelvo-section-oxu"]').click();
    await expect.poll(() => page.title()).toBe('Oxu · Trelvo');
    expect(await pasteImage()).toBe(false);
    await openSelto();
    expect(await storedMedia()).toBe(before);
    expect(await pasteImage()).toBe(true);
    await expect.poll(storedMedia).toBe(before + 1);
    await page.locator('.canvas-media').first().waitFor();
  });

  it('refuses a panel title over 200 bytes, cancels on Escape back to New Panel, and accepts 66 three-byte characters', async () => {
    await newPanelButton().click();
    const dialog = page.getByRole('dialog', { name: 'Create panel' });
    await dialog.waitFor();
    const text = await dialog.textContent();
    for (const part of ['New content', 'Add a knowledge panel to Field notes.qxw.', 'Use a short, descriptive title.']) expect(text).toContain(part);
    const field = dialog.getByLabel('Panel title');
    expect(await focusedId()).toBe('panel-title');
    expect(await field.evaluate((el: HTMLInputElement) => [el.placeholder, el.maxLength])).toEqual(['Untitled panel', 200]);

    await dialog.getByRole('button', { name: 'Create panel' }).click();
    expect(await dialog.getByRole('alert').textContent()).toBe('Enter a panel title.');
    await field.fill('界'.repeat(67));
    await dialog.getByRole('button', { name: 'Create panel' }).click();
    expect(await dialog.getByRole('alert').textContent()).toBe('Panel titles must be 200 bytes or fewer.');
    expect(await field.getAttribute('aria-describedby')).toBe('panel-title-help panel-title-error');
    expect(await focusedId()).toBe('panel-title');

    await field.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await focusedText()).toMatch(/new panel/i);

    await newPanelButton().click();
    await dialog.waitFor();
    expect(await field.inputValue()).toBe('');
    await field.fill('界'.repeat(66));
    await dialog.getByRole('button', { name: 'Create panel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('#selto-contents-panel').getByText('界'.repeat(66)).waitFor();
    expect(await focusedText()).toMatch(/new panel/i);
  });

  it('creates a panel on the open canvas and lists it under Contents', async () => {
    await newPanelButton().click();
    const dialog = page.getByRole('dialog', { name: 'Create panel' });
    await dialog.getByLabel('Panel title').fill('Questions');
    await dialog.getByRole('button', { name: 'Create panel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('#selto-contents-panel').getByText('Questions').waitFor();
    await page.locator('.canvas-card').first().waitFor();
  });

  it('finds a panel through the canvas search and lists it as placed in the Contents tree', async () => {
    const tree = page.getByRole('tree', { name: 'Contents in this workspace' });
    await tree.getByRole('button', { name: 'Focus Questions on canvas' }).waitFor();

    await page.getByRole('button', { name: 'Search panels and canvas elements' }).click();
    const field = page.getByRole('combobox', { name: 'Search panels and canvas elements' });
    expect(await page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe('Search canvas…');
    await field.fill('quest');
    await page.getByRole('option', { name: /Questions/ }).waitFor();
    await field.press('Enter');
    await page.locator('.canvas-card--search-highlight').waitFor();
    await field.press('Escape');
    await field.waitFor({ state: 'detached' });
  });

  it('renames a panel from the Contents menu with the current title filled in and selected', async () => {
    const tree = page.getByRole('tree', { name: 'Contents in this workspace' });
    await tree.getByRole('button', { name: 'Focus Questions on canvas' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Rename Panel' }).click();
    const dialog = page.getByRole('dialog', { name: 'Rename panel' });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain('Choose a clear name for this knowledge panel.');
    const field = dialog.getByLabel('Panel title');
    await expect.poll(() => focusedId()).toBe('rename-panel-title-input');
    expect(await field.evaluate((el: HTMLInputElement) => [el.value, el.selectionStart, el.selectionEnd])).toEqual(['Questions', 0, 9]);
    await field.fill('   ');
    await dialog.getByRole('button', { name: 'Save name' }).click();
    expect(await dialog.getByRole('alert').textContent()).toBe('Enter a panel title.');
    expect(await field.getAttribute('aria-describedby')).toBe('rename-panel-title-help rename-panel-title-error');
    // The store's refusal shows under its own identifier; typing hides it until a new one comes.
    await field.fill('Bell\u0007');
    await dialog.getByRole('button', { name: 'Save name' }).click();
    await expect.poll(() => dialog.locator('#rename-panel-error').textContent()).toBe('Object titles cannot contain control characters.');
    expect(await field.getAttribute('aria-describedby')).toBe('rename-panel-title-help rename-panel-error');
    await field.press('End');
    await field.press('Backspace');
    expect(await field.inputValue()).toBe('Bell');
    expect(await dialog.getByRole('alert').count()).toBe(0);
    expect(await field.getAttribute('aria-invalid')).toBe('false');
    await dialog.getByRole('button', { name: 'Save name' }).click();
    await expect.poll(() => dialog.locator('#rename-panel-error').count()).toBe(0);
    await dialog.waitFor({ state: 'detached' });
    await tree.getByRole('button', { name: 'Focus Bell on canvas' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Rename Panel' }).click();
    await dialog.waitFor();
    await field.fill('Open questions');
    await dialog.getByRole('button', { name: 'Save name' }).click();
    await dialog.waitFor({ state: 'detached' });
    await tree.getByRole('button', { name: 'Focus Open questions on canvas' }).waitFor();
  });

  it('offers Reopen on the active row and Open on the others, and deletes a workspace after asking', async () => {
    await backButton().click();
    await expect.poll(() => focusedId()).toBe('files-title');
    await createWorkspace('Second');
    expect(await fileRow('Second').evaluate((el) => el.classList.contains('active'))).toBe(true);

    await fileRow('Second').click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Second.qxw actions' });
    await menu.waitFor();
    expect(await texts(menu.getByRole('menuitem'))).toEqual(['Reopen Workspace Enter', 'Delete Workspace']);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    await fileRow('Field notes').click({ button: 'right' });
    expect(await texts(page.getByRole('menu', { name: 'Field notes.qxw actions' }).getByRole('menuitem'))).toEqual([
      'Open Workspace Enter',
      'Delete Workspace',
    ]);
    await page.keyboard.press('Escape');

    await fileRow('Second').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete Workspace' }).click();
    const question = page.getByRole('menu', { name: 'Second.qxw actions' }).getByRole('alert');
    expect(await question.textContent()).toContain('Delete Second.qxw?');
    expect(await question.textContent()).toContain('This cannot be undone.');
    await question.getByRole('button', { name: 'Delete' }).click();
    await fileRow('Second').waitFor({ state: 'detached' });
    await expect.poll(() => focusedId()).toBe('files-title');
    expect(await storedNames()).not.toContain('"name":"Second"');
    expect(await frameClasses()).toEqual(['workspace-shell', 'workspace-shell--selto']);
    expect(await fileRow('Field notes').count()).toBe(1);
  });

  it('locks a workspace whose stored canvas cannot be read: the failure shows with Retry, edits say why, nothing is written', async () => {
    const original = await page.evaluate((key) => localStorage.getItem(key)!, LIBRARY_KEY);
    const canvasOf = () =>
      page.evaluate((key) => {
        const library = JSON.parse(localStorage.getItem(key)!) as { workspaces: { name: string; canvasDocument: unknown }[] };
        return JSON.stringify(library.workspaces.find((entry) => entry.name === 'Field notes')!.canvasDocument);
      }, LIBRARY_KEY);
    await page.evaluate((key) => {
      const library = JSON.parse(localStorage.getItem(key)!) as { workspaces: { name: string; canvasDocument: Record<string, unknown> }[] };
      const entry = library.workspaces.find((candidate) => candidate.name === 'Field notes')!;
      entry.canvasDocument = { ...entry.canvasDocument, version: '1' };
      localStorage.setItem(key, JSON.stringify(library));
    }, LIBRARY_KEY);
    const damaged = await canvasOf();
    await page.reload();
    await page.locator('.app-shell').waitFor({ timeout: 20_000 });
    await fileRow('Field notes').click();
    const failure = page.getByRole('alert').filter({ hasText: 'Canvas elements could not be loaded.' });
    await failure.waitFor();
    expect(await page.locator('.canvas-card-positioner').count()).toBe(0);
    const tree = page.getByRole('tree', { name: 'Contents in this workspace' });
    await tree.getByRole('button', { name: 'Place Open questions on canvas' }).click();
    const status = page.locator('.canvas-stage [role="status"][aria-live="polite"]');
    await expect.poll(() => status.textContent()).toBe(
      'The canvas could not be loaded, so changes to it are not saved. Load the canvas again before editing it.',
    );
    await page.keyboard.press('Control+z');
    expect(await page.locator('.canvas-card-positioner').count()).toBe(0);
    expect(await canvasOf()).toBe(damaged);

    await page.evaluate(({ key, text }) => localStorage.setItem(key, text), { key: LIBRARY_KEY, text: original });
    await failure.getByRole('button', { name: 'Retry' }).click();
    await failure.waitFor({ state: 'detached' });
    await page.locator('.canvas-card-positioner').first().waitFor();
    await tree.getByRole('button', { name: 'Focus Open questions on canvas' }).waitFor();
  });

  it('finds the workspace again after a reload, and back returns to the library', async () => {
    await page.reload();
    await page.locator('.app-shell').waitFor({ timeout: 20_000 });
    expect(await page.title()).toBe('Selto · Trelvo');
    await fileRow('Field notes').click();
    await page.locator('.canvas-viewport').waitFor();
    await page.locator('#selto-contents-panel').getByText('Open questions').waitFor();
    await backButton().click();
    await expect.poll(() => frameClasses()).toEqual(['workspace-shell', 'workspace-shell--selto']);
    expect(await focusedId()).toBe('files-title');
  });

  it('stops at sign-out and loads the library again for the next sign-in', async () => {
    await fileRow('Field notes').click();
    await page.locator('.canvas-viewport').waitFor();
    await page.getByRole('button', { name: 'Open application settings' }).click();
    await page.getByRole('button', { name: 'Log out' }).click();
    await page.locator('.auth-card form').waitFor({ timeout: 20_000 });
    expect(await frame().count()).toBe(0);
    await page.getByLabel('Username').fill(user);
    await page.getByLabel('Password', { exact: true }).fill(password);
    await page.locator('button.submit').click();
    await page.locator('.app-shell').waitFor({ timeout: 20_000 });
    await openSelto();
    // Nothing stays open across the sign-out; the library is listed afresh.
    await fileRow('Field notes').waitFor();
    expect(await frameClasses()).toEqual(['workspace-shell', 'workspace-shell--selto']);
    expect(await fileRow('Field notes').getAttribute('aria-current')).toBeNull();
    expect(pageErrors).toEqual([]);
  });
});

describe('the Files panel of the desktop form over unreadable entries', () => {
  let desktop: Page;
  const web = servePage({ width: 1440, height: 900 }, async (opened) => {
    desktop = opened;
  });

  const open = async (warnings: number, home?: string) => {
    const trace = tracePage(desktop);
    trace.restart();
    await desktop.goto(web.url(`e2e/fixtures/seltoLibrary.html?warnings=${warnings}${home ? `&home=${encodeURIComponent(home)}` : ''}`));
    await trace.explain(() => desktop.locator('label[for="trelvo-section-selto"]').click());
    await desktop.locator('#selto-workspace-panel .file-row').first().waitFor();
  };

  it.each([
    { warnings: 2, notice: '2 workspace files could not be loaded.' },
    { warnings: 1, notice: '1 workspace file could not be loaded.' },
  ])('lists the three readable files and counts $warnings unreadable ones', async ({ warnings, notice }) => {
    await open(warnings);
    const panel = desktop.locator('#selto-workspace-panel');
    const rows = panel.getByRole('navigation', { name: 'Workspace files' }).locator('.file-row');
    expect(await texts(rows)).toEqual(['Atlas.qxw Workspace file', 'Brook.qxw Workspace file', 'Cairn.qxw Workspace file']);
    expect(await rows.first().getAttribute('title')).toBeNull();
    const described = await rows.first().getAttribute('aria-describedby');
    expect(await desktop.locator(`[id="${described}"]`).textContent()).toBe('/home/tester/Documents/Trelvo/Atlas.qxw');
    const status = panel.getByRole('status');
    expect(await texts(status)).toEqual([notice]);
    expect(await status.getAttribute('title')).toBe(
      Array.from({ length: warnings }, (_, index) => `Broken ${index + 1}.qxw: the manifest could not be read.`).join('\n'),
    );
  });

  it.each([
    { name: 'a long path at the smallest window', width: 1024, height: 680, scale: 1, home: `/home/${'very-long-folder-name/'.repeat(12)}tester`, row: 'Cairn.qxw' },
    { name: 'a long path at the largest scale', width: 1024, height: 680, scale: 1.4, home: `/home/${'very-long-folder-name/'.repeat(12)}tester`, row: 'Atlas.qxw' },
    { name: 'a short path', width: 1440, height: 900, scale: 1, home: '/home/tester', row: 'Brook.qxw' },
  ])('shows the path of a file row in a tooltip inside the window: $name', async ({ width, height, scale, home, row: name }) => {
    await desktop.setViewportSize({ width, height });
    await desktop.addInitScript((s) => localStorage.setItem('trelvo.appearance.v1', JSON.stringify({ scale: s, textScale: 1, theme: 'light' })), scale);
    try {
      await open(0, home);
      const row = desktop.locator('#selto-workspace-panel .file-row', { hasText: name });
      const tip = desktop.locator(`[id="${await row.getAttribute('aria-describedby')}"]`);
      expect(await tip.isVisible()).toBe(false);
      await row.hover();
      await tip.waitFor({ state: 'visible' });
      expect(await tip.textContent()).toBe(`${home}/Documents/Trelvo/${name}`);
      await expect.poll(() => tip.evaluate((el) => getComputedStyle(el).visibility)).toBe('visible');
      const box = (await tip.boundingBox())!;
      const rowBox = (await row.boundingBox())!;
      expect(box.x).toBeGreaterThanOrEqual(0);
      expect(box.y).toBeGreaterThanOrEqual(0);
      expect(box.x + box.width).toBeLessThanOrEqual(width);
      expect(box.y + box.height).toBeLessThanOrEqual(height);
      // Beside its row, not over it.
      expect(box.y >= rowBox.y + rowBox.height - 1 || box.y + box.height <= rowBox.y + 1).toBe(true);
      // No box clips it: a fixed box is clipped only by an ancestor that holds it (a transformed or
      // contained one) and cuts its overflow.
      const clipped = await tip.evaluate((el) => {
        const own = el.getBoundingClientRect();
        for (let node = el.parentElement; node; node = node.parentElement) {
          const style = getComputedStyle(node);
          const holds = style.transform !== 'none' || style.filter !== 'none' || style.perspective !== 'none' || /paint|layout|strict|content/.test(style.contain) || /transform/.test(style.willChange);
          if (!holds || style.overflow === 'visible') continue;
          const r = node.getBoundingClientRect();
          if (own.left < r.left || own.right > r.right || own.top < r.top || own.bottom > r.bottom) return node.className;
        }
        return null;
      });
      expect(clipped).toBeNull();
      await desktop.screenshot({ path: `${tmpdir()}/selto-path-tooltip-${width}-${scale}.png` });
      await desktop.mouse.move(width / 2, height - 10);
      await tip.waitFor({ state: 'hidden' });
    } finally {
      await desktop.setViewportSize({ width: 1440, height: 900 });
    }
  });

  it('describes a portable workspace saved in Documents/Trelvo', async () => {
    await open(0);
    expect(await desktop.locator('#selto-workspace-panel').getByRole('status').count()).toBe(0);
    await desktop.getByRole('button', { name: /^Create Workspace$/ }).first().click();
    const dialog = desktop.getByRole('dialog', { name: 'Create workspace' });
    const text = await dialog.textContent();
    expect(text).toContain('Give your portable workspace a clear name. It becomes the name of its file and cannot be changed later.');
    expect(text).toContain('Documents/Trelvo');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await desktop.evaluate(() => document.activeElement?.textContent?.trim())).toMatch(/^Create Workspace$/);
  });
});
