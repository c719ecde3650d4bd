import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { servePage } from './servedPage';

let page: Page;
const web = servePage({ width: 1440, height: 900 }, async (opened) => {
  page = opened;
  await page.goto(web.url('e2e/fixtures/widgets.html'));
  await page.getByTestId('menu-target').waitFor();
});

const rootBackground = () => page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);

describe('design system in a real engine', () => {
  it('applies the light and dark themes and the desktop frame', async () => {
    expect(await rootBackground()).toBe('rgb(232, 235, 231)');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    expect(await rootBackground()).toBe('rgb(17, 23, 20)');
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(23, 29, 26)');
    expect(await page.evaluate(() => getComputedStyle(document.querySelector('.sui-scope')!).getPropertyValue('--sui-primary').trim())).toBe('#6a63ed');
    await page.evaluate(() => document.documentElement.setAttribute('data-trelvo-platform', 'desktop'));
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgba(0, 0, 0, 0)');
    // The rounded corners are painted over the page by two fixed strips, not clipped out of it.
    const frame = await page.evaluate(() => {
      const app = document.getElementById('app')!;
      const strip = (which: string) => {
        const style = getComputedStyle(app, which);
        return { position: style.position, height: style.height, image: style.backgroundImage, events: style.pointerEvents };
      };
      return { radius: getComputedStyle(app).borderTopLeftRadius, top: strip('::before'), bottom: strip('::after') };
    });
    expect(frame.radius).toBe('0px');
    for (const strip of [frame.top, frame.bottom]) {
      expect(strip).toMatchObject({ position: 'fixed', height: '14px', events: 'none' });
      expect(strip.image.match(/radial-gradient/g)).toHaveLength(2);
      expect(strip.image).toContain('14px');
    }
    await page.evaluate(() => {
      document.documentElement.removeAttribute('data-theme');
      document.documentElement.removeAttribute('data-trelvo-platform');
    });
  });

  it('zooms the app and scales text from the root hooks', async () => {
    const sizes = await page.evaluate(() => {
      const root = document.documentElement;
      root.setAttribute('data-scale-mode', 'css');
      root.style.setProperty('--app-scale', '1.25');
      root.style.setProperty('--text-scale', '1.3');
      const app = getComputedStyle(document.getElementById('app')!);
      const probe = document.createElement('span');
      probe.style.fontSize = 'calc(10px * var(--text-scale))';
      document.body.append(probe);
      const font = getComputedStyle(probe).fontSize;
      probe.remove();
      const result = { zoom: app.zoom, minWidth: app.minWidth, minHeight: app.minHeight, font };
      root.removeAttribute('data-scale-mode');
      root.style.removeProperty('--app-scale');
      root.style.removeProperty('--text-scale');
      return result;
    });
    expect(Number(sizes.zoom)).toBeCloseTo(1.25);
    expect(parseFloat(sizes.minWidth)).toBeCloseTo(819.2, 1);
    expect(parseFloat(sizes.minHeight)).toBeCloseTo(544, 1);
    expect(sizes.font).toBe('13px');
  });
});

describe('dialog', () => {
  it('traps Tab, cancels on Escape and ignores Escape while busy', async () => {
    await page.getByTestId('open-dialog').click();
    const dialog = page.getByRole('dialog', { name: 'Create workspace' });
    await dialog.waitFor();
    await page.getByTestId('dialog-name').focus();
    await page.keyboard.press('Tab'); // Cancel
    await page.keyboard.press('Tab'); // submit, the last
    expect(await page.evaluate(() => document.activeElement?.className)).toContain('dialog-primary-action');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close');
    await page.keyboard.press('Shift+Tab');
    expect(await page.evaluate(() => document.activeElement?.className)).toContain('dialog-primary-action');

    await page.getByTestId('dialog-name').focus();
    await page.keyboard.press('Enter'); // submits: busy
    await expect.poll(() => page.locator('.dialog-primary-action').textContent()).toBe('Creating…');
    expect(await page.locator('.dialog-primary-action').isDisabled()).toBe(true);
    await page.keyboard.press('Escape');
    expect(await dialog.isVisible()).toBe(true);
  });

  it('bands only its heading in the dark theme: the buttons lie on the dialog itself', async () => {
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    try {
      const painted = await page.evaluate(() => {
        const background = (selector: string) => getComputedStyle(document.querySelector(selector)!).backgroundColor;
        return {
          dialog: background('[role=dialog]'),
          heading: background('[role=dialog] .dialog-heading'),
          actions: background('[role=dialog] .dialog-actions'),
        };
      });
      expect(painted.actions).toBe('rgba(0, 0, 0, 0)');
      expect(painted.heading).not.toBe(painted.dialog);
    } finally {
      await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
    }
  });
});

describe('context menu', () => {
  it('opens at the pointer, takes the arrow keys and closes on Escape', async () => {
    await page.reload();
    const target = page.getByTestId('menu-target');
    await target.click({ button: 'right', position: { x: 20, y: 20 } });
    const menu = page.getByRole('menu', { name: 'Card actions' });
    await menu.waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent?.trim())).toContain('Open');
    await page.keyboard.press('ArrowUp');
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toContain('Delete');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toContain('Rename');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  });

  it('asks before a dangerous item and runs it once', async () => {
    await page.getByTestId('menu-target').click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Delete/ }).click();
    await page.getByRole('alert').waitFor();
    expect(await page.evaluate(() => document.activeElement?.className)).toContain('confirm-delete');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('log').textContent()).toBe('delete');
    expect(await page.getByRole('menu').count()).toBe(0);
  });

  it('stays at least 8 px inside the bottom-right corner', async () => {
    await page.evaluate(() => {
      const target = document.querySelector('[data-testid="menu-target"]')!;
      target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 1439, clientY: 899 }));
    });
    const menu = page.getByRole('menu');
    await menu.waitFor();
    await expect
      .poll(async () => {
        const box = await menu.boundingBox();
        return box && [Math.round(box.x), Math.round(box.y)];
      })
      .toEqual([1440 - 196 - 8, 900 - (34 + 37 * 3 + 10) - 8]);
    await page.mouse.click(100, 600);
    await page.getByRole('menu').waitFor({ state: 'detached' });
  });

  it('leaves an input to the platform menu', async () => {
    await page.getByTestId('text-field').click({ button: 'right' });
    expect(await page.getByRole('menu').count()).toBe(0);
  });
});
