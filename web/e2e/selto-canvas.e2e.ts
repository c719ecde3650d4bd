// The Selto canvas in headless Chromium: the stage and its panels render, the viewport pans and
// zooms, the gestures of the surfaces work at an interface scale other than 1, and the mended
// faults hold (paste only while shown, sanitised drops, media only in their own elements, the
// hidden frame keeps its camera).
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { serveWeb, type Served } from './serve';
import { PANEL, WS, canvasPage } from './canvasPage';

let served: Served;
let browser: Browser;
let page: Page;
const errors: string[] = [];

const SCALE = 1.25;
const { openCanvas, client, visibleCentre, snapshot, elements, setTool } = canvasPage(() => ({ page, served }), SCALE);
const announcement = async (): Promise<string> => (await snapshot()).announcement;
const scroll = () =>
  page.evaluate(() => {
    const v = document.querySelector('.canvas-viewport') as HTMLElement;
    return { left: v.scrollLeft, top: v.scrollTop };
  });

/** Presses the empty canvas with the text tool and waits until the new block's editor has the focus. */
async function openTextAt(point: { x: number; y: number }) {
  await page.mouse.click(point.x, point.y);
  await page.waitForFunction(() => document.activeElement?.classList.contains('canvas-text-editor') === true);
}

/**
 * Waits until the viewport has handled the scroll events of the last change and taken its camera:
 * scroll events are dispatched before the next frame's callbacks, and the camera is taken (which
 * clears the scrolling class) a moment after the last of them.
 */
async function cameraSettled() {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.waitForFunction(() => !document.querySelector('.canvas-viewport')!.classList.contains('canvas-viewport--scrolling'));
}

async function drag(from: { x: number; y: number }, to: { x: number; y: number }, options: { shift?: boolean } = {}) {
  if (options.shift) await page.keyboard.down('Shift');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 2 });
  await page.mouse.move(to.x, to.y, { steps: 2 });
  await page.mouse.up();
  if (options.shift) await page.keyboard.up('Shift');
}

async function addCard(x: number, y: number, width = 200, height = 120): Promise<string> {
  return page.evaluate(
    async ([ws, cx, cy, w, h]) => {
      const { fixture } = (window as any).__selto;
      const doc = fixture.state.canvasDocumentFor(ws);
      const id = crypto.randomUUID();
      const card = { id, type: 'rectangle', x: cx, y: cy, width: w, height: h, fill: '#dcece5', stroke: '#397565', strokeWidth: 2, radius: 10 };
      await fixture.controller.documents.saveWorkspaceCanvasDocument(ws, { ...doc, elements: [...doc.elements, card] });
      return id;
    },
    [WS, x, y, width, height] as const,
  ).then(async (id) => {
    await page.locator(`.canvas-rectangle-shell [data-canvas-element-id="${id}"]`).waitFor();
    return id;
  });
}

beforeAll(async () => {
  served = await serveWeb();
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (error) => errors.push(error.message));
});

beforeEach(async () => {
  await openCanvas();
});

afterAll(async () => {
  await browser?.close();
  await served?.server.close();
  expect(errors).toEqual([]);
});

describe('canvas stage', () => {
  it('renders the DOM contract with the placed panel and the status region', async () => {
    const info = await page.evaluate(() => {
      const viewport = document.querySelector('.canvas-viewport')!;
      return {
        region: viewport.getAttribute('role'),
        name: viewport.getAttribute('aria-label'),
        describedBy: viewport.getAttribute('aria-describedby'),
        nesting: !!viewport.querySelector(':scope > .canvas-zoom-space > .canvas-surface > .global-canvas-elements'),
        header: document.querySelector('[data-canvas-positioner-id] .canvas-card > .canvas-card-drag-handle')?.getAttribute('aria-label'),
        status: document.querySelector('[role="status"][aria-live="polite"]')?.textContent,
      };
    });
    expect(info).toEqual({
      region: 'region',
      name: 'Knowledge canvas',
      describedBy: 'canvas-instructions',
      nesting: true,
      header: 'Research, Panel. Drag or use arrow keys to move.',
      status: 'Research added to the canvas at 24400, 15800.',
    });
  });

  it('pans by dragging the empty canvas and zooms with the wheel', async () => {
    const before = await scroll();
    await drag({ x: 400, y: 500 }, { x: 300, y: 450 });
    // 100 × 50 client pixels at interface scale 1.25 are 80 × 40 layout pixels.
    await expect.poll(async () => (await scroll()).left - before.left).toBeCloseTo(80, 0);
    await expect.poll(async () => (await scroll()).top - before.top).toBeCloseTo(40, 0);

    await page.mouse.move(700, 500);
    await page.mouse.wheel(0, 100);
    // A wheel zoom is drawn as a transform first; the stored zoom changes once it is committed.
    await page.waitForFunction((ws) => (window as any).__selto.fixture.state.zoomFor(ws) !== 1, WS);
    const zoom = await page.evaluate(() => (window as any).__selto.fixture.controller.viewport.currentZoom());
    expect(zoom).toBeCloseTo(Math.exp(-100 * 0.0012), 2);
    const classes = await page.evaluate(() => document.querySelector('.canvas-viewport')!.className);
    expect(classes).not.toContain('canvas-viewport--zooming');
  });

  it('clears the selection on an empty press but keeps it on a panel header', async () => {
    await page.evaluate((id) => (window as any).__selto.fixture.state.selectCard(id), PANEL);
    const header = page.locator('.canvas-card-drag-handle');
    await header.click();
    expect((await snapshot()).selectedCardId).toBe(PANEL);
    await page.mouse.click(300, 600);
    expect((await snapshot()).selectedItems).toEqual([]);
  });

  it('offers the four tools on the empty canvas and the seven panel entries', async () => {
    await page.mouse.click(300, 600, { button: 'right' });
    const canvasMenu = await page.locator('[role="menu"] [role="menuitem"]').allTextContents();
    expect(canvasMenu.map((t) => t.trim())).toEqual(['Select Tool', 'Card Tool', 'Arrow Tool', 'Text Tool']);
    await page.keyboard.press('Escape');
    await page.locator('.canvas-card-drag-handle').click({ button: 'right' });
    const panelMenu = await page.locator('[role="menu"] [role="menuitem"]').count();
    expect(panelMenu).toBe(7);
    await page.keyboard.press('Escape');
  });

  it('nudges a panel 24 units with ArrowDown on its header', async () => {
    await page.locator('.canvas-card-drag-handle').focus();
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => page.evaluate((ws) => (window as any).__selto.fixture.state.placementsFor(ws)[0].y, WS)).toBe(15_824);
  });
});

describe('surfaces at interface scale 1.25', () => {
  it('makes a 140 × 90 card from a click with the card tool', async () => {
    const centre = await visibleCentre();
    const at = { x: centre.x - 400, y: centre.y };
    await setTool('rectangle');
    const point = await client(at.x, at.y);
    await page.mouse.click(point.x, point.y);
    // The new card is announced once its save has gone through.
    await expect.poll(announcement).toBe('Card added on canvas.');
    const card = (await elements()).find((e: any) => e.type === 'rectangle');
    expect(card).toMatchObject({ width: 140, height: 90 });
    expect(card.x).toBeCloseTo(at.x - 70, 1);
    expect(card.y).toBeCloseTo(at.y - 45, 1);
    expect((await snapshot()).activeTool).toBe('select');
    expect((await snapshot()).announcement).toBe('Card added on canvas.');
  });

  it('refuses a card below the minimum size and an arrow under 12 units', async () => {
    const c = await visibleCentre();
    await setTool('rectangle');
    await drag(await client(c.x - 400, c.y), await client(c.x - 369, c.y + 60));
    await expect.poll(announcement).toBe('Card is too small and was not created.');
    await setTool('arrow');
    await drag(await client(c.x - 400, c.y + 200), await client(c.x - 389, c.y + 200));
    await expect.poll(announcement).toBe('Arrow is too short and was not created.');
    expect((await snapshot()).activeTool).toBe('arrow');
    expect(await elements()).toEqual([]);
  });

  it('moves a card into the panel and back out, converting its coordinates', async () => {
    const c = await visibleCentre();
    const id = await addCard(c.x - 500, c.y - 100, 100, 60);
    const from = await client(c.x - 450, c.y - 70);
    const panel = await page.evaluate((ws) => (window as any).__selto.fixture.state.placementsFor(ws)[0], WS);
    const into = await client(panel.x + 100, panel.y + 48 + 100);
    await drag(from, into);
    // A move is announced once its save has gone through.
    await expect.poll(announcement).toBe('Card moved attached to panel.');
    let card = (await elements()).find((e: any) => e.id === id);
    expect(card.parentObjectId).toBe(PANEL);
    expect(card.x).toBeCloseTo(50, 0);
    expect(card.y).toBeCloseTo(70, 0);

    const inside = await client(panel.x + 100, panel.y + 48 + 100);
    await drag(inside, await client(c.x - 450, c.y - 70));
    await expect.poll(announcement).toBe('Card detached from panel.');
    card = (await elements()).find((e: any) => e.id === id);
    expect(card.parentObjectId).toBeUndefined();
    expect(card.x).toBeCloseTo(c.x - 500, 0);
  });

  it('deselects a selected card with a Shift press that does not move', async () => {
    const c = await visibleCentre();
    const a = await addCard(c.x - 600, c.y - 200, 100, 60);
    const b = await addCard(c.x - 400, c.y - 200, 100, 60);
    await page.evaluate(([x, y]) => {
      const s = (window as any).__selto.fixture.state;
      s.selectGlobalElement(x);
      s.selectGlobalElement(y, { additive: true });
    }, [a, b]);
    await page.waitForFunction(() => document.querySelectorAll('.global-rectangle--selected').length === 2);
    const point = await client(c.x - 550, c.y - 170);
    await page.keyboard.down('Shift');
    await page.mouse.click(point.x, point.y);
    await page.keyboard.up('Shift');
    await expect.poll(async () => (await snapshot()).selectedItems).toEqual([{ kind: 'element', id: b }]);
  });

  it('opens a text block for editing on a double press and saves once on Escape', async () => {
    const c = await visibleCentre();
    await setTool('text');
    await openTextAt(await client(c.x - 500, c.y + 100));
    await page.keyboard.type('Hello canvas');
    await page.keyboard.press('Escape');
    // Escape saves the text, then closes the editor.
    await expect.poll(async () => (await snapshot()).editingTextId).toBeNull();
    const text = (await elements()).find((e: any) => e.type === 'text');
    expect(text.html).toBe('Hello canvas');
    expect(text.height).toBeGreaterThanOrEqual(48);
    expect((await snapshot()).editingTextId).toBeNull();
    const block = page.locator(`.canvas-text-block[data-canvas-element-id="${text.id}"]`);
    await block.dblclick();
    await expect.poll(async () => (await snapshot()).editingTextId).toBe(text.id);
    expect(await page.locator('.canvas-text-editor').getAttribute('aria-label')).toBe('Text editor');
  });
});

describe('paste and drop', () => {
  /** Pastes a 1 × 1 PNG; true when the canvas took the paste (it cancels the event then). */
  const pasteImage = (target: string | null): Promise<boolean> =>
    page.evaluate((selector) => {
      const bytes = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='), (ch) => ch.charCodeAt(0));
      const file = new File([bytes], '', { type: 'image/png' });
      const data = new DataTransfer();
      data.items.add(file);
      const target = selector ? document.querySelector(selector)! : document.body;
      const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    }, target);
  const mediaElements = async () => (await elements()).filter((e: any) => e.type === 'media');

  it('pastes an image as one media element while the section is shown', async () => {
    expect(await pasteImage(null)).toBe(true);
    await expect.poll(async () => (await mediaElements()).length).toBeGreaterThan(0);
    const media = await mediaElements();
    expect(media).toHaveLength(1);
    expect(media[0].name).toMatch(/^pasted-media-\d+-1\.png$/);
    await page.locator('.canvas-media img.canvas-media-picture').waitFor();
  });

  it('ignores a paste while the section is hidden, and one into another field', async () => {
    await page.evaluate(() => (window as any).__selto.setShown(false));
    await page.locator('.selto-frame[data-selto-hidden]').waitFor({ state: 'attached' });
    expect(await pasteImage(null)).toBe(false);
    await page.evaluate(() => (window as any).__selto.setShown(true));
    await page.locator('.selto-frame:not([data-selto-hidden])').waitFor({ state: 'attached' });
    expect(await pasteImage('[data-testid="outside-input"]')).toBe(false);
    expect(await mediaElements()).toHaveLength(0);
    // A paste the canvas takes lands after the ignored ones would have: the same image goes
    // through the same steps. Only that one is on the canvas then.
    expect(await pasteImage(null)).toBe(true);
    await expect.poll(async () => (await mediaElements()).length).toBeGreaterThan(0);
    expect(await mediaElements()).toHaveLength(1);
  });

  it('sanitises HTML dropped into a text block being edited', async () => {
    await setTool('text');
    const c = await visibleCentre();
    await openTextAt(await client(c.x - 500, c.y + 100));
    await page.evaluate(() => {
      const area = document.querySelector('.canvas-text-editor') as HTMLElement;
      const r = area.getBoundingClientRect();
      const data = new DataTransfer();
      data.setData('text/html', '<b onclick="window.__pwned=1">bold</b><img src=x onerror="window.__pwned=2"><script>window.__pwned=3</script>');
      area.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5 }));
    });
    const editorHtml = () => page.evaluate(() => (document.querySelector('.canvas-text-editor') as HTMLElement).innerHTML);
    await expect.poll(editorHtml).toContain('bold');
    const html = await editorHtml();
    expect(html).not.toMatch(/onclick|onerror|<img|<script/i);
    expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();
  });

  it('moves text dragged within the block being edited instead of copying it, and stores the moved text', async () => {
    await setTool('text');
    const c = await visibleCentre();
    await openTextAt(await client(c.x - 500, c.y + 300));
    await page.keyboard.type('alpha beta gamma');
    const moved = await page.evaluate(() => {
      const area = document.querySelector('.canvas-text-editor') as HTMLElement;
      const node = area.firstChild as Text;
      const selection = document.getSelection()!;
      const range = document.createRange();
      range.setStart(node, 0);
      range.setEnd(node, 6);
      selection.removeAllRanges();
      selection.addRange(range);
      const data = new DataTransfer();
      data.setData('text/html', '<b onclick="window.__pwned=1">alpha </b>');
      data.setData('text/plain', 'alpha ');
      area.dispatchEvent(new DragEvent('dragstart', { dataTransfer: data, bubbles: true }));
      const end = document.createRange();
      end.setStart(node, node.length);
      const box = end.getBoundingClientRect();
      area.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true, clientX: box.right + 1, clientY: box.top + box.height / 2 }));
      return (area.textContent ?? '').replace(/\u00a0/g, ' ');
    });
    expect(moved.trim()).toBe('beta gammaalpha');
    await page.keyboard.press('Escape');
    const storedHtml = () =>
      page.evaluate((ws) => {
        const saved = (window as any).__selto.fixture.saved as Array<{ elements: Array<{ type: string; html?: string }> }>;
        return saved.at(-1)?.elements.filter((e) => e.type === 'text').at(-1)?.html ?? '';
      }, WS);
    await expect.poll(storedHtml).toMatch(/^beta gamma<b>alpha(\s|&nbsp;)*<\/b>$/);
  });

  it('shows media only through an element of its own family, under a type of that family', async () => {
    const id = await page.evaluate(async (ws) => {
      const { fixture } = (window as any).__selto;
      const id = crypto.randomUUID();
      fixture.media.set(id, new Blob(['<script>window.__pwned=4</script><svg onload="window.__pwned=5"/>'], { type: 'text/html' }));
      const doc = fixture.state.canvasDocumentFor(ws);
      const c = fixture.controller.viewport.metrics();
      const media = { id, type: 'media', kind: 'image', mediaId: id, mimeType: 'text/html', name: 'page.html', size: 60, x: c.scrollLeft + 40, y: c.scrollTop + 40, width: 200, height: 120 };
      await fixture.controller.documents.saveWorkspaceCanvasDocument(ws, { ...doc, elements: [...doc.elements, media] });
      return id;
    }, WS);
    // The element shows a placeholder until its bytes are loaded (or have failed to load).
    await page.waitForFunction((mediaId) => {
      const root = document.querySelector(`.canvas-media[data-canvas-element-id="${mediaId}"]`);
      return root !== null && root.querySelector('.canvas-media-placeholder') === null;
    }, id);
    const shown = await page.evaluate(async (mediaId) => {
      const root = document.querySelector(`.canvas-media[data-canvas-element-id="${mediaId}"]`)!;
      const img = root.querySelector('img');
      const type = img ? (await (await fetch(img.src)).blob()).type : null;
      return { tags: [...root.querySelectorAll('iframe, object, embed, a[href]')].length, img: !!img, type };
    }, id);
    expect(shown).toEqual({ tags: 0, img: true, type: 'image/png' });
    expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();
  });

  it('never navigates for a link dropped on the canvas', async () => {
    const prevented = await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData('text/uri-list', 'blob:http://127.0.0.1/abc');
      const viewport = document.querySelector('.canvas-viewport')!;
      const over = new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true });
      const drop = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
      viewport.dispatchEvent(over);
      viewport.dispatchEvent(drop);
      return [over.defaultPrevented, drop.defaultPrevented];
    });
    expect(prevented).toEqual([true, true]);
  });
});

describe('hidden section frame', () => {
  it('keeps the scroll position and camera while another section is shown', async () => {
    await drag({ x: 500, y: 500 }, { x: 300, y: 400 });
    await cameraSettled();
    const before = await page.evaluate(() => {
      const v = document.querySelector('.canvas-viewport') as HTMLElement;
      return [v.scrollLeft, v.scrollTop];
    });
    await page.evaluate(() => (window as any).__selto.setShown(false));
    await page.locator('.selto-frame[data-selto-hidden]').waitFor({ state: 'attached' });
    await cameraSettled();
    const hidden = await page.evaluate(() => {
      const frame = document.querySelector('.selto-frame') as HTMLElement;
      const v = document.querySelector('.canvas-viewport') as HTMLElement;
      return { display: getComputedStyle(frame).display, visibility: getComputedStyle(frame).visibility, scroll: [v.scrollLeft, v.scrollTop] };
    });
    expect(hidden.display).not.toBe('none');
    expect(hidden.visibility).toBe('hidden');
    expect(hidden.scroll).toEqual(before);
    await page.evaluate(() => (window as any).__selto.setShown(true));
    await page.locator('.selto-frame:not([data-selto-hidden])').waitFor({ state: 'attached' });
    await cameraSettled();
    const after = await page.evaluate(() => {
      const v = document.querySelector('.canvas-viewport') as HTMLElement;
      return [v.scrollLeft, v.scrollTop];
    });
    expect(after).toEqual(before);
  });
});

describe('toolbar and onboarding', () => {
  it('chooses tools, zooms by its buttons and colours only the next card with nothing selected', async () => {
    const toolbar = page.getByRole('toolbar', { name: 'Canvas tools' });
    await toolbar.getByRole('button', { name: 'Card tool' }).click();
    expect((await snapshot()).activeTool).toBe('rectangle');
    expect(await toolbar.getByRole('button', { name: 'Card tool' }).getAttribute('aria-pressed')).toBe('true');
    await toolbar.getByRole('button', { name: 'Select tool' }).click();
    expect(await toolbar.getByRole('button', { name: /^Reset zoom, currently/ }).textContent()).toBe('100%');
    const zoomLabel = () => toolbar.getByRole('button', { name: /^Reset zoom, currently/ }).textContent();
    // The label shows the stored zoom, which changes once the zoom is committed.
    await toolbar.getByRole('button', { name: 'Zoom in' }).click();
    await expect.poll(zoomLabel).toBe('120%');
    await toolbar.getByRole('button', { name: 'Reset zoom, currently 120%' }).click();
    await expect.poll(zoomLabel).toBe('100%');
    expect(await page.locator('.canvas-toolbar-status').textContent()).toBe('1 placed');
    await toolbar.getByRole('button', { name: 'Fill #f8e7bf' }).click();
    expect((await snapshot()).shapeFill).toBe('#f8e7bf');
    const placed = await page.evaluate((ws) => (window as any).__selto.fixture.state.placementsFor(ws)[0], WS);
    expect(placed.fill).toBeUndefined();
  });

  it('shows the onboarding hint only on an empty canvas', async () => {
    expect(await page.locator('.canvas-onboarding').count()).toBe(0);
    await openCanvas('&panel=none');
    expect(await page.locator('.canvas-onboarding h2').textContent()).toBe('Build your knowledge canvas');
  });

  it('formats the selected words of an edited block from the toolbar and keeps them selected', async () => {
    await setTool('text');
    const c = await visibleCentre();
    await openTextAt(await client(c.x - 400, c.y + 100));
    await page.keyboard.type('make this bold');
    await page.keyboard.press('Shift+ArrowLeft');
    await page.keyboard.press('Shift+ArrowLeft');
    await page.keyboard.press('Shift+ArrowLeft');
    await page.keyboard.press('Shift+ArrowLeft');
    await page.getByRole('button', { name: 'Bold' }).click();
    // The words are formatted at once; the selection comes back after the next render.
    const state = () =>
      page.evaluate(() => ({
        html: (document.querySelector('.canvas-text-editor') as HTMLElement).innerHTML,
        selection: document.getSelection()?.toString(),
      }));
    await expect.poll(state).toEqual({ html: 'make this <b>bold</b>', selection: 'bold' });
    await expect.poll(async () => (await elements()).find((e: any) => e.type === 'text').html).toBe('make this <b>bold</b>');
  });
});

describe('explanation arrows', () => {
  it('arms a selected phrase and connects it to a clicked card', async () => {
    const c = await visibleCentre();
    const cardId = await addCard(c.x - 100, c.y - 250, 160, 90);
    await setTool('text');
    await openTextAt(await client(c.x - 450, c.y + 100));
    await page.keyboard.type('why sleep matters');
    for (let i = 0; i < 7; i++) await page.keyboard.press('Shift+ArrowLeft');
    await page.getByRole('button', { name: 'Explain selected phrase with an arrow' }).click();
    await expect.poll(async () => (await snapshot()).activeTool).toBe('arrow');
    let s = await snapshot();
    expect(s.textArrowSource.anchor.quote).toBe('matters');
    // The outline of the armed phrase is drawn once the block has rendered the source.
    await page.locator('.canvas-text-arrow-highlight--active').first().waitFor({ state: 'attached' });
    expect(await page.locator('.canvas-text-arrow-highlight--active').count()).toBeGreaterThan(0);

    const target = await client(c.x - 20, c.y - 205);
    await page.mouse.click(target.x, target.y);
    await expect.poll(async () => (await elements()).some((e: any) => e.type === 'arrow')).toBe(true);
    s = await snapshot();
    const arrow = (await elements()).find((e: any) => e.type === 'arrow');
    expect(arrow.startAttachment.textRange.quote).toBe('matters');
    expect(arrow.endAttachment.elementId).toBe(cardId);
    expect(s.activeTool).toBe('select');
    expect(s.textArrowSource).toBeNull();
    expect(s.selectedGlobalElementId).toBe(arrow.id);
  });
});

describe('cards and media', () => {
  it('opens a card’s text on a second press within 450 ms without moving it', async () => {
    const c = await visibleCentre();
    const id = await addCard(c.x - 300, c.y - 200, 160, 100);
    const point = await client(c.x - 220, c.y - 150);
    await page.mouse.click(point.x, point.y);
    // The first press selects the card; the second comes well within the 450 ms.
    await page.waitForFunction((cardId) => (window as any).__selto.fixture.state.snapshot.selectedGlobalElementId === cardId, id);
    await page.mouse.click(point.x, point.y);
    await expect.poll(async () => (await snapshot()).editingTextId).not.toBeNull();
    const s = await snapshot();
    const text = (await elements()).find((e: any) => e.type === 'text');
    expect(text).toMatchObject({ parentElementId: id, width: 160, height: 100 });
    expect(s.editingTextId).toBe(text.id);
  });

  it('selects a GIF on a click or a 3 px wobble and moves it from 4 px', async () => {
    const id = await page.evaluate(async (ws) => {
      const { fixture } = (window as any).__selto;
      const bytes = Uint8Array.from(atob('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7'), (ch) => ch.charCodeAt(0));
      const mediaId = crypto.randomUUID();
      fixture.media.set(mediaId, new Blob([bytes], { type: 'image/gif' }));
      const m = fixture.controller.viewport.metrics();
      const doc = fixture.state.canvasDocumentFor(ws);
      const media = { id: mediaId, type: 'media', kind: 'gif', mediaId, mimeType: 'image/gif', name: 'dance.gif', size: bytes.length, x: Math.round(m.scrollLeft + 100), y: Math.round(m.scrollTop + 100), width: 200, height: 150 };
      await fixture.controller.documents.saveWorkspaceCanvasDocument(ws, { ...doc, elements: [...doc.elements, media] });
      return mediaId;
    }, WS);
    const picture = page.locator(`.canvas-media[data-canvas-element-id="${id}"] img`);
    await picture.waitFor();
    const box = (await picture.boundingBox())!;
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const before = (await elements()).find((e: any) => e.id === id);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 3, at.y);
    await page.mouse.up();
    await expect.poll(async () => (await snapshot()).selectedGlobalElementId).toBe(id);
    expect((await elements()).find((e: any) => e.id === id).x).toBe(before.x);
    await drag(at, { x: at.x + 50, y: at.y + 25 });
    await expect.poll(announcement).toBe('Media moved on canvas.');
    const after = (await elements()).find((e: any) => e.id === id);
    // 50 client pixels at interface scale 1.25.
    expect(after.x).toBeCloseTo(before.x + 40, 0);
    expect((await snapshot()).announcement).toBe('Media moved on canvas.');
  });
});

describe('zoom gesture', () => {
  it('mounts no element while a wheel zoom with pauses runs, and draws what it uncovered once it has settled', async () => {
    // 1,000 cards around the view, most beyond the drawn window at zoom 1.
    const c = await visibleCentre();
    await page.evaluate(
      async ([ws, cx, cy]) => {
        const { fixture } = (window as any).__selto;
        const doc = fixture.state.canvasDocumentFor(ws);
        const cards = [];
        for (let i = 0; i < 40; i += 1)
          for (let j = 0; j < 25; j += 1)
            cards.push({ id: `grid-${i}-${j}`, type: 'rectangle', x: cx - 4000 + i * 200, y: cy - 2500 + j * 200, width: 120, height: 80, fill: '#dcece5', stroke: '#397565', strokeWidth: 2, radius: 10 });
        await fixture.controller.documents.saveWorkspaceCanvasDocument(ws, { ...doc, elements: [...doc.elements, ...cards] });
      },
      [WS, c.x, c.y] as const,
    );
    const drawnCount = () => page.evaluate(() => document.querySelectorAll('.canvas-surface [data-canvas-element-id^="grid-"]').length);
    // The window's own cards mount a batch a frame; the gesture starts once they all have.
    let last = -1;
    await expect
      .poll(async () => {
        const now = await drawnCount();
        const steady = now === last && now > 0;
        last = now;
        return steady;
      }, { interval: 300, timeout: 20_000 })
      .toBe(true);
    const before = last;
    expect(before).toBeLessThan(1000);

    // Every canvas element mounted under the viewport and every wheel event, stamped.
    await page.evaluate(() => {
      const w = window as any;
      w.__mounts = [];
      w.__wheels = [];
      window.addEventListener('wheel', () => w.__wheels.push(performance.now()), { capture: true, passive: true });
      new MutationObserver((records) => {
        for (const r of records)
          for (const node of r.addedNodes)
            if (node instanceof Element) {
              const n = (node.hasAttribute('data-canvas-element-id') ? 1 : 0) + node.querySelectorAll('[data-canvas-element-id]').length;
              if (n) w.__mounts.push({ t: performance.now(), n });
            }
      }).observe(document.querySelector('.canvas-viewport')!, { subtree: true, childList: true });
    });
    const box = (await page.locator('.canvas-viewport').boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const zooms: number[] = [];
    // Three runs of notches out, with pauses longer than the commit's 160 ms between them.
    for (let run = 0; run < 3; run += 1) {
      for (let notch = 0; notch < 4; notch += 1) {
        await page.mouse.wheel(0, 100);
        await page.waitForTimeout(30);
      }
      await page.waitForTimeout(260);
      zooms.push(await page.evaluate((ws) => (window as any).__selto.fixture.state.zoomFor(ws), WS));
    }
    // Each pause committed the zoom (the layout changed).
    expect(zooms[0]).toBeLessThan(1);
    expect(zooms[1]).toBeLessThan(zooms[0]);
    // Settled: what the zoom out uncovered is drawn.
    await expect.poll(drawnCount, { timeout: 20_000 }).toBeGreaterThan(before + 200);
    // Yet nothing mounted in the gesture: every mount came once no notch had followed for the
    // commit's 160 ms and the 400 ms of settling after it (a longer pause on a busy machine ends
    // the gesture, and may mount). A stall of the page only delays mounts further.
    const mounts = await page.evaluate(() => {
      const w = window as any;
      return w.__mounts.map((m: { t: number; n: number }) => {
        const before = w.__wheels.filter((t: number) => t <= m.t);
        return { n: m.n, sinceWheel: before.length ? Math.round(m.t - before[before.length - 1]) : null, wheelsAfter: w.__wheels.length - before.length };
      });
    });
    const inGesture = mounts.filter((m: { sinceWheel: number | null }) => m.sinceWheel !== null && m.sinceWheel < 555);
    expect(inGesture).toEqual([]);
    expect(mounts.some((m: { wheelsAfter: number }) => m.wheelsAfter === 0)).toBe(true);
  });
});
