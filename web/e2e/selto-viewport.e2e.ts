// The canvas viewport in headless Chromium, where layout is real: a pinch (Ctrl+wheel) zoom keeps
// the canvas point under the pointer once it is committed, a zoom being shown leaves the scroll
// offset and the view's size as they are, the page's scroll thumbs show where the view is and
// drag it, and hiding the section frame and showing it again keeps the camera.
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { servePage } from './servedPage';

let page: Page;
const web = servePage({ width: 1280, height: 800 }, async (opened) => {
  page = opened;
  page.on('pageerror', (error) => console.error('page error:', error.message));
});

/**
 * Waits until the viewport has handled the scroll events of the last change: they are dispatched
 * before the next frame's callbacks, and the camera is taken (which clears the scrolling class)
 * a moment after the last of them.
 */
async function cameraSettled() {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.waitForFunction(() => !(window as any).__viewport.element.classList.contains('canvas-viewport--scrolling'));
}

async function openViewport() {
  await page.goto(web.url('e2e/fixtures/viewport.html'));
  await page.waitForFunction(() => (window as any).__viewportReady === true);
  await page.evaluate(async () => {
    const { viewport } = (window as any).__viewport;
    await viewport.restoreCamera('W');
  });
}

describe('canvas viewport', () => {
  it('a Ctrl+wheel zoom keeps the point under the pointer after the commit', async () => {
    await openViewport();
    const pointer = { x: 40 + 700, y: 30 + 200 };
    const before = await page.evaluate(({ x, y }) => {
      const { element } = (window as any).__viewport;
      const rect = element.getBoundingClientRect();
      return { x: element.scrollLeft + x - rect.left, y: element.scrollTop + y - rect.top };
    }, pointer);
    await page.mouse.move(pointer.x, pointer.y);
    await page.keyboard.down('Control');
    for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -40);
    await page.keyboard.up('Control');
    await page.waitForFunction(() => (window as any).__viewport.zooms.get('W') !== undefined && !(window as any).__viewport.viewport.liveZoom);
    const after = await page.evaluate(({ x, y }) => {
      const { element, zooms } = (window as any).__viewport;
      const rect = element.getBoundingClientRect();
      const zoom = zooms.get('W');
      return {
        zoom,
        x: (element.scrollLeft + x - rect.left) / zoom,
        y: (element.scrollTop + y - rect.top) / zoom,
        surface: (element.querySelector('.canvas-surface') as HTMLElement).style.transform,
        space: (element.querySelector('.canvas-zoom-space') as HTMLElement).getBoundingClientRect().width,
      };
    }, pointer);
    expect(after.zoom).toBeCloseTo(Math.exp(120 * 0.008), 3);
    expect(after.x).toBeCloseTo(before.x, 0);
    expect(after.y).toBeCloseTo(before.y, 0);
    expect(after.surface).toMatch(/^scale\(2\.61/);
    expect(after.space).toBeCloseTo(48_000 * after.zoom, 0);
  });

  it('a wheel zoom keeps the scroll offset and the view while it is shown, and the view scrolls after it', async () => {
    await openViewport();
    // The canvas's own style sheet, which takes the scrolled layer away while a zoom is shown.
    await page.addStyleTag({ path: fileURLToPath(new URL('../selto/stage/canvas.css', import.meta.url)) });
    await page.evaluate(() => {
      const { element } = (window as any).__viewport;
      element.scrollLeft = 12_000;
      element.scrollTop = 6_000;
    });
    await cameraSettled();
    const view = () =>
      page.evaluate(() => {
        const { element, viewport } = (window as any).__viewport;
        return {
          live: viewport.liveZoom !== null,
          scroll: [element.scrollLeft, element.scrollTop],
          size: [element.clientWidth, element.clientHeight],
          overflow: getComputedStyle(element).overflowX,
        };
      });
    const atRest = await view();
    await page.mouse.move(40 + 500, 30 + 350);
    for (let i = 0; i < 3; i++) await page.mouse.wheel(0, 60);
    const during = await view();
    expect(during).toEqual({ ...atRest, live: true, overflow: 'hidden' });
    await page.waitForFunction(() => !(window as any).__viewport.viewport.liveZoom);
    const after = await view();
    expect(after.overflow).toBe('auto');
    expect(after.size).toEqual(atRest.size);
    const scrolled = await page.evaluate(() => {
      const { element } = (window as any).__viewport;
      const from = [element.scrollLeft, element.scrollTop];
      element.scrollBy(100, 50);
      return [element.scrollLeft - from[0], element.scrollTop - from[1]];
    });
    expect(scrolled).toEqual([100, 50]);
  });

  it('the scroll thumbs take no room, show where a scroll leaves the view, drag it, and go after the hold', async () => {
    await openViewport();
    await page.addStyleTag({ path: fileURLToPath(new URL('../selto/stage/canvas.css', import.meta.url)) });
    const thumbs = () =>
      page.evaluate(() => {
        const { element } = (window as any).__viewport;
        const box = (selector: string) => {
          const thumb = document.querySelector<HTMLElement>(selector)!;
          const r = thumb.getBoundingClientRect();
          return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, opacity: getComputedStyle(thumb).opacity };
        };
        return {
          view: [element.clientWidth, element.clientHeight, element.offsetWidth, element.offsetHeight],
          scroll: [element.scrollLeft, element.scrollTop],
          horizontal: box('.canvas-scroll-thumb.scroll-thumb--horizontal'),
          vertical: box('.canvas-scroll-thumb.scroll-thumb--vertical'),
        };
      });
    // The view is 1,000 × 700 at (40, 30); the canvas 48,000 × 32,000, so both thumbs are at their
    // shortest, 28 px, run from 7 px after the start of their edge to 8 px before its end, and lie
    // 2 px inside the far edges.
    const gone = () =>
      page.waitForFunction(
        () => [...document.querySelectorAll('.canvas-scroll-thumb')].every((thumb) => getComputedStyle(thumb).opacity === '0'),
        undefined,
        { timeout: 15_000 },
      );
    // The camera's restore scrolled the view, which shows them for a while too.
    await gone();
    const before = await thumbs();
    expect(before.view).toEqual([1000, 700, 1000, 700]);
    await page.evaluate(() => {
      const { element } = (window as any).__viewport;
      element.scrollLeft = 23_500;
      element.scrollTop = 31_300;
    });
    await cameraSettled();
    const shown = await thumbs();
    expect(shown.vertical).toMatchObject({ opacity: '1', right: 40 + 998, bottom: 30 + 700 - 8, top: 30 + 700 - 8 - 28 });
    expect(shown.vertical.left).toBe(40 + 993);
    const left = 40 + 7 + (23_500 / 47_000) * (1000 - 15 - 28);
    expect(shown.horizontal).toMatchObject({ opacity: '1', bottom: 30 + 698, top: 30 + 693 });
    expect(shown.horizontal.left).toBeCloseTo(left, 3);
    expect(shown.horizontal.right).toBeCloseTo(left + 28, 3);

    // Dragging the horizontal thumb 95.7 px to the left moves the view a tenth of the canvas's run.
    const y = (shown.horizontal.top + shown.horizontal.bottom) / 2;
    await page.mouse.move(left + 14, y);
    await page.mouse.down();
    await page.mouse.move(left + 14 - 95.7, y, { steps: 4 });
    await page.mouse.up();
    await page.mouse.move(300, 300);
    const dragged = await thumbs();
    expect(dragged.scroll[0]).toBeCloseTo(23_500 - 4_700, -1);
    expect(dragged.scroll[1]).toBe(31_300);
    expect(dragged.horizontal.left).toBeCloseTo(left - 95.7, 0);
    // They go once the hold after the last scroll has passed, and the view stays where the drag left it.
    await gone();
    expect((await thumbs()).scroll).toEqual(dragged.scroll);
  });

  it('hiding the frame and showing it again keeps the camera', async () => {
    await openViewport();
    await page.evaluate(() => {
      const { element } = (window as any).__viewport;
      element.scrollLeft = 12_345;
      element.scrollTop = 6_789;
    });
    const cameraNow = () => page.evaluate(() => (window as any).__viewport.cameras.get('W'));
    // The camera is taken a moment after the last scroll event.
    await expect.poll(cameraNow).toEqual({ centerX: 12_345 + 500, centerY: 6_789 + 350 });
    const camera = await cameraNow();
    await page.evaluate(() => document.getElementById('frame')!.setAttribute('data-selto-hidden', ''));
    await cameraSettled();
    await page.evaluate(() => document.getElementById('frame')!.removeAttribute('data-selto-hidden'));
    await cameraSettled();
    const shown = await page.evaluate(() => {
      const { element, cameras } = (window as any).__viewport;
      return { camera: cameras.get('W'), scroll: [element.scrollLeft, element.scrollTop] };
    });
    expect(shown.camera).toEqual(camera);
    expect(shown.scroll).toEqual([12_345, 6_789]);
  });

  it('measures a phrase over three lines as three rectangles in block-local units', async () => {
    await openViewport();
    const measured = await page.evaluate(() => {
      const block = document.createElement('div');
      block.className = 'canvas-text-block';
      block.style.cssText = 'position:absolute;left:300px;top:200px;width:50px;font:16px/20px monospace;';
      block.innerHTML = '<div class="canvas-text-surface" data-canvas-element-id="t1">aaaa <b>bbbb</b> cccc dddd</div>';
      document.body.append(block);
      const { anchorLineRects, textBlockSize } = (window as any).__anchors;
      const anchor = { quote: 'bbbb cccc dddd', startOffset: 5, endOffset: 19, x: 0, y: 0, width: 1, height: 1 };
      const atOne = anchorLineRects('t1', anchor, 1);
      const atTwo = anchorLineRects('t1', anchor, 2);
      const size = textBlockSize('t1', 1);
      block.remove();
      return { atOne, atTwo, size, gone: anchorLineRects('t1', anchor, 1) };
    });
    expect(measured.atOne).toHaveLength(3);
    const ys = measured.atOne.map((r: { y: number }) => r.y);
    expect([ys[1] - ys[0], ys[2] - ys[1]]).toEqual([20, 20]);
    expect(measured.atTwo[1].y).toBeCloseTo(measured.atOne[1].y / 2, 5);
    expect(measured.size.width).toBe(50);
    expect(measured.gone).toBeNull();
  });
});
