// The storage browser holding 10,000 items from four nodes, in headless Chromium: the time from
// mounting to the first rows on screen, and the frame times while the list is scrolled to its end
// with the wheel, beside a bare baseline in the same run (the same items as plain list rows of
// text, all laid out at once, in the same page). A benchmark: nothing fails on timing.
// Usage: node bench/dovn_browser_bench.mjs [--count 10000] [--runs 3]
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBenchPage } from './web_page_server.mjs';
import { option } from './options.mjs';
import { median } from './list_figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', 'web');
const COUNT = Number(option('count', 10000));
const RUNS = Number(option('runs', 3));

const PAGE = '/dovn-browser-bench.html';
const ENTRY = 'virtual:dovn-browser-bench';

// Four nodes, newest first as the browser sorts them; every tenth a partial upload.
const items = Array.from({ length: COUNT }, (_, i) => ({
  id: `item-${i}`,
  storageKey: `key-${i}`,
  kind: ['file', 'pirn-post', 'morv-envelope', 'vurma-message'][i % 4],
  name: `Stored item ${i} with a fairly long name.bin`,
  owner: `owner${i % 17}`,
  sizeBytes: 1024 * (i + 1),
  createdAt: 1_760_000_000_000 - i * 60_000,
  completed: i % 10 !== 0,
  deletable: i % 3 !== 0,
  mimeType: i % 4 === 0 ? 'image/png' : null,
  preview: i % 4 === 1 ? `A short preview of post ${i}` : null,
  nodeId: `node-${i % 4}`,
  nodeName: `Dovn ${i % 4}`,
  space: 'public',
}));

const benchPage = {
  name: 'dovn-browser-bench-page',
  resolveId: (id) => (id === ENTRY ? `\0${ENTRY}` : undefined),
  load: (id) =>
    id === `\0${ENTRY}`
      ? `import { mount, unmount, flushSync } from 'svelte';
import '/shell/styles/app.css';
import StorageBrowser from '/dovn/screens/StorageBrowser.svelte';
const items = ${JSON.stringify(items)};
const target = document.getElementById('app');
let mounted = null;
const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
window.__open = async (kind) => {
  if (mounted) unmount(mounted);
  mounted = null;
  target.replaceChildren();
  await painted();
  const started = performance.now();
  if (kind === 'app') {
    mounted = mount(StorageBrowser, { target, props: { title: 'Public Dovn contents', subtitle: 'Global public pool', loading: false, error: null, items, onBack() {}, onRefresh() {}, onDelete() {} } });
    flushSync();
  } else {
    const frame = document.createElement('div');
    frame.className = 'bare-list';
    const list = document.createElement('ul');
    for (const item of items) {
      const row = document.createElement('li');
      row.textContent = item.name + ' · ' + item.owner + ' · ' + item.sizeBytes + ' B';
      list.append(row);
    }
    frame.append(list);
    target.append(frame);
  }
  await painted();
  return performance.now() - started;
};
window.__scroller = (kind) => document.querySelector(kind === 'app' ? '.dovn-browser-body' : '.bare-list');
window.__benchReady = true;`
      : undefined,
  configureServer(server) {
    server.middlewares.use(async (req, res, next) => {
      if (req.url?.split('?')[0] !== PAGE) return next();
      const html = await server.transformIndexHtml(
        req.url,
        `<!doctype html><html lang="en"><head><meta charset="UTF-8" /><title>Storage browser bench</title>
<style>html, body, #app { height: 100%; margin: 0 } #app { position: relative } .bare-list { position: absolute; inset: 0; overflow: auto; font: 13px sans-serif }</style>
<script type="module" src="/@id/__x00__${ENTRY}"></script></head><body><div id="app"></div></body></html>`,
      );
      res.setHeader('content-type', 'text/html');
      res.end(html);
    });
  },
};

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Wheels the scroller to its end (the browser adds rows on the way), recording frame intervals.
async function scrollFrames(page, kind) {
  const box = await page.evaluate((k) => {
    const r = window.__scroller(k).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, kind);
  await page.mouse.move(box.x, box.y);
  await page.evaluate(() => {
    window.__frames = [];
    const tick = (t) => {
      window.__frames.push(t);
      if (window.__recording) requestAnimationFrame(tick);
    };
    window.__recording = true;
    requestAnimationFrame(tick);
  });
  for (let i = 0; i < 240; i++) {
    await page.mouse.wheel(0, 600);
    await pause(16);
  }
  return page.evaluate(() => {
    window.__recording = false;
    const t = window.__frames;
    return t.slice(1).map((v, i) => v - t[i]);
  });
}

const stats = (frames) => {
  const sorted = [...frames].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  return { frames: sorted.length, medianMs: +at(0.5).toFixed(1), p95Ms: +at(0.95).toFixed(1), maxMs: +(sorted.at(-1) ?? 0).toFixed(1) };
};

const { port, browser, close } = await startBenchPage(web, benchPage);
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(`http://127.0.0.1:${port}${PAGE}`, { waitUntil: 'domcontentloaded', timeout: 180_000 });
  await page.waitForFunction(() => window.__benchReady === true, null, { timeout: 180_000 });
  const first = { app: [], bare: [] };
  const scroll = { app: [], bare: [] };
  for (let run = 0; run < RUNS; run++) {
    for (const kind of ['bare', 'app']) {
      first[kind].push(await page.evaluate((k) => window.__open(k), kind));
      await pause(300);
      scroll[kind].push(...(await scrollFrames(page, kind)));
    }
  }
  const rows = await page.evaluate(() => document.querySelectorAll('.dovn-row').length);
  const result = {
    items: COUNT,
    runs: RUNS,
    rowsLaidOutAfterScrolling: rows,
    firstRowsMs: { app: +median(first.app).toFixed(1), bare: +median(first.bare).toFixed(1), ratio: +(median(first.app) / median(first.bare)).toFixed(2) },
    scroll: { app: stats(scroll.app), bare: stats(scroll.bare) },
  };
  result.scroll.ratioMedian = +(result.scroll.app.medianMs / Math.max(0.1, result.scroll.bare.medianMs)).toFixed(2);
  result.scroll.ratioP95 = +(result.scroll.app.p95Ms / Math.max(0.1, result.scroll.bare.p95Ms)).toFixed(2);
  console.log(JSON.stringify(result, null, 2));
} finally {
  await close();
}
