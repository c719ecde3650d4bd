import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { servePage } from './servedPage';

let page: Page;
const web = servePage({ width: 1440, height: 900 }, async (opened) => {
  page = opened;
  await page.goto(web.url('e2e/fixtures/root.html'));
  await page.locator('.app-bar').waitFor();
});

const texts = (selector: string) => page.locator(selector).evaluateAll((els) => els.map((el) => el.textContent!.trim()));
const ipcCalls = () => page.evaluate(() => window.__ipcCalls.slice());
// The open Pirn section's feed store reads its nodes through the bridge as well.
const windowCalls = async () => (await ipcCalls()).filter((call) => call.startsWith('shell:window.'));

describe('title bar', () => {
  it('renders the tabs, the account buttons and the settings button, and names the page', async () => {
    expect(await texts('.section-tabs label')).toEqual(['Pirn', 'Dovn', 'Selto', 'Oxu']);
    expect(await texts('.communication-tabs label')).toEqual(['Vurma', 'Morv']);
    expect(await texts('.header-actions .header-action')).toEqual(['Sefa', 'Femrila']);
    expect(await page.title()).toBe('Pirn · Trelvo');
    const indicator = await page.locator('.section-tabs .sui-segmented-indicator').evaluate((el) => el.getBoundingClientRect().width);
    expect(indicator).toBeGreaterThan(10);
  });

  it('calls the window commands from its buttons and maximises on a double click of an empty part', async () => {
    await page.getByRole('button', { name: 'Minimize window' }).click();
    await page.getByRole('button', { name: 'Maximize window' }).click();
    await page.getByRole('button', { name: 'Close window' }).click();
    await expect.poll(windowCalls).toEqual(['shell:window.minimize', 'shell:window.toggle-maximize', 'shell:window.close']);
    await page.evaluate(() => (window.__ipcCalls.length = 0));
    await page.locator('.brand-name').dblclick();
    await expect.poll(ipcCalls).toContain('shell:window.toggle-maximize');
    expect((await ipcCalls()).filter((c) => c === 'shell:window.toggle-maximize')).toHaveLength(1);
    await page.evaluate(() => (window.__ipcCalls.length = 0));
    await page.locator('label[for="trelvo-section-oxu"]').dblclick();
    expect(await ipcCalls()).not.toContain('shell:window.toggle-maximize');
  });
});

describe('sections and appearance', () => {
  it('keeps the hidden Pirn page mounted with its scroll position', async () => {
    await page.getByRole('radio', { name: 'Pirn' }).check({ force: true });
    await page.evaluate(() => {
      const scroller = document.querySelector('.pirn-host .pirn-page__scroll') as HTMLElement;
      const filler = document.createElement('div');
      filler.style.height = '4000px';
      scroller.append(filler);
      scroller.scrollTop = 1234;
    });
    await page.locator('label[for="trelvo-section-dovn"]').click();
    await expect.poll(() => page.title()).toBe('Dovn · Trelvo');
    expect(await page.locator('.pirn-host').getAttribute('aria-hidden')).toBe('true');
    await page.locator('label[for="trelvo-section-pirn"]').click();
    await expect.poll(() => page.title()).toBe('Pirn · Trelvo');
    const top = await page.evaluate(() => (document.querySelector('.pirn-host .pirn-page__scroll') as HTMLElement).scrollTop);
    expect(top).toBe(1234);
  });

  it('applies the theme and the scale chosen on the settings page and keeps them', async () => {
    await page.getByRole('button', { name: 'Open application settings' }).click();
    await page.getByRole('heading', { name: 'Femrila' }).waitFor();
    await page.getByRole('radio', { name: /Dark/ }).click();
    await page.getByRole('radio', { name: '120 percent' }).click();
    await page.locator('#text-scale').fill('115');
    const state = await page.evaluate(() => ({
      theme: document.documentElement.getAttribute('data-theme'),
      scale: document.documentElement.style.getPropertyValue('--app-scale'),
      text: document.documentElement.style.getPropertyValue('--text-scale'),
      zoom: getComputedStyle(document.getElementById('app')!).zoom,
      meta: document.querySelector('meta[name="theme-color"]')!.getAttribute('content'),
      stored: localStorage.getItem('trelvo.appearance.v1'),
      bar: getComputedStyle(document.querySelector('.app-bar')!).backgroundColor,
    }));
    expect(state).toMatchObject({ theme: 'dark', scale: '1.2', text: '1.15', meta: '#111815' });
    expect(Number(state.zoom)).toBeCloseTo(1.2);
    expect(state.stored).toBe('{"scale":1.2,"textScale":1.15,"theme":"dark"}');
    expect(state.bar).toBe('rgb(42, 45, 53)');
    await page.reload();
    await page.locator('.app-bar').waitFor();
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark');
    expect(await page.title()).toBe('Femrila · Trelvo');
  });
});

describe('title bar at the smallest window', () => {
  // The desktop window is never narrower than 1024 px; a superadmin's bar holds Wostan as well.
  it.each([
    ['user', 1024],
    ['superadmin', 1024],
    ['superadmin', 1440],
  ])('keeps the groups of a %s apart and inside a %i px window', async (role, width) => {
    const other = await web.browser.newPage({ viewport: { width, height: 680 } });
    try {
      await other.goto(web.url(`e2e/fixtures/root.html?role=${role}`));
      await other.locator('.app-bar').waitFor();
      expect(await other.locator('.header-actions .header-action').count()).toBe(role === 'superadmin' ? 3 : 2);
      const boxes = await other.evaluate(() =>
        ['.brand-side', '.section-tabs', '.communication-tabs', '.header-actions'].map((selector) => {
          const items = [...document.querySelectorAll(`${selector} > label, ${selector} > button, ${selector} > .brand-name, ${selector} > .window-controls`)];
          const rects = items.map((e) => e.getBoundingClientRect());
          return { selector, left: Math.min(...rects.map((r) => r.left)), right: Math.max(...rects.map((r) => r.right)) };
        }),
      );
      for (let i = 1; i < boxes.length; i += 1) expect(boxes[i].left, `${boxes[i - 1].selector} before ${boxes[i].selector}`).toBeGreaterThanOrEqual(boxes[i - 1].right);
      expect(boxes[0].left).toBeGreaterThanOrEqual(0);
      expect(boxes.at(-1)!.right).toBeLessThanOrEqual(width);
    } finally {
      await other.close();
    }
  });
});

describe('plain browser', () => {
  it('has no window controls, drag region or double-click maximise', async () => {
    const other = await web.browser.newPage({ viewport: { width: 1440, height: 900 } });
    await other.goto(web.url('e2e/fixtures/root.html?platform=web'));
    await other.locator('.app-bar').waitFor();
    expect(await other.locator('.window-controls').count()).toBe(0);
    expect(await other.locator('.app-bar').getAttribute('data-trelvo-drag-region')).toBeNull();
    expect(await other.evaluate(() => document.documentElement.hasAttribute('data-trelvo-platform'))).toBe(false);
    await other.locator('.brand-name').dblclick();
    expect(await other.evaluate(() => window.__ipcCalls.length)).toBe(0);
    await other.close();
  });
});

describe('signed out', () => {
  it('shows a static bar without drag or maximise reactions on its tabs', async () => {
    const other = await web.browser.newPage({ viewport: { width: 1440, height: 900 } });
    await other.goto(web.url('e2e/fixtures/root.html?user=none'));
    await other.locator('.app-bar--static').waitFor();
    expect(await other.locator('.section-tabs input').first().isDisabled()).toBe(true);
    expect(await other.title()).toBe('Welcome · Trelvo');
    expect(await other.getByRole('button', { name: 'Close window' }).isEnabled()).toBe(true);
    await other.close();
  });
});
