// The Pirn timeline in headless Chromium: the page scrolled programmatically at a constant speed
// through 5,000 posts (a quarter with a picture), beside the same run at 500 posts. Reports the
// frame-interval median and 95th percentile, the long tasks, and the most media requests the
// stand-in node saw at once (its answers take 40 ms). A benchmark: nothing fails on timing.
// Usage: node bench/pirn_timeline_bench.mjs [--posts 5000] [--baseline 500] [--frames 600] [--speed 40]
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBenchPage } from './web_page_server.mjs';
import { option } from './options.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', 'web');
const POSTS = Number(option('posts', 5000));
const BASELINE = Number(option('baseline', 500));
const FRAMES = Number(option('frames', 600));
const SPEED = Number(option('speed', 40));

const MEDIA = '/bench-media/';
// A 2 × 2 PNG; each address is new, so the browser asks the node for every picture.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGNgYPjPwMDAwMDAwMAAAAwAAe1aKH4AAAAASUVORK5CYII=', 'base64');

let inFlight = 0;
let peak = 0;

// The timeline's browser-test page, with the media answered here after 40 ms each.
const benchPage = {
  name: 'pirn-timeline-bench-media',
  configureServer(server) {
    server.middlewares.use(async (req, res, next) => {
      if (!req.url?.startsWith(MEDIA)) return next();
      inFlight += 1;
      peak = Math.max(peak, inFlight);
      await new Promise((r) => setTimeout(r, 40));
      inFlight -= 1;
      res.setHeader('content-type', 'image/png');
      res.end(PNG);
    });
  },
};

// Pages the whole feed into the list first: by itself the list pages only to 120.
const loadAll = () =>
  page.evaluate(async () => {
    const { state } = window.__timeline;
    for (;;) {
      const s = state.snapshot;
      if (!s.hasMore && !s.isLoading && !s.isLoadingMore && s.posts.length > 0) break;
      if (!s.isLoading && !s.isLoadingMore && s.hasMore) await state.loadMore();
      else await new Promise((r) => setTimeout(r, 10));
    }
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return state.snapshot.posts.length;
  });

const scroll = (frames, speed) =>
  page.evaluate(
    ([frames, speed]) =>
      new Promise((resolve) => {
        const scroller = document.querySelector('.pirn-page__scroll');
        const intervals = [];
        const longTasks = [];
        const observer = new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) longTasks.push(entry.duration);
        });
        try {
          observer.observe({ type: 'longtask', buffered: false });
        } catch {
          // No long-task timing in this browser: none are counted.
        }
        let last = 0;
        let n = 0;
        const tick = (t) => {
          if (last) intervals.push(t - last);
          last = t;
          scroller.scrollTop += speed;
          if (++n < frames) requestAnimationFrame(tick);
          else {
            observer.disconnect();
            resolve({ intervals, longTasks, top: scroller.scrollTop, rows: document.querySelectorAll('.pirn-list__row').length });
          }
        };
        requestAnimationFrame(tick);
      }),
    [frames, speed],
  );

let page;
const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  return { medianMs: +at(0.5).toFixed(1), p95Ms: +at(0.95).toFixed(1) };
};

const { port, browser, close } = await startBenchPage(web, benchPage);
try {
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (error) => console.error('page error:', error.message));
  const result = { frames: FRAMES, pixelsPerFrame: SPEED };
  for (const [name, count] of [['baseline', BASELINE], ['feed', POSTS]]) {
    const query = `posts=${count}&mediaEvery=4&mediaBase=${encodeURIComponent(MEDIA)}`;
    await page.goto(`http://127.0.0.1:${port}/e2e/fixtures/pirnTimeline.html?${query}`, { waitUntil: 'domcontentloaded', timeout: 180_000 });
    await page.waitForFunction(() => window.__timeline !== undefined, null, { timeout: 180_000 });
    const shown = await loadAll();
    await page.waitForTimeout(500);
    inFlight = 0;
    peak = 0;
    const run = await scroll(FRAMES, SPEED);
    await page.waitForTimeout(300);
    result[name] = {
      posts: shown,
      ...stats(run.intervals),
      longTasks: run.longTasks.length,
      longTaskMs: +run.longTasks.reduce((a, b) => a + b, 0).toFixed(0),
      rowsInPage: run.rows,
      scrolledPx: Math.round(run.top),
      mostMediaRequestsAtOnce: peak,
    };
  }
  result.ratioMedian = +(result.feed.medianMs / Math.max(0.1, result.baseline.medianMs)).toFixed(2);
  result.ratioP95 = +(result.feed.p95Ms / Math.max(0.1, result.baseline.p95Ms)).toFixed(2);
  console.log(JSON.stringify(result, null, 2));
} finally {
  await close();
}
