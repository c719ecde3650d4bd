// Frame times of the Selto canvas with 5,000 elements in headless Chromium: a Ctrl+wheel zoom
// gesture (out and back in) and a pointer-drag pan, fed as real input events. Reports the median
// and 95th percentile of the frame interval (requestAnimationFrame deltas), the frame rate, the
// long tasks seen and the canvas elements mounted in each; also the second after the zoom is
// committed. The frame rate is given at the median interval and on average (frames over elapsed
// time), which long tasks pull down. A benchmark: nothing fails on timing.
// Usage: node bench/canvas_bench.mjs [--count 5000] [--runs 3] [--steps 40] [--trace out.json] [--profile out.cpuprofile] [--web dir]
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PANEL_IDS, benchDocument } from './canvas_document.mjs';
import { startBenchPage } from './web_page_server.mjs';
import { option } from './options.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const COUNT = Number(option('count', 5000));
const RUNS = Number(option('runs', 3));
// Wheel events zooming out; three quarters as many zoom back in. Pan moves as many.
const STEPS = Number(option('steps', 40));
const TRACE = option('trace', '');
const PROFILE = option('profile', '');
// Another checkout's web directory can be measured with the same document and gestures.
const web = option('web', join(here, '..', 'web'));

// ── the page ────────────────────────────────────────────────────────────

const PAGE = '/canvas-bench.html';
const ENTRY = 'virtual:canvas-bench';

function benchPage(document) {
  const panels = PANEL_IDS.map((id, i) => ({ id, title: `Panel ${i + 1}`, type: 'panel', document: { elements: [], version: 1 } }));
  return {
    name: 'canvas-bench-page',
    resolveId: (id) => (id === ENTRY ? `\0${ENTRY}` : undefined),
    load: (id) =>
      id === `\0${ENTRY}`
        ? `import { mount } from 'svelte';
import '/shell/styles/app.css';
import CanvasHarness from '/e2e/fixtures/CanvasHarness.svelte';
import { createCanvasFixture } from '/e2e/fixtures/canvasHarness.ts';
const fixture = createCanvasFixture(${JSON.stringify(document)});
fixture.workspace.objects.push(...${JSON.stringify(panels)});
mount(CanvasHarness, { target: document.getElementById('app'), props: { fixture } });
fixture.controller.enterWorkspace(fixture.workspace);
(async () => {
  while (!fixture.state.snapshot.isCanvasDocumentReady) await new Promise((r) => setTimeout(r, 10));
  window.__benchReady = true;
})();`
        : undefined,
    configureServer(server) {
      server.middlewares.use(async (req, res, next) => {
        if (req.url?.split('?')[0] !== PAGE) return next();
        const html = await server.transformIndexHtml(
          req.url,
          `<!doctype html><html lang="en"><head><meta charset="UTF-8" /><title>Canvas bench</title>
<script type="module" src="/@id/__x00__${ENTRY}"></script></head><body><div id="app"></div></body></html>`,
        );
        res.setHeader('content-type', 'text/html');
        res.end(html);
      });
    },
  };
}

// ── measuring ───────────────────────────────────────────────────────────

// Installed in the page: the time of every animation frame and every long task. Long task
// reports arrive late, so both are kept with their times and cut into windows afterwards.
function installRecorder() {
  const recorder = { frames: [], longTasks: [], mounts: [] };
  // Canvas elements mounted under the viewport, with their time: a gesture should mount none.
  new MutationObserver((records) => {
    let n = 0;
    for (const r of records)
      for (const node of r.addedNodes)
        if (node.nodeType === 1) n += (node.hasAttribute('data-canvas-element-id') ? 1 : 0) + node.querySelectorAll('[data-canvas-element-id]').length;
    if (n) recorder.mounts.push({ t: performance.now(), n });
  }).observe(document.querySelector('.canvas-viewport'), { subtree: true, childList: true });
  const frame = (now) => {
    recorder.frames.push(now);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  try {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) recorder.longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: 'longtask', buffered: false });
  } catch {
    // No long task reports in this browser; the frame times still count.
  }
  window.__recorder = recorder;
}

const now = (page) => page.evaluate(() => performance.now());

// Frame intervals and long tasks that began within [from, to).
async function windowOf(page, from, to) {
  await pause(100);
  return page.evaluate(
    ([from, to]) => {
      const r = window.__recorder;
      const times = r.frames.filter((t) => t >= from && t < to);
      const frames = times.slice(1).map((t, i) => t - times[i]);
      const longTasks = r.longTasks.filter((task) => task.start >= from && task.start < to).map((task) => task.duration);
      const mounted = r.mounts.filter((m) => m.t >= from && m.t < to).reduce((a, m) => a + m.n, 0);
      return { frames, longTasks, mounted };
    },
    [from, to],
  );
}

const progress = (text) => process.stderr.write(`canvas bench: ${text}\n`);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const INPUT_INTERVAL_MS = 16;

// Out to about a quarter and back in to about 0.7, so that the commit has a new zoom to lay out:
// exp(0.008 × 4) per event.
async function zoomGesture(page, out, back) {
  await page.mouse.move(720, 470);
  await page.keyboard.down('Control');
  for (let i = 0; i < out + back; i++) {
    await page.mouse.wheel(0, i < out ? 4 : -4);
    await pause(INPUT_INTERVAL_MS);
  }
  await page.keyboard.up('Control');
}

async function emptyPoint(page) {
  return page.evaluate(() => {
    const viewport = document.querySelector('.canvas-viewport');
    const rect = viewport.getBoundingClientRect();
    for (let y = rect.top + 60; y < rect.bottom - 60; y += 7) {
      for (let x = rect.left + 60; x < rect.right - 60; x += 7) {
        const hit = document.elementFromPoint(x, y);
        if (hit && (hit === viewport || hit.classList.contains('canvas-surface') || hit.classList.contains('canvas-zoom-space'))) return { x, y };
      }
    }
    return null;
  });
}

async function panGesture(page, steps) {
  const from = await emptyPoint(page);
  if (!from) throw new Error('No empty spot on the canvas to start a pan from.');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 0; i < steps * 2; i++) {
    const t = i < steps ? i + 1 : steps * 2 - i - 1;
    await page.mouse.move(from.x - t * 9, from.y - t * 5);
    await pause(INPUT_INTERVAL_MS);
  }
  await page.mouse.up();
}

function summary(samples, mounted = 0) {
  const frames = [...samples.frames].sort((a, b) => a - b);
  const at = (q) => frames[Math.min(frames.length - 1, Math.floor(q * frames.length))] ?? 0;
  const median = at(0.5);
  const total = samples.frames.reduce((a, b) => a + b, 0);
  return {
    frames: frames.length,
    medianMs: +median.toFixed(1),
    p95Ms: +at(0.95).toFixed(1),
    maxMs: +(frames[frames.length - 1] ?? 0).toFixed(1),
    medianFps: +(median > 0 ? 1000 / median : 0).toFixed(1),
    averageFps: +(total > 0 ? (samples.frames.length * 1000) / total : 0).toFixed(1),
    longTasks: samples.longTasks.length,
    longestTaskMs: +Math.max(0, ...samples.longTasks).toFixed(1),
    elementsMounted: mounted,
  };
}

function mergeRuns(runs) {
  const frames = runs.flatMap((r) => r.frames);
  const longTasks = runs.flatMap((r) => r.longTasks);
  return summary({ frames, longTasks }, runs.reduce((a, r) => a + r.mounted, 0));
}

// ── run ─────────────────────────────────────────────────────────────────

const document = benchDocument(COUNT);
const { port, browser, close } = await startBenchPage(web, benchPage(document));
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (error) => console.error('page error:', error.message));
  const loadStart = performance.now();
  await page.goto(`http://127.0.0.1:${port}${PAGE}`, { waitUntil: 'domcontentloaded', timeout: 180_000 });
  await page.waitForFunction(() => window.__benchReady === true, null, { timeout: 180_000 });
  await page.locator('.canvas-viewport:not(.canvas-viewport--camera-pending)').waitFor({ timeout: 180_000 });
  const loadMs = performance.now() - loadStart;
  progress(`loaded in ${Math.round(loadMs)} ms`);
  await page.evaluate(installRecorder);
  // Let the first paint of every element and the first arrow measurements settle.
  await pause(2500);
  const shown = await page.evaluate(() => ({
    elements: document.querySelectorAll('[data-canvas-element-id]').length,
    panels: document.querySelectorAll('.canvas-card').length,
  }));

  if (TRACE) await browser.startTracing(page, { path: TRACE, screenshots: false });
  const cdp = PROFILE ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  const zoom = [];
  const commit = [];
  const pan = [];
  for (let run = 0; run < RUNS; run++) {
    progress(`run ${run + 1} of ${RUNS}`);
    await page.evaluate(() => window.__selto.fixture.controller.viewport.resetZoom());
    await pause(800);
    const zoomStart = await now(page);
    await zoomGesture(page, STEPS, Math.round(STEPS * 0.75));
    const zoomEnd = await now(page);
    // The commit: 160 ms after the last zoom frame, then the re-measuring it starts.
    await pause(1200);
    const commitEnd = await now(page);
    await panGesture(page, STEPS);
    const panEnd = await now(page);
    await pause(800);
    zoom.push(await windowOf(page, zoomStart, zoomEnd));
    commit.push(await windowOf(page, zoomEnd, commitEnd));
    pan.push(await windowOf(page, commitEnd, panEnd));
  }
  if (TRACE) await browser.stopTracing();
  if (cdp) writeFileSync(PROFILE, JSON.stringify((await cdp.send('Profiler.stop')).profile));
  const finalZoom = await page.evaluate(() => window.__selto.fixture.controller.viewport.currentZoom());
  console.log(
    JSON.stringify(
      {
        elements: COUNT,
        steps: STEPS,
        rendered: shown,
        loadMs: Math.round(loadMs),
        runs: RUNS,
        zoom: mergeRuns(zoom),
        afterZoomCommit: mergeRuns(commit),
        pan: mergeRuns(pan),
        finalZoom: +finalZoom.toFixed(3),
      },
      null,
      2,
    ),
  );
} finally {
  await close();
}
