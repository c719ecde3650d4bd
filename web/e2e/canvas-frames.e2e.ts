// Frame times of programmatic pan and zoom with many canvas elements, in headless Chromium.
// A benchmark, not a test: the browser tests take it in only with TRELVO_BENCH=1. It prints the
// distribution.
//   TRELVO_BENCH=1 npx vitest run --config vitest.e2e.config.ts e2e/canvas-frames.e2e.ts
import { describe, it } from 'vitest';
import { servePage, type ServedPage } from './servedPage';

let web: ServedPage;

interface Distribution {
  frames: number;
  median: number;
  p90: number;
  p99: number;
  max: number;
  fps: number;
}

async function measure(count: number, mode: 'pan' | 'zoom'): Promise<Distribution> {
  const { page } = web;
  await page.goto(web.url(`e2e/fixtures/canvas.html?count=${count}&panel=none`), { waitUntil: 'domcontentloaded', timeout: 120_000 });
  await page.waitForFunction(() => (window as any).__seltoReady === true, null, { timeout: 120_000 });
  await page.locator('.canvas-viewport:not(.canvas-viewport--camera-pending)').waitFor({ timeout: 120_000 });
  // Time frames only once the elements near the view are in the page (the rest are not drawn) and
  // the first renders are over: no change to the canvas during two frames in a row (arrows
  // measure themselves in a frame after mounting).
  await page.waitForFunction(() => document.querySelectorAll('[data-canvas-element-id]').length > 0, null, { timeout: 120_000 });
  await page.evaluate(async () => {
    await document.fonts.ready;
    const viewport = document.querySelector('.canvas-viewport')!;
    await new Promise<void>((resolve) => {
      let changed = true;
      const observer = new MutationObserver(() => (changed = true));
      observer.observe(viewport, { subtree: true, childList: true, attributes: true, characterData: true });
      const check = () => {
        if (!changed) {
          observer.disconnect();
          resolve();
          return;
        }
        changed = false;
        requestAnimationFrame(() => requestAnimationFrame(check));
      };
      requestAnimationFrame(check);
    });
  });
  return page.evaluate(async (kind) => {
    const { fixture } = (window as any).__selto;
    const viewport = document.querySelector('.canvas-viewport') as HTMLElement;
    const ws = fixture.workspace.id;
    const times: number[] = [];
    let last = 0;
    const frames = 240;
    await new Promise<void>((resolve) => {
      let i = 0;
      const step = (now: number) => {
        if (last) times.push(now - last);
        last = now;
        if (kind === 'pan') {
          viewport.scrollLeft += i < frames / 2 ? 12 : -12;
          viewport.scrollTop += i < frames / 2 ? 6 : -6;
        } else {
          const z = fixture.controller.viewport.currentZoom();
          const target = i < frames / 2 ? z * 0.99 : z / 0.99;
          fixture.controller.viewport.requestZoom(ws, target, { x: viewport.clientWidth / 2, y: viewport.clientHeight / 2 });
        }
        i += 1;
        if (i < frames) requestAnimationFrame(step);
        else resolve();
      };
      requestAnimationFrame(step);
    });
    // The first frames still carry the page's own start-up work.
    const sorted = times.slice(10).sort((a, b) => a - b);
    const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    const median = at(0.5);
    return { frames: sorted.length, median, p90: at(0.9), p99: at(0.99), max: sorted[sorted.length - 1], fps: 1000 / median };
  }, mode);
}

describe('canvas frame times', () => {
  web = servePage({ width: 1440, height: 900 });

  it('pans and zooms with 500 and 5,000 elements', { timeout: 240_000 }, async () => {
    const rows: string[] = [];
    for (const count of [500, 5000]) {
      for (const mode of ['pan', 'zoom'] as const) {
        const d = await measure(count, mode);
        rows.push(
          `${String(count).padStart(5)} ${mode.padEnd(4)} frames ${d.frames}  median ${d.median.toFixed(1)} ms (${d.fps.toFixed(0)} fps)  p90 ${d.p90.toFixed(1)}  p99 ${d.p99.toFixed(1)}  max ${d.max.toFixed(1)}`,
        );
      }
    }
    console.log(`\ncanvas frame times (headless Chromium)\n${rows.join('\n')}\n`);
  });
});
