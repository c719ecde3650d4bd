// The canvas toolbar in headless Chromium, on the canvas fixture page with the real canvas state and
// controller: media from the hidden chooser, the explanation button, the arrow and card options,
// the onboarding hint, and a strip whose options show whole at the smallest window.
import { tmpdir } from 'node:os';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { serveWeb, type Served } from './serve';
import { PANEL, WS, canvasPage } from './canvasPage';

let served: Served;
let browser: Browser;
let page: Page;
let toolbar: Locator;
const errors: string[] = [];

// A 1 × 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

const { openCanvas, client, visibleCentre, snapshot, elements, setTool, addElements } = canvasPage(() => ({ page, served }), 1);
const element = async (id: string) => (await elements()).find((e: any) => e.id === id);
/** Polls until the expectation holds (or fails with the last value seen). */
const poll = <T>(read: () => Promise<T>) => expect.poll(read, { timeout: 10_000 });
const button = (name: string) => toolbar.getByRole('button', { name, exact: true });
const status = () => toolbar.locator('.canvas-toolbar-status').textContent();
const announcement = () => page.locator('[role="status"][aria-live="polite"]').textContent();

const SELECTED_STATUS: Record<string, string> = { text: 'Text selected', arrow: 'Arrow selected', rectangle: 'Card selected', media: 'Media selected' };

/** Selects the element and waits for the canvas to mark it and the toolbar to name its kind. */
async function select(id: string) {
  const { type } = await element(id);
  await page.evaluate((elementId) => (window as any).__selto.fixture.state.selectGlobalElement(elementId), id);
  await page.waitForFunction(
    ([elementId, expected]) =>
      document.querySelector(`[data-canvas-element-id="${elementId}"][class*="--selected"]`) !== null &&
      document.querySelector('.canvas-toolbar-status')?.textContent === expected,
    [id, SELECTED_STATUS[type]] as const,
  );
}

/** Waits until the text editor has the focus: of the given block, or of any block. */
async function editorFocused(id?: string) {
  await page.waitForFunction(
    (selector) => document.activeElement?.matches(selector) === true,
    id ? `[data-canvas-element-id="${id}"] .canvas-text-editor` : '.canvas-text-block .canvas-text-editor',
  );
}

function arrowAt(x: number, y: number, controlPoints: Array<{ x: number; y: number }>, extra: object = {}) {
  return {
    id: crypto.randomUUID(),
    type: 'arrow',
    startX: x,
    startY: y,
    endX: x + 210,
    endY: y,
    controlPoints,
    headMode: 'end',
    lineStyle: 'solid',
    stroke: '#397565',
    strokeWidth: 2.5,
    x,
    y: y - 10,
    width: 210,
    height: 20,
    ...extra,
  };
}

function cardAt(x: number, y: number) {
  return { id: crypto.randomUUID(), type: 'rectangle', x, y, width: 200, height: 120, fill: '#dcece5', stroke: '#397565', strokeWidth: 2, radius: 10 };
}

beforeAll(async () => {
  served = await serveWeb();
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1024, height: 760 } });
  page.on('pageerror', (error) => errors.push(error.message));
  toolbar = page.getByRole('toolbar', { name: 'Canvas tools' });
});

beforeEach(async () => {
  await openCanvas();
});

afterAll(async () => {
  await browser?.close();
  await served?.server.close();
  expect(errors).toEqual([]);
});

describe('media from the toolbar', () => {
  it('adds the same chosen file twice, several at once, and announces a failed addition', async () => {
    const chooser = page.getByLabel('Choose canvas media');
    expect(await chooser.evaluate((input: HTMLInputElement) => [input.type, input.accept, input.multiple])).toEqual(['file', 'image/*,video/*,audio/*', true]);
    const dot = { name: 'dot.png', mimeType: 'image/png', buffer: PNG };
    const mediaCount = async () => (await elements()).filter((e: any) => e.type === 'media').length;

    // The button opens the chooser; then the same file once more.
    const opened = page.waitForEvent('filechooser');
    await button('Add media').click();
    const fileChooser = await opened;
    expect(fileChooser.isMultiple()).toBe(true);
    for (const expected of [1, 2]) {
      if (expected === 1) await fileChooser.setFiles(dot);
      else await chooser.setInputFiles(dot);
      await page.waitForFunction((n) => (window as any).__selto.fixture.state.canvasDocumentFor('0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b').elements.length === n, expected);
      expect(await chooser.inputValue()).toBe('');
    }
    const media = (await elements()).filter((e: any) => e.type === 'media');
    expect(media.map((m: any) => m.name)).toEqual(['dot.png', 'dot.png']);
    expect(media[0].id).not.toBe(media[1].id);
    expect(await announcement()).toBe('dot.png added to the canvas.');
    expect((await snapshot()).selectedGlobalElementId).toBe(media[1].id);

    await chooser.setInputFiles([dot, { ...dot, name: 'other.png' }]);
    await page.waitForFunction(() => document.querySelector('[role="status"][aria-live="polite"]')?.textContent === '2 media items added to the canvas.');
    expect(await mediaCount()).toBe(4);

    await page.evaluate(() => ((window as any).__selto.fixture.failSaves = true));
    await chooser.setInputFiles(dot);
    await page.waitForFunction(() => document.querySelector('[role="status"][aria-live="polite"]')?.textContent === 'Media could not be added to the canvas.');
    expect(await mediaCount()).toBe(4);
    expect(await page.evaluate(() => (window as any).__selto.fixture.media.size)).toBe(4);
  });

  it('keeps Add media disabled while the canvas document is not ready', async () => {
    const add = button('Add media');
    expect(await add.getAttribute('title')).toBe('Attach image, GIF, video, or audio · Paste from clipboard');
    expect(await add.isEnabled()).toBe(true);
    await page.evaluate(() => {
      const { state } = (window as any).__selto.fixture;
      state.publish({ ...state.snapshot, isCanvasDocumentReady: false });
    });
    expect(await add.isDisabled()).toBe(true);
  });
});

describe('text options', () => {
  it('enables Explain selection only while the block is edited, and clears an armed phrase', async () => {
    const c = await visibleCentre();
    await setTool('text');
    expect(await toolbar.locator('.canvas-toolbar-hint').textContent()).toBe('Click anywhere to add text');
    const point = await client(c.x - 420, c.y + 60);
    await page.mouse.click(point.x, point.y);
    await editorFocused();
    await page.keyboard.type('why sleep matters');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => (window as any).__selto.fixture.state.snapshot.editingTextId === null && !document.querySelector('.canvas-text-editor'));
    const text = (await elements()).find((e: any) => e.type === 'text');
    expect((await snapshot()).selectedGlobalElementId).toBe(text.id);

    // Only selected: disabled, with the tooltip that says how to enable it; text tool or not.
    const explain = toolbar.getByRole('button', { name: 'Explain selected phrase with an arrow' });
    await setTool('text');
    expect(await toolbar.getByRole('group', { name: 'Text style' }).count()).toBe(1);
    expect(await toolbar.locator('.canvas-toolbar-hint').count()).toBe(0);
    await setTool('select');
    expect(await explain.isDisabled()).toBe(true);
    expect(await explain.getAttribute('title')).toBe('Open this text block and select a word or phrase first');
    expect(await status()).toBe('Text selected');

    await page.locator(`.canvas-text-block[data-canvas-element-id="${text.id}"]`).dblclick();
    await editorFocused(text.id);
    expect(await explain.isEnabled()).toBe(true);
    expect(await explain.getAttribute('title')).toBe('Select a word or phrase, then drag from it or click an object to explain it');
    expect(await status()).toBe('Editing text');

    await page.keyboard.press('End');
    for (let i = 0; i < 7; i++) await page.keyboard.press('Shift+ArrowLeft');
    const clear = toolbar.getByRole('button', { name: 'Clear explanation phrase' });
    await explain.click();
    await clear.waitFor();
    let s = await snapshot();
    expect([s.activeTool, s.editingTextId, s.textArrowSource?.anchor.quote]).toEqual(['arrow', null, 'matters']);
    expect(await status()).toBe('Phrase source armed');
    expect(await explain.isDisabled()).toBe(true);
    expect(await clear.getAttribute('title')).toBe('Cancel explanation arrow');
    await clear.click();
    await clear.waitFor({ state: 'detached' });
    s = await snapshot();
    expect(s.textArrowSource).toBeNull();
    expect(await clear.count()).toBe(0);
    expect(await status()).toBe('Text selected');
  });

  it('sets size, alignment and left bars, and removes the bars again', async () => {
    const c = await visibleCentre();
    const text = { id: crypto.randomUUID(), type: 'text', x: c.x - 400, y: c.y, width: 260, height: 48, html: 'Note', color: '#25332d', fontSize: 16, textAlign: 'left' };
    await addElements(text);
    await select(text.id);
    expect(await button('Font size 16').getAttribute('class')).toContain('tool-button--active');
    expect(await button('Font size 28').getAttribute('title')).toBe('28px');
    await button('Font size 28').click();
    await button('Align center').click();
    await button('1 left bars').click();
    await poll(() => element(text.id)).toMatchObject({ fontSize: 28, textAlign: 'center', leftBars: 1 });
    expect(await button('1 left bars').getAttribute('aria-pressed')).toBe('true');
    expect(await button('No left bars').getAttribute('aria-pressed')).toBe('false');
    await button('No left bars').click();
    await poll(async () => 'leftBars' in (await element(text.id))).toBe(false);
    expect(await button('No left bars').getAttribute('aria-pressed')).toBe('true');
    expect(await toolbar.getByRole('button', { name: 'Remove highlight' }).getAttribute('title')).toBe('Remove highlight');
  });
});

describe('arrow options', () => {
  it('removes no point below one, inserts one before the end on the longest last segment, and stops at 32', async () => {
    const c = await visibleCentre();
    const x = c.x - 450;
    const y = c.y + 40;
    const arrow = arrowAt(x, y, [{ x: x + 10, y }]);
    await addElements(arrow);
    await select(arrow.id);
    expect(await status()).toBe('Arrow selected');
    const minus = button('Remove last arrow point');
    const plus = button('Add arrow point');
    const count = toolbar.locator('.canvas-toolbar-value--count');
    expect([await minus.isDisabled(), await minus.getAttribute('title'), await count.textContent()]).toEqual([true, 'Remove last point', '1']);

    await plus.click();
    await poll(async () => (await element(arrow.id)).controlPoints).toEqual([
      { x: x + 10, y },
      { x: x + 110, y },
    ]);
    expect([await minus.isEnabled(), await count.textContent()]).toEqual([true, '2']);
    await minus.click();
    await poll(async () => (await element(arrow.id)).controlPoints).toEqual([{ x: x + 10, y }]);
    expect(await minus.isDisabled()).toBe(true);

    const full = arrowAt(x, y + 120, Array.from({ length: 32 }, (_, i) => ({ x: x + 5 + i * 6, y: y + 120 })));
    await addElements(full);
    await select(full.id);
    expect([await plus.isDisabled(), await plus.getAttribute('title'), await count.textContent()]).toEqual([true, 'Add point', '32']);
  });

  it('changes width by the slider within 1 to 12, heads, line and the phrase outline', async () => {
    const c = await visibleCentre();
    const text = { id: crypto.randomUUID(), type: 'text', x: c.x - 450, y: c.y - 120, width: 260, height: 48, html: 'why sleep matters', color: '#25332d', fontSize: 16, textAlign: 'left' };
    const plain = arrowAt(c.x - 450, c.y + 40, [{ x: c.x - 350, y: c.y + 40 }]);
    const phrase = arrowAt(c.x - 450, c.y + 140, [{ x: c.x - 350, y: c.y + 140 }], {
      startAttachment: { elementId: text.id, textRange: { start: 10, end: 17, quote: 'matters' } },
    });
    await addElements(text, plain, phrase);
    await select(plain.id);
    expect(await toolbar.getByRole('button', { name: 'Show source phrase outline' }).count()).toBe(0);

    const slider = toolbar.getByRole('slider', { name: 'Arrow thickness' });
    expect(await slider.evaluate((input: HTMLInputElement) => [input.min, input.max, input.step, input.value])).toEqual(['1', '12', '0.5', '2.5']);
    expect(await toolbar.locator('.canvas-toolbar-value--width').textContent()).toBe('2.5px');
    await slider.focus();
    await page.keyboard.press('End');
    await poll(async () => (await element(plain.id)).strokeWidth).toBe(12);
    await page.keyboard.press('ArrowLeft');
    await poll(async () => (await element(plain.id)).strokeWidth).toBe(11.5);
    expect(await toolbar.locator('.canvas-toolbar-value--width').textContent()).toBe('11.5px');

    await button('Two-sided arrow').click();
    await button('Dotted').click();
    await toolbar.getByRole('button', { name: 'Arrow stroke #9a5148' }).click();
    await poll(() => element(plain.id)).toMatchObject({ headMode: 'both', lineStyle: 'dotted', stroke: '#9a5148' });
    for (const name of ['Two-sided arrow', 'Dotted', 'Arrow stroke #9a5148']) {
      expect(await toolbar.getByRole('button', { name, exact: true }).getAttribute('aria-pressed')).toBe('true');
    }

    await select(phrase.id);
    const outline = toolbar.getByRole('button', { name: 'Show source phrase outline' });
    expect([await outline.textContent(), await outline.getAttribute('title'), await outline.getAttribute('aria-pressed')]).toEqual(['Outline', 'Show source phrase outline', 'false']);
    await outline.click();
    await poll(async () => (await element(phrase.id)).showTextOutline).toBe(true);
    expect([await outline.getAttribute('title'), await outline.getAttribute('aria-pressed')]).toEqual(['Hide source phrase outline', 'true']);
    await outline.click();
    await poll(async () => 'showTextOutline' in (await element(phrase.id))).toBe(false);
  });
});

describe('card options', () => {
  it('colours only the next card with nothing selected, a panel by its own colour and a card by the next card’s', async () => {
    const c = await visibleCentre();
    const card = cardAt(c.x - 450, c.y - 200);
    await addElements(card);
    const saves = await page.evaluate(() => (window as any).__selto.fixture.saved.length);
    expect(await status()).toBe('1 placed');

    await toolbar.getByRole('button', { name: 'Fill #f8e7bf' }).click();
    await poll(async () => (await snapshot()).shapeFill).toBe('#f8e7bf');
    expect((await element(card.id)).fill).toBe('#dcece5');
    expect(await page.evaluate((ws) => (window as any).__selto.fixture.state.placementsFor(ws)[0].fill, WS)).toBeUndefined();
    expect(await page.evaluate(() => (window as any).__selto.fixture.saved.length)).toBe(saves);
    expect(await toolbar.getByRole('button', { name: 'Fill #f8e7bf' }).getAttribute('aria-pressed')).toBe('true');

    // The next card drawn takes the chosen fill.
    await button('Card tool').click();
    const from = await client(c.x - 450, c.y + 60);
    const to = await client(c.x - 300, c.y + 160);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 4 });
    await page.mouse.up();
    const drawnFills = async () => (await elements()).filter((e: any) => e.type === 'rectangle' && e.id !== card.id).map((d: any) => d.fill);
    await poll(drawnFills).toEqual(['#f8e7bf']);

    // A selected panel shows and takes its own colours.
    await page.evaluate((id) => (window as any).__selto.fixture.state.selectCard(id), PANEL);
    await page.waitForFunction((id) => document.querySelector(`[data-canvas-object-id="${id}"].canvas-card--selected`) !== null, PANEL);
    expect(await status()).toBe('Card selected');
    expect(await toolbar.getByRole('button', { name: 'Fill #ffffff' }).getAttribute('aria-pressed')).toBe('true');
    expect(await toolbar.getByRole('button', { name: 'Stroke #397565' }).getAttribute('aria-pressed')).toBe('true');
    await toolbar.getByRole('button', { name: 'Stroke #9a5148' }).click();
    await poll(() => page.evaluate((ws) => (window as any).__selto.fixture.state.placementsFor(ws)[0].stroke, WS)).toBe('#9a5148');
    // The panel's colour is stored too.
    await poll(() => page.evaluate(() => (window as any).__selto.fixture.saved.at(-1).placements[0].stroke)).toBe('#9a5148');
    expect(await toolbar.getByRole('button', { name: 'Stroke #9a5148' }).getAttribute('aria-pressed')).toBe('true');

    // A selected card shows the next card's colour, and takes a new one.
    await select(card.id);
    expect(await toolbar.getByRole('button', { name: 'Fill #f8e7bf' }).getAttribute('aria-pressed')).toBe('true');
    expect(await toolbar.getByRole('button', { name: 'Fill #dcece5' }).getAttribute('aria-pressed')).toBe('false');
    await toolbar.getByRole('button', { name: 'Fill #dce8f6' }).click();
    await poll(async () => (await element(card.id)).fill).toBe('#dce8f6');
    expect((await snapshot()).shapeFill).toBe('#dce8f6');
  });

  it('shows no options for a selected media', async () => {
    const c = await visibleCentre();
    const id = crypto.randomUUID();
    await addElements({ id, type: 'media', kind: 'image', mediaId: id, mimeType: 'image/png', name: 'dot.png', size: PNG.length, x: c.x - 400, y: c.y, width: 120, height: 72 });
    await select(id);
    expect(await status()).toBe('Media selected');
    expect(await toolbar.locator('.canvas-toolbar-context > *').count()).toBe(0);
  });
});

describe('layout and onboarding', () => {
  it.each([
    { name: 'the smallest window', width: 1024, height: 680, insets: [0, 0] },
    { name: 'the smallest window between both side panels', width: 1024, height: 680, insets: [296, 312] },
    { name: 'a 1440 × 900 window between both side panels', width: 1440, height: 900, insets: [296, 312] },
    { name: 'a 1440 × 900 window', width: 1440, height: 900, insets: [0, 0] },
  ])('shows every option whole at $name, without sideways scrolling or moving the canvas', async ({ width, height, insets }) => {
    await page.setViewportSize({ width, height });
    try {
      await page.evaluate(([left, right]) => {
        const stage = document.querySelector('.canvas-stage') as HTMLElement;
        stage.style.setProperty('--selto-left-inset', `${left}px`);
        stage.style.setProperty('--selto-right-inset', `${right}px`);
      }, insets);
      // The strip eases into the room the panels leave.
      await page.waitForFunction(
        ([left, right]) => {
          const style = getComputedStyle(document.querySelector('.canvas-toolbar')!);
          return parseFloat(style.paddingLeft) === Math.max(10, left) && parseFloat(style.paddingRight) === Math.max(10, right);
        },
        insets,
      );
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const c = await visibleCentre();
      const text = { id: crypto.randomUUID(), type: 'text', x: c.x - 100, y: c.y + 60, width: 260, height: 48, html: 'Note on water', color: '#25332d', fontSize: 16, textAlign: 'left' };
      const arrow = arrowAt(c.x - 100, c.y + 180, [{ x: c.x, y: c.y + 180 }]);
      await addElements(text, arrow);
      const viewportTop = () => page.evaluate(() => document.querySelector('.canvas-viewport')!.getBoundingClientRect().top);
      const top = await viewportTop();
      /** Every control and text of the toolbar, and whatever of them is cut, scrolled or outside. */
      const measure = () =>
        page.evaluate(
          ([left, right]) => {
            const bar = document.querySelector('.canvas-toolbar') as HTMLElement;
            const context = bar.querySelector('.canvas-toolbar-context') as HTMLElement;
            const lo = Math.max(10, left) - 1;
            const hi = window.innerWidth - Math.max(10, right) + 1;
            const faults: string[] = [];
            if (bar.scrollWidth > bar.clientWidth) faults.push('the toolbar scrolls sideways');
            if (context.scrollWidth > context.clientWidth + 1) faults.push('the options scroll sideways');
            for (const item of bar.querySelectorAll<HTMLElement>('button, input[type="range"], .canvas-toolbar-label, .canvas-toolbar-status, .canvas-toolbar-hint, .tool-chip')) {
              const box = item.getBoundingClientRect();
              if (box.width === 0) continue;
              const name = item.getAttribute('aria-label') ?? item.textContent?.trim();
              if (box.left < lo || box.right > hi) faults.push(`${name} lies outside the strip`);
              if (item.scrollWidth > item.clientWidth + 1) faults.push(`${name} is cut`);
            }
            return faults;
          },
          insets,
        );
      expect(await measure()).toEqual([]);
      await select(text.id);
      await page.waitForFunction(() => document.querySelector('.canvas-toolbar [aria-label="Text color #25332d"]') !== null);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      expect(await measure()).toEqual([]);
      await page.screenshot({ path: `${tmpdir()}/selto-toolbar-text-${width}-${insets[0]}.png` });
      // The phrase armed: its chip and Clear source too.
      await page.evaluate(
        ([id]) => (window as any).__selto.fixture.state.setTextArrowSource({ elementId: id, anchor: { startOffset: 8, endOffset: 13, quote: 'water', x: 0, y: 0, width: 40, height: 20 } }),
        [text.id] as const,
      );
      await button('Clear source: Clear explanation phrase').waitFor();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      expect(await measure()).toEqual([]);
      await page.evaluate(() => (window as any).__selto.fixture.state.setTextArrowSource(null));
      await select(arrow.id);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      expect(await measure()).toEqual([]);
      // The options lie over the canvas rather than pushing it down.
      expect(await viewportTop()).toBe(top);
    } finally {
      await page.setViewportSize({ width: 1024, height: 760 });
    }
  });

  it('shows the onboarding hint on an empty canvas only, hidden from assistive technology and letting presses through', async () => {
    expect(await page.locator('.canvas-onboarding').count()).toBe(0);
    await openCanvas('&panel=none');
    const hint = page.locator('.canvas-onboarding');
    expect(await hint.locator('h2').textContent()).toBe('Build your knowledge canvas');
    expect(await hint.locator('p').textContent()).toBe('Use Text or Card above, or select a panel from Contents.');
    expect(await hint.getAttribute('aria-hidden')).toBe('true');
    expect(await hint.evaluate((el) => getComputedStyle(el).pointerEvents)).toBe('none');
    expect(await status()).toBe('0 placed');

    await setTool('text');
    const box = (await hint.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await poll(async () => (await elements()).map((e: any) => e.type)).toEqual(['text']);
    await poll(() => hint.count()).toBe(0);
  });
});
