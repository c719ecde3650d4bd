// The Morv message list in headless Chromium: the real page over a real Morv state whose local
// message database holds one conversation of 10,000 messages (one in eight with a picture) and one
// of 40. Reports the time from opening each conversation to its newest messages laid out (and their
// ratio), then wheel scrolling from the newest message up through the 120 in view and 1,000 older
// ones paged in from the database: the frame-interval median and 95th percentile and the long tasks.
// The network is a recorded stand-in that has no history. A benchmark: nothing fails on timing.
// Usage: node bench/morv_list_bench.mjs [--messages 10000] [--baseline 40] [--older 1000] [--runs 5] [--wheel 120]
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { servesGeneratedPage, startBenchPage } from './web_page_server.mjs';
import { option } from './options.mjs';
import { frameStats, median, seededIndex as indexOf } from './list_figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', 'web');
const MESSAGES = Number(option('messages', 10000));
const BASELINE = Number(option('baseline', 40));
const OLDER = Number(option('older', 1000));
const RUNS = Number(option('runs', 5));
const WHEEL = Number(option('wheel', 120));

const PAGE = '/morv-list-bench.html';
const ENTRY = 'virtual:morv-list-bench';

const benchPage = {
  name: 'morv-list-bench-page',
  resolveId: (id) => (id === ENTRY ? `\0${ENTRY}` : undefined),
  load: (id) =>
    id === `\0${ENTRY}`
      ? `import { mount } from 'svelte';
import '/shell/styles/app.css';
import { MorvMessageStore } from '/morv/store/MorvMessageStore.ts';
import { toStored } from '/morv/store/records.ts';
import { MorvState } from '/morv/state/MorvState.ts';
import Harness from '/e2e/fixtures/MorvPageHarness.svelte';

const OWNER = 'ownerAAAAAAAAAAAAAAAAA';
const calls = [];
// Every network operation is recorded and answered with nothing: the history is the local one.
const nothing = (name) => new Proxy({}, { get: (_, key) => key === 'then' ? undefined : (...args) => {
  calls.push(name + '.' + String(key));
  return key === 'reset' ? undefined : Promise.resolve({ messages: [], nextCursor: null, deliveries: [], conversations: [] });
} });
const local = new MorvMessageStore({ name: 'morv-list-bench', legacyName: 'morv-list-bench-former' });
const state = new MorvState({
  api: nothing('api'),
  transport: nothing('transport'),
  local,
  loadNodes: async () => [],
  loadPublicStorage: async () => ({ limitBytes: 0, usedBytes: 0, reservedBytes: 0, nodeCandidates: [] }),
});
state.configure(OWNER);
let listener = null;
const publish = state.publish.bind(state);
state.publish = (next) => { publish(next); listener?.snapshot(state.snapshot); };
const harness = { state, listen(l) { listener = l; l.snapshot(state.snapshot); return () => (listener = null); } };
mount(Harness, { target: document.body, props: { harness } });

const png = (w, h, color) => new Promise((resolve) => {
  const canvas = document.createElement('canvas');
  canvas.width = w; canvas.height = h;
  const c = canvas.getContext('2d'); c.fillStyle = color; c.fillRect(0, 0, w, h);
  canvas.toBlob(resolve, 'image/png');
});
const words = 'the quick brown fox jumps over a lazy dog while the river runs past the old mill'.split(' ');
window.__seed = async (peer, count, imageEvery) => {
  const pictures = [await png(640, 480, '#4d8f7a'), await png(480, 640, '#8f4d6a'), await png(800, 300, '#4d5f8f')];
  const db = await local.ready;
  const tx = db.transaction('messages', 'readwrite');
  for (let i = 0; i < count; i++) {
    const own = i % 3 === 0;
    const id = peer + '-' + String(i).padStart(6, '0');
    const blob = pictures[i % pictures.length];
    const attachments = imageEvery > 0 && i % imageEvery === 0 ? [{ id: id + '-a0', name: 'picture-' + i + '.png', mimeType: 'image/png', size: blob.size, blob }] : [];
    void tx.store.put(toStored(OWNER, { id, conversationId: peer, senderId: own ? OWNER : peer, recipientId: own ? peer : OWNER,
      createdAt: 1_700_000_000_000 + i * 60_000, body: 'message ' + i + ' ' + words.slice(0, 1 + ((i * 7) % words.length)).join(' ').repeat(1 + (i % 4)),
      status: 'read', attachments }));
  }
  await tx.done;
};
const frames = (n) => new Promise((resolve) => { const step = () => (--n <= 0 ? resolve() : requestAnimationFrame(step)); requestAnimationFrame(step); });
const rows = () => document.querySelectorAll('.morv-messages-inner > *').length;
// From the call to the newest message laid out and painted at the bottom of the list.
window.__open = async (peer) => {
  const started = performance.now();
  const opening = state.openConversation({ id: peer, username: peer, online: false });
  for (;;) {
    const s = state.snapshot;
    const list = document.querySelector('.morv-messages');
    if (s.activeUser?.id === peer && !s.loadingHistory && s.messages.length > 0 && list && rows() > 0) break;
    await new Promise((r) => setTimeout(r, 0));
  }
  await frames(1);
  const ms = performance.now() - started;
  await opening;
  return { ms, messages: state.snapshot.messages.length, hasOlder: state.snapshot.hasOlder, rows: rows() };
};
window.__leave = async () => { state.publish({ ...state.snapshot, activeUser: null, messages: [] }); await frames(2); };
window.__measure = () => {
  const intervals = [];
  const longTasks = [];
  const observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) longTasks.push(e.duration); });
  try { observer.observe({ type: 'longtask', buffered: false }); } catch { /* no long-task timing here: none counted */ }
  let last = 0; let running = true;
  const tick = (t) => { if (last) intervals.push(t - last); last = t; if (running) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  window.__stop = () => { running = false; observer.disconnect(); return { intervals, longTasks }; };
};
window.__where = () => {
  const list = document.querySelector('.morv-messages');
  const s = state.snapshot;
  return { top: list.scrollTop, oldest: s.messages[0]?.id ?? null, shown: s.messages.length, loadingOlder: s.loadingOlder, hasOlder: s.hasOlder, rows: rows() };
};
window.__calls = () => calls.slice();
window.__benchReady = true;`
      : undefined,
  configureServer: servesGeneratedPage(PAGE, ENTRY, 'Morv list bench'),
};


const { port, browser, close } = await startBenchPage(web, benchPage);
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(`http://127.0.0.1:${port}${PAGE}`, { waitUntil: 'domcontentloaded', timeout: 180_000 });
  await page.waitForFunction(() => window.__benchReady === true, null, { timeout: 180_000 });
  const seedStarted = Date.now();
  await page.evaluate(([n, b]) => Promise.all([window.__seed('long', n, 8), window.__seed('short', b, 8)]), [MESSAGES, BASELINE]);
  const result = { messages: MESSAGES, baseline: BASELINE, seedMs: Date.now() - seedStarted, runs: RUNS };

  const opens = { short: [], long: [] };
  let shape = null;
  for (let run = 0; run < RUNS; run++) {
    for (const peer of ['short', 'long']) {
      const opened = await page.evaluate((p) => window.__open(p), peer);
      opens[peer].push(opened.ms);
      if (peer === 'long') shape = opened;
      await page.evaluate(() => window.__leave());
    }
  }
  const shortMs = median(opens.short);
  const longMs = median(opens.long);
  result.open = {
    [`of${BASELINE}Ms`]: +shortMs.toFixed(1),
    [`of${MESSAGES}Ms`]: +longMs.toFixed(1),
    ratio: +(longMs / Math.max(0.1, shortMs)).toFixed(2),
    firstPage: { messages: shape.messages, rowsInPage: shape.rows, hasOlder: shape.hasOlder },
  };

  // Wheel scrolling upwards from the newest message, with the pointer over the list, until the
  // 120 in view and 1,000 older are paged in (the list pages older messages in as it nears the top).
  await page.evaluate((p) => window.__open(p), 'long');
  await page.waitForTimeout(500);
  const box = await page.locator('.morv-messages').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const start = await page.evaluate(() => window.__where());
  // The newest message is MESSAGES - 1: the run ends once 120 (the view) and OLDER more are paged in.
  const target = MESSAGES - 120 - OLDER;
  await page.evaluate(() => window.__measure());
  const began = Date.now();
  let wheels = 0;
  let where = start;
  let stuck = 0;
  while (indexOf(where.oldest) > target) {
    await page.mouse.wheel(0, -WHEEL);
    wheels += 1;
    await page.waitForTimeout(16);
    const next = await page.evaluate(() => window.__where());
    stuck = next.top === where.top && next.oldest === where.oldest && !next.loadingOlder ? stuck + 1 : 0;
    where = next;
    if (stuck > 60 || Date.now() - began > 300_000) break;
  }
  const run = await page.evaluate(() => window.__stop());
  result.scroll = {
    wheelPx: WHEEL,
    wheels,
    seconds: +((Date.now() - began) / 1000).toFixed(1),
    messagesPagedThrough: MESSAGES - indexOf(where.oldest),
    reachedTarget: indexOf(where.oldest) <= target,
    ...frameStats(run.intervals),
    frames: run.intervals.length,
    longTasks: run.longTasks.length,
    longTaskMs: +run.longTasks.reduce((a, b) => a + b, 0).toFixed(0),
    longestTaskMs: +Math.max(0, ...run.longTasks).toFixed(0),
    rowsInPageAtEnd: where.rows,
    shownAtEnd: where.shown,
  };
  const calls = await page.evaluate(() => window.__calls());
  result.networkCalls = calls.reduce((counts, name) => ({ ...counts, [name]: (counts[name] ?? 0) + 1 }), {});
  console.log(JSON.stringify(result, null, 2));
} finally {
  await close();
}
