// The Selto section of the app in the browser form, in headless Chromium, at the smallest window
// and at a common one, with both side panels open: a new panel lands clear of them, a text being
// edited stays clear of the toolbar's rows of text options, and a name cut with an ellipsis in the
// Contents tree or the canvas search shows whole in the page's tooltip.
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { buildWebRoot, accountServiceBinary, registerOnPage, startAccountService, type AccountService } from './accountService';
import { missing, serviceMissing } from './preconditions';

const binary = accountServiceBinary();
const shots = process.env.TRELVO_SCREENSHOTS ?? '';

let service: AccountService;
let browser: Browser;

const LONG_TITLE = 'Quarterly planning notes for the field research group and all of its partner sites';

// The view's rectangle less the side panels, their toggles and the toolbar (with its rows) over it.
const uncovered = (page: Page) =>
  page.evaluate(() => {
    const v = document.querySelector('.canvas-viewport')!.getBoundingClientRect();
    let { left, right, top } = v;
    const shown = (selector: string) => [...document.querySelectorAll(selector)].filter((e) => e.checkVisibility()).map((e) => e.getBoundingClientRect());
    for (const r of shown('#selto-workspace-panel, .selto-side-panel-toggle--workspace')) if (r.right > left && r.left < v.left + v.width / 2) left = Math.max(left, r.right);
    for (const r of shown('#selto-contents-panel, .selto-side-panel-toggle--contents')) if (r.left < right && r.right > v.left + v.width / 2) right = Math.min(right, r.left);
    for (const r of shown('.canvas-toolbar')) if (r.bottom > top && r.top < v.top + v.height / 2) top = Math.max(top, r.bottom);
    return { left, right, top, bottom: v.bottom };
  });

const box = (page: Page, selector: string) =>
  page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  });

/** How far the box reaches past the uncovered area, on its worst side (0: wholly inside). */
async function covered(page: Page, selector: string): Promise<number> {
  const [area, item] = [await uncovered(page), await box(page, selector)];
  return Math.round(Math.max(0, area.left - item.left, item.right - area.right, area.top - item.top, item.bottom - area.bottom));
}

/** Waits until the canvas has stopped moving: a scroll takes the page's tooltip away. */
async function settled(page: Page) {
  const at = () => page.locator('.canvas-viewport').evaluate((el) => `${el.scrollLeft},${el.scrollTop}`);
  let last = '';
  await expect
    .poll(async () => {
      const now = await at();
      const same = now === last;
      last = now;
      return same;
    }, { interval: 250 })
    .toBe(true);
}

async function tooltipOf(page: Page, target: Locator): Promise<string> {
  await page.mouse.move(0, 0);
  await page.locator('.app-tooltip').waitFor({ state: 'hidden' }).catch(() => undefined);
  await settled(page);
  await target.hover();
  const tip = page.locator('.app-tooltip');
  await tip.waitFor({ state: 'visible' });
  return (await tip.innerText()).trim();
}

async function createPanel(page: Page, title: string) {
  const before = await page.locator('.canvas-card').count();
  await page.getByRole('button', { name: 'New Panel', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Create panel' });
  await dialog.getByLabel('Panel title').fill(title);
  await dialog.getByRole('button', { name: 'Create panel' }).click();
  await dialog.waitFor({ state: 'detached' });
  await expect.poll(() => page.locator('.canvas-card').count()).toBe(before + 1);
}

const WINDOWS = [
  { name: 'the smallest window', width: 1024, height: 680, stacks: true },
  { name: 'a common window', width: 1440, height: 900, stacks: true },
];

describe.skipIf(missing(serviceMissing(binary)))('Selto with both side panels open', () => {
  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-selto-small-');
    service = await startAccountService({ binary: binary!, webRoot });
    browser = await launchChromium();
    if (shots) mkdirSync(shots, { recursive: true });
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await service?.close();
  });

  describe.each(WINDOWS)('at $name ($width × $height)', ({ width, height, stacks }) => {
    let page: Page;
    const errors: string[] = [];
    const shot = async (name: string) => {
      if (shots) await page.screenshot({ path: join(shots, `selto-${width}-${name}.png`) });
    };

    beforeAll(async () => {
      page = await (await browser.newContext({ viewport: { width, height } })).newPage();
      page.setDefaultTimeout(15_000);
      page.on('pageerror', (error) => errors.push(error.message));
      await page.goto(`${service.origin}/index.html`);
      await registerOnPage(page, `small_${width}_${Date.now().toString(36).slice(-5)}`, 'canvas secret');
      await page.locator('label[for="trelvo-section-selto"]').click();
      await page.getByRole('button', { name: /^Create Workspace$/ }).first().click();
      const dialog = page.getByRole('dialog', { name: 'Create workspace' });
      await dialog.getByLabel('Workspace name').fill(`Small ${width}`);
      await dialog.getByRole('button', { name: 'Create workspace' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.locator('.canvas-viewport').waitFor();
      await page.locator('#selto-contents-panel').waitFor();
    }, 60_000);

    afterAll(() => expect(errors).toEqual([]));

    // Each case on a part of the canvas of its own, far from the panels placed before.
    it.each([
      { panels: 'both side panels open', title: LONG_TITLE, library: true },
      { panels: 'the Library panel hidden', title: 'Aside', library: false },
    ])('puts a new panel around the centre of the part the side panels leave uncovered: $panels', async ({ title, library }) => {
      const toggle = page.locator('.selto-side-panel-toggle--workspace');
      if (!library) await toggle.click();
      await page.locator('.canvas-viewport').evaluate((el) => (el.scrollLeft += 3000));
      await settled(page);
      await createPanel(page, title);
      const card = `.canvas-card:has-text("${title}")`;
      // Its camera move, if any, is smooth: the panel is where it settles.
      await expect.poll(() => covered(page, card)).toBe(0);
      await settled(page);
      const [area, placed] = [await uncovered(page), await box(page, card)];
      // Within the few pixels the toggles and the gaps beside the panels make.
      expect(Math.abs((placed.left + placed.right) / 2 - (area.left + area.right) / 2)).toBeLessThan(5);
      await shot(`new-panel-${library ? 'both-open' : 'library-hidden'}`);
      if (!library) await toggle.click();
    });

    it('keeps a text being edited clear of the toolbar and its rows of text options', async () => {
      await page.getByRole('button', { name: 'Text tool', exact: true }).click();
      const area = await uncovered(page);
      // Right under the strip, at the left of the uncovered part, clear of the panel.
      await page.mouse.click(area.left + 16, area.top + 12);
      await page.locator('.canvas-text-block .canvas-text-editor:focus').waitFor();
      await page.keyboard.type('Hidden?');
      expect(await page.locator('.canvas-toolbar').evaluate((el) => el.classList.contains('canvas-toolbar--stacked'))).toBe(stacks);
      await expect.poll(() => covered(page, '.canvas-text-block')).toBe(0);
      // With a little room between it and the rows.
      await settled(page);
      expect((await box(page, '.canvas-text-block')).top - (await uncovered(page)).top).toBeGreaterThanOrEqual(11);
      // Every option is whole: none is cut by the toolbar's edge.
      const cut = await page.locator('.canvas-toolbar').evaluate((bar) => {
        const edge = bar.getBoundingClientRect();
        return [...bar.querySelectorAll('button, .canvas-toolbar-label')].filter((el) => {
          const r = el.getBoundingClientRect();
          return r.width > 0 && (r.right > edge.right + 0.5 || r.bottom > edge.bottom + 0.5 || el.scrollWidth > el.clientWidth + 0.5);
        }).length;
      });
      expect(cut).toBe(0);
      await shot('editing-text');
      await page.keyboard.press('Escape');
    });

    it('shows a name cut with an ellipsis whole in the tooltip of its Contents row and its search result', async () => {
      const tree = page.getByRole('tree', { name: 'Contents in this workspace' });
      const row = tree.getByRole('button', { name: `Focus ${LONG_TITLE} on canvas` });
      await row.waitFor();
      expect(await row.locator('strong').evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(true);
      expect(await tooltipOf(page, row)).toBe(`${LONG_TITLE}\nFocus panel on canvas`);
      await shot('contents-tooltip');
      // A name that fits keeps the row's usual tooltip.
      await createPanel(page, 'Short');
      await page.keyboard.press('Escape');
      const short = tree.getByRole('button', { name: 'Focus Short on canvas' });
      await short.waitFor();
      expect(await tooltipOf(page, short)).toBe('Focus panel on canvas');

      await page.getByRole('button', { name: 'Search panels and canvas elements' }).click();
      await page.getByRole('combobox', { name: 'Search panels and canvas elements' }).fill('quarterly');
      const result = page.getByRole('option', { name: new RegExp(LONG_TITLE) });
      await result.waitFor();
      expect(await result.locator('strong').evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(true);
      const subtitle = (await result.locator('.editor-search-result__subtitle').textContent())!.trim();
      expect(await tooltipOf(page, result)).toBe(`${LONG_TITLE}\n${subtitle}`);
      await shot('search-tooltip');
      await page.keyboard.press('Escape');
    });
  });
});
