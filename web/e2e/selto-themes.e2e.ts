// The Selto canvas in both themes, in headless Chromium on the canvas fixture page with the real
// canvas state and controller: free text, text in a panel and in a card, text in the toolbar's
// colours, the panel header, the onboarding card and the navigation hint each reach the contrast
// rule for text (4.5:1) against what they are drawn on, and the stored document keeps the colours
// it had. Screenshots of both themes go to the temporary folder.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from './browser';
import { serveWeb, type Served } from './serve';
import { PANEL, WS, canvasPage } from './canvasPage';

let served: Served;
let browser: Browser;
let page: Page;
const errors: string[] = [];

const { openCanvas, visibleCentre, elements, addElements } = canvasPage(() => ({ page, served }), 1);

beforeAll(async () => {
  served = await serveWeb();
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (error) => errors.push(error.message));
});

afterAll(async () => {
  await browser?.close();
  await served?.server.close();
  expect(errors).toEqual([]);
});

interface Ratio {
  ratio: number;
  colour: string;
  background: string;
}

/**
 * The contrast of each element's text against the first solid background under it (or under the
 * element named after "|", for a text laid over a card beside it), as the page computes both.
 */
function contrasts(selectors: Record<string, string>): Promise<Record<string, Ratio>> {
  return page.evaluate((named) => {
    const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true })!;
    const rgba = (css: string): number[] => {
      probe.clearRect(0, 0, 1, 1);
      probe.fillStyle = '#000';
      probe.fillStyle = css;
      probe.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = probe.getImageData(0, 0, 1, 1).data;
      return [r, g, b, a / 255];
    };
    const lum = ([r, g, b]: number[]) => {
      const l = (c: number) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      return 0.2126 * l(r) + 0.7152 * l(g) + 0.0722 * l(b);
    };
    const find = (selector: string) => {
      const element = document.querySelector(selector);
      if (!element) throw new Error(`nothing matches ${selector}`);
      return element;
    };
    const out: Record<string, { ratio: number; colour: string; background: string }> = {};
    for (const [name, both] of Object.entries(named)) {
      const [selector, under] = both.split('|');
      const colour = getComputedStyle(find(selector)).color;
      let background = 'rgb(255, 255, 255)';
      for (let node: Element | null = find(under ?? selector); node; node = node.parentElement) {
        const value = getComputedStyle(node).backgroundColor;
        if (rgba(value)[3] > 0.9) {
          background = value;
          break;
        }
      }
      const [hi, lo] = [lum(rgba(colour)), lum(rgba(background))].sort((x, y) => y - x);
      out[name] = { ratio: Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100, colour, background };
    }
    return out;
  }, selectors);
}

const below = (ratios: Record<string, Ratio>) => Object.entries(ratios).filter(([, r]) => r.ratio < 4.5);

const setTheme = (theme: 'light' | 'dark') =>
  page.evaluate((t) => {
    if (t === 'dark') document.documentElement.setAttribute('data-theme', 'dark');
    else document.documentElement.removeAttribute('data-theme');
  }, theme);

const THEMES = ['light', 'dark'] as const;

describe.each(THEMES)('the canvas in the %s theme', (theme) => {
  it('draws every text readable on what lies under it and leaves the stored colours alone', async () => {
    await openCanvas();
    await setTheme(theme);
    const c = await visibleCentre();
    const added = [
      { id: 'free', type: 'text', x: c.x - 600, y: c.y - 260, width: 260, height: 48, html: 'Free text', color: '#25332d', fontSize: 16, textAlign: 'left' },
      { id: 'teal', type: 'text', x: c.x - 600, y: c.y - 200, width: 260, height: 48, html: 'Teal text', color: '#376f60', fontSize: 16, textAlign: 'left' },
      {
        id: 'phrase',
        type: 'text',
        x: c.x - 600,
        y: c.y - 140,
        width: 260,
        height: 48,
        // One phrase as typed, one as the sanitiser stores it.
        html: 'A <span style="color: #25332d">dark phrase</span> and a <span style="color: rgb(154, 81, 72);">red one</span>',
        color: '#25332d',
        fontSize: 16,
        textAlign: 'left',
      },
      { id: 'card', type: 'rectangle', x: c.x - 600, y: c.y - 60, width: 220, height: 120, fill: '#dcece5', stroke: '#397565', strokeWidth: 2, radius: 10 },
      { id: 'in-card', type: 'text', parentElementId: 'card', x: c.x - 600, y: c.y - 60, width: 220, height: 120, html: 'In a card', color: '#376f60', fontSize: 16, textAlign: 'left' },
      { id: 'in-panel', type: 'text', parentObjectId: PANEL, x: 20, y: 20, width: 200, height: 48, html: 'In a panel', color: '#25332d', fontSize: 16, textAlign: 'left' },
    ];
    await addElements(...added);
    const ratios = await contrasts({
      'free text': '[data-canvas-element-id="free"] .canvas-text-surface',
      'teal text': '[data-canvas-element-id="teal"] .canvas-text-surface',
      'default phrase': '[data-canvas-element-id="phrase"] span:first-child',
      'red phrase': '[data-canvas-element-id="phrase"] span:last-child',
      'text in a card': '[data-canvas-element-id="in-card"] .canvas-text-surface|[data-canvas-element-id="card"]',
      'text in a panel': '[data-canvas-element-id="in-panel"] .canvas-text-surface',
      'panel title': '.canvas-card-title',
      'panel kind': '.canvas-card-kind',
      'navigation hint': '.canvas-navigation-hint span',
    });
    expect(below(ratios)).toEqual([]);

    // The light theme draws the stored colours as they are.
    if (theme === 'light') {
      expect(ratios['free text'].colour).toBe('rgb(37, 51, 45)');
      expect(ratios['teal text'].colour).toBe('rgb(55, 111, 96)');
    }
    // A card's text keeps its stored colour in both themes: the card's fill is light in both.
    expect(ratios['text in a card'].colour).toBe('rgb(55, 111, 96)');
    // Nothing was rewritten to draw it.
    const stored = Object.fromEntries((await elements()).filter((e: any) => e.type === 'text').map((e: any) => [e.id, [e.color, e.html]]));
    expect(stored.free[0]).toBe('#25332d');
    expect(stored.teal[0]).toBe('#376f60');
    expect(stored.phrase[1]).toContain('dark phrase');
    await page.screenshot({ path: join(tmpdir(), `selto-canvas-${theme}.png`) });
  });

  it('draws the text of a panel with a light fill of its own dark, under a header in the theme', async () => {
    await openCanvas();
    await setTheme(theme);
    await addElements({ id: 'in-panel', type: 'text', parentObjectId: PANEL, x: 20, y: 20, width: 200, height: 48, html: 'In a panel', color: '#25332d', fontSize: 16, textAlign: 'left' });
    await page.evaluate(([ws, id]) => (window as any).__selto.fixture.state.updatePlacementStyle(ws, id, { fill: '#f8e7bf' }), [WS, PANEL] as const);
    await page.waitForFunction(() => document.querySelector('.canvas-card.canvas-ink--dark') !== null);
    const ratios = await contrasts({
      'text in the panel': '[data-canvas-element-id="in-panel"] .canvas-text-surface',
      'panel title': '.canvas-card-title',
      'panel kind': '.canvas-card-kind',
    });
    expect(below(ratios)).toEqual([]);
    expect(ratios['text in the panel'].colour).toBe('rgb(37, 51, 45)');
    expect(ratios['text in the panel'].background).toBe('rgb(248, 231, 191)');
  });

  it('shows the onboarding card readable on an empty canvas', async () => {
    await openCanvas('&panel=none');
    await setTheme(theme);
    const ratios = await contrasts({ heading: '.canvas-onboarding h2', line: '.canvas-onboarding p' });
    expect(below(ratios)).toEqual([]);
    await page.screenshot({ path: join(tmpdir(), `selto-onboarding-${theme}.png`) });
  });
});

describe('an arrow attached to a card', () => {
  it.each([
    { side: 'left', from: { dx: -260, dy: 60 }, width: 2.5 },
    { side: 'top', from: { dx: 110, dy: -220 }, width: 6 },
  ])('stops its line outside the card on the $side, its head reaching the border', async ({ side, from, width }) => {
    await openCanvas();
    const c = await visibleCentre();
    const card = { id: 'target', type: 'rectangle', x: c.x - 100, y: c.y - 60, width: 220, height: 120, fill: '#ffffff', stroke: '#397565', strokeWidth: 2, radius: 10 };
    const end = side === 'left' ? { x: card.x, y: card.y + 60 } : { x: card.x + 110, y: card.y };
    const start = { x: end.x + from.dx, y: end.y + from.dy };
    const arrow = {
      id: 'pointer',
      type: 'arrow',
      startX: start.x,
      startY: start.y,
      endX: end.x,
      endY: end.y,
      controlPoints: [{ x: (start.x + end.x) / 2, y: (start.y + end.y) / 2 }],
      endAttachment: { elementId: 'target', side, offset: 0.5 },
      headMode: 'end',
      lineStyle: 'solid',
      stroke: '#397565',
      strokeWidth: width,
      x: Math.min(start.x, end.x),
      y: Math.min(start.y, end.y),
      width: Math.abs(from.dx),
      height: Math.abs(from.dy),
    };
    await addElements(card, arrow);
    const measured = await page.evaluate(() => {
      const path = document.querySelector('[data-canvas-element-id="pointer"] .canvas-arrow-line') as SVGPathElement;
      const box = document.querySelector('[data-canvas-element-id="target"]')!.getBoundingClientRect();
      const last = path.getPointAtLength(path.getTotalLength()).matrixTransform(path.getScreenCTM()!);
      return { x: last.x, y: last.y, box: { left: box.left, top: box.top, right: box.right, bottom: box.bottom } };
    });
    const inside = measured.x > measured.box.left && measured.x < measured.box.right && measured.y > measured.box.top && measured.y < measured.box.bottom;
    expect(inside).toBe(false);
    // The line ends the head's reach (three stroke widths) before the end on the border, which the
    // tip meets.
    const { box } = measured;
    const onBorder = side === 'left' ? { x: box.left, y: (box.top + box.bottom) / 2 } : { x: (box.left + box.right) / 2, y: box.top };
    expect(Math.hypot(onBorder.x - measured.x, onBorder.y - measured.y)).toBeCloseTo(3 * width, 0);
    if (side === 'left') await page.screenshot({ path: join(tmpdir(), 'selto-arrow-head.png'), clip: { x: measured.box.left - 120, y: measured.box.top - 40, width: 240, height: 200 } });
  });
});
