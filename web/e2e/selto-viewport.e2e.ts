// The canvas viewport in headless Chromium, where layout is real: a pinch (Ctrl+wheel) zoom keeps
// the canvas point under the pointer once it is committed, a zoom being shown leaves the scroll
// offset and the view's size as they are, and hiding the section frame and
// showing it again keeps the camera.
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
