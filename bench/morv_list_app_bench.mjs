// The Morv message list in the real app (WebKitGTK under the test display, driven through
// WebDriver) against the real account service: the app's local message database is seeded with a
// conversation of 10,000 messages (one in eight with a picture) and one of 40, each with a peer who
// has no cloud history. Reports the time from the click on the search result to the newest messages
// on screen (10,000 beside 40, as a ratio), then WebDriver wheel turns up from the newest message
// through the 120 in view and 1,000 older ones: frame-interval median, 95th percentile and long
// frames (over 50 ms; this engine has no long-task timing); beside it, in the same run, the bare
// WebKitGTK window wheeled as many turns over a plain scrolling box of the list's size holding the
// same 1,120 rows (the same texts and pictures, every row in the page). A benchmark: nothing fails
// on timing.
// Usage: TRELVO_BINARY=… TRELVO_BARE_VIEW=… TRELVO_ACCOUNT_SERVICE_BIN=… node bench/morv_list_app_bench.mjs
//          [--messages 10000] [--baseline 40] [--older 1000] [--runs 3] [--wheel 120] [--threads 1]
// With --threads 1 the app's, the web and the network process's threads are sampled every 10 ms
// through the scroll, and each frame over 100 ms is listed with what each thread spent in it and
// what the page did in it (rows put in, pictures loaded).
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { registerDesktopAccount, startAccountService } from '../services/account/testing/account_service.mjs';
import { CanvasDriver } from '../tests/desktop/canvas_driver.mjs';
import { AppSession } from '../tests/desktop/webdriver.mjs';
import { LONG_FRAME_MS, machineLoad, signedInApp, startFrames, stopFrames } from './app_steps.mjs';
import { option } from './options.mjs';
import { countWebCpu } from './web_process_cpu.mjs';
import { appProcesses, sampleThreads, threadsDuring } from './frame_threads.mjs';
import { frameStats, median, ratio, seededIndex as indexOf } from './list_figures.mjs';
import { SEEDED, SEED_CONVERSATION } from './morv_seed.mjs';

const MESSAGES = Number(option('messages', 10000));
const BASELINE = Number(option('baseline', 40));
const OLDER = Number(option('older', 1000));
const RUNS = Number(option('runs', 3));
const WHEEL = Number(option('wheel', 120));
const THREADS = option('threads', '0') === '1';
const WIDTH = 1280;
const HEIGHT = 800;
const progress = (text) => process.stderr.write(`morv list app bench: ${text}\n`);
/** Frames longer than this should not happen while scrolling. */
const VERY_LONG_FRAME_MS = 100;

/** Frame figures of one recording. */
const figures = (frames) => ({
  ...frameStats(frames),
  frames: frames.length,
  longFrames: frames.filter((f) => f > LONG_FRAME_MS).length,
  framesOver100Ms: frames.filter((f) => f > VERY_LONG_FRAME_MS).length,
  longestFrameMs: +Math.max(0, ...frames).toFixed(0),
  // Where they fall: the time from the recording's start to the end of each, and its length.
  framesOver100MsAt: frames.reduce((found, f, i, all) => (f > VERY_LONG_FRAME_MS ? [...found, [Math.round(all.slice(0, i + 1).reduce((a, b) => a + b, 0)), Math.round(f)]] : found), []),
});

/**
 * The bare window over a plain scrolling box at the list's place and size, holding rows `from` to
 * `to` as plain bubbles (no virtualiser, no components), wheeled `wheels` turns upwards from its end.
 */
async function bareList(rect, from, to, wheels) {
  const bare = await AppSession.start({ binary: process.env.TRELVO_BARE_VIEW, home: mkdtempSync(join(tmpdir(), 'trelvo-bare-')) });
  try {
    await bare.command('POST', '/window/rect', { width: WIDTH, height: HEIGHT });
    await bare.waitFor(async () => bare.execute(`return document.readyState === 'complete'`), 'the bare page');
    await bare.execute(
      `const [rect, from, to] = arguments;
       ${SEEDED}
       document.body.innerHTML = '';
       document.body.style.cssText = 'margin: 0; font: 13px sans-serif;';
       const box = document.createElement('div');
       box.style.cssText = 'position: absolute; overflow-y: auto; left: ' + rect.x + 'px; top: ' + rect.y + 'px; width: ' + rect.width + 'px; height: ' + rect.height + 'px; padding: 24px 0;';
       for (let i = from; i < to; i += 1) {
         const row = document.createElement('div');
         row.style.cssText = 'display: flex; padding: 6px 22px 0; justify-content: ' + (ownAt(i) ? 'flex-end' : 'flex-start') + ';';
         const bubble = document.createElement('div');
         bubble.style.cssText = 'display: grid; gap: 5px; max-width: min(584px, 70%); padding: 8px 11px 6px; border-radius: 16px; border: 1px solid #d8ddd9; overflow: hidden; background: ' + (ownAt(i) ? '#2d6f5c; color: #fff' : '#fff') + ';';
         const picture = pictureAt(i);
         if (picture) {
           bubble.style.width = 'min(584px, 70%)';
           const img = document.createElement('img');
           img.src = URL.createObjectURL(picture);
           img.style.cssText = 'display: block; width: 100%; max-height: 380px; object-fit: cover; border-radius: 11px;';
           bubble.appendChild(img);
         }
         const text = document.createElement('p');
         text.style.cssText = 'margin: 0; white-space: pre-wrap; overflow-wrap: anywhere;';
         text.textContent = bodyOf(i);
         const time = document.createElement('span');
         time.style.cssText = 'font-size: 11px; justify-self: end; opacity: 0.7;';
         time.textContent = '12:00';
         bubble.append(text, time);
         row.appendChild(bubble);
         box.appendChild(row);
       }
       document.body.appendChild(box);
       await Promise.all([...box.querySelectorAll('img')].map((img) => img.decode().catch(() => {})));
       box.scrollTop = box.scrollHeight;
       for (let i = 0; i < 20; i += 1) await new Promise((r) => requestAnimationFrame(r));
       return true;`,
      [rect, from, to],
    );
    const ui = new CanvasDriver(bare);
    await startFrames(bare);
    const cpu = countWebCpu(bare);
    const began = Date.now();
    for (let n = 0; n < wheels; n += 1) await ui.wheel({ x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 }, -WHEEL);
    const seconds = +((Date.now() - began) / 1000).toFixed(1);
    const frames = await stopFrames(bare);
    const webCpuMsPerFrame = cpu(frames.length);
    const end = await bare.execute(`const b = document.querySelector('body > div'); return { top: b.scrollTop, height: b.scrollHeight, rows: b.children.length };`);
    return { rows: end.rows, wheels, seconds, scrollTop: end.top, scrollHeight: end.height, ...figures(frames), webCpuMsPerFrame };
  } finally {
    await bare.stop();
  }
}

const service = await startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE_BIN });
const stamp = Date.now().toString(36).slice(-5);
const peers = { long: `long_${stamp}`, short: `short_${stamp}` };
const peerKeys = {};
for (const [side, name] of Object.entries(peers)) peerKeys[side] = await registerDesktopAccount(service, name);
const me = `reader_${stamp}`;
const lookUp = async (key, name) => {
  const answer = await fetch(`${service.origin}/api/morv/users?q=${encodeURIComponent(name)}`, { headers: { authorization: `Bearer ${key}` } });
  const body = await answer.json();
  const users = body.users ?? body;
  const user = users.find((u) => u.username === name);
  if (!user) throw new Error(`no user ${name} in ${JSON.stringify(body).slice(0, 200)}`);
  return user.id;
};

const { app, until } = await signedInApp({
  binary: process.env.TRELVO_BINARY,
  origin: service.origin,
  username: me,
  password: 'morv list bench password',
  width: WIDTH,
  height: HEIGHT,
  homePrefix: 'trelvo-morv-list-bench-',
});
const ui = new CanvasDriver(app);
try {
  await until(`return !!document.querySelector('label[for="trelvo-communication-morv"]')`, 'the Morv tab');
  await ui.clickSelector('label[for="trelvo-communication-morv"]');
  await until(`return !!document.querySelector('[data-testid="morv-page"]')`, 'the Morv page');
  const owner = await lookUp(peerKeys.long, me);
  const ids = { long: await lookUp(peerKeys.short, peers.long), short: await lookUp(peerKeys.long, peers.short) };

  progress(`seeding ${MESSAGES} and ${BASELINE} messages`);
  const seed = (side, count) =>
    app.execute(
      SEED_CONVERSATION,
      [owner, ids[side], count, side],
    );
  const seedStarted = Date.now();
  await seed('long', MESSAGES);
  await seed('short', BASELINE);
  const result = { messages: MESSAGES, baseline: BASELINE, seedMs: Date.now() - seedStarted, runs: RUNS };

  const rows = `document.querySelectorAll('[data-testid="morv-message-body"]').length`;
  // From the click on the search result to the first frame with the conversation's newest message.
  const open = async (side) => {
    await ui.typeInto('[data-testid="morv-search"]', peers[side]);
    await until(`return !!document.querySelector('[data-testid="morv-search-result"]')`, 'the search result');
    await app.execute(
      `window.__listBench = null;
       const newest = arguments[0];
       const t0 = performance.now();
       document.querySelector('[data-testid="morv-search-result"]').click();
       (async () => {
         while (performance.now() - t0 < 120000) {
           await new Promise((r) => requestAnimationFrame(r));
           if ([...document.querySelectorAll('[data-testid="morv-message-body"]')].some((e) => e.querySelector('.morv-body')?.textContent.startsWith(newest)))
             { window.__listBench = { ms: performance.now() - t0, rows: ${rows} }; return; }
         }
         window.__listBench = { ms: null };
       })();
       return true;`,
      [`message ${side === 'long' ? MESSAGES - 1 : BASELINE - 1} `],
    );
    return until(`return window.__listBench`, `the conversation with ${peers[side]}`, [], 130_000);
  };
  const opens = { short: [], long: [] };
  for (let run = 0; run < RUNS; run++) {
    for (const side of ['short', 'long']) {
      progress(`opening ${side}, round ${run + 1} of ${RUNS}`);
      opens[side].push((await open(side)).ms);
    }
  }
  const shortMs = median(opens.short);
  const longMs = median(opens.long);
  result.open = { [`of${BASELINE}Ms`]: +shortMs.toFixed(1), [`of${MESSAGES}Ms`]: +longMs.toFixed(1), ratio: +(longMs / Math.max(0.1, shortMs)).toFixed(2) };

  // WebDriver wheel turns over the list, upwards from the newest message of the long conversation.
  await startFrames(app);
  const cpu = countWebCpu(app);
  let stopSampling = null;
  if (THREADS) {
    // Frame ends and the page's own steps on the machine's clock, beside the threads' samples.
    await app.execute(
      `window.__stamps = []; window.__marks = [];
       const now = () => performance.timeOrigin + performance.now();
       const stamp = (t) => { window.__stamps.push(performance.timeOrigin + t); if (window.__framing) requestAnimationFrame(stamp); };
       requestAnimationFrame(stamp);
       document.addEventListener('load', (e) => { if (e.target instanceof HTMLImageElement) window.__marks.push(['picture', now()]); }, true);
       new MutationObserver((changes) => { let rows = 0; for (const c of changes) for (const n of c.addedNodes) if (n instanceof Element && (n.matches('[data-message-id]') || n.querySelector('[data-message-id]'))) rows += 1; if (rows) window.__marks.push(['rows', now(), rows]); })
         .observe(document.querySelector('[data-testid="morv-message-list"]'), { childList: true, subtree: true });
       return true;`,
    );
    stopSampling = sampleThreads(appProcesses(app), 10);
  }
  const where = () =>
    app.execute(`const l = document.querySelector('[data-testid="morv-message-list"]'); const r = l.getBoundingClientRect();
      const ids = [...document.querySelectorAll('[data-message-id]')].map((e) => e.dataset.messageId);
      return { top: l.scrollTop, x: r.x + r.width / 2, y: r.y + r.height / 2, rect: { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) }, rows: ${rows}, oldest: ids.sort()[0] ?? null };`);
  let at = await where();
  const target = MESSAGES - 120 - OLDER;
  const began = Date.now();
  let wheels = 0;
  let oldestSeen = MESSAGES;
  while (oldestSeen > target && Date.now() - began < 300_000) {
    await ui.wheel({ x: at.x, y: at.y }, -WHEEL);
    wheels += 1;
    if (wheels % 10 === 0) {
      at = await where();
      if (at.oldest) oldestSeen = Math.min(oldestSeen, indexOf(at.oldest));
    }
  }
  const seconds = +((Date.now() - began) / 1000).toFixed(1);
  const frames = await stopFrames(app);
  const webCpuMsPerFrame = cpu(frames.length);
  let longFrameThreads;
  if (stopSampling) {
    const samples = stopSampling();
    const { stamps, marks } = await app.execute(`return { stamps: window.__stamps, marks: window.__marks };`);
    const t0 = stamps[0];
    longFrameThreads = [];
    for (let i = 1; i < stamps.length; i += 1) {
      if (stamps[i] - stamps[i - 1] <= VERY_LONG_FRAME_MS) continue;
      const [from, to] = [stamps[i - 1], stamps[i]];
      const inFrame = marks.filter((m) => m[1] > from && m[1] <= to);
      longFrameThreads.push({
        endsAtMs: Math.round(to - t0),
        ms: Math.round(to - from),
        pictures: inFrame.filter((m) => m[0] === 'picture').length,
        rowsPutIn: inFrame.filter((m) => m[0] === 'rows').reduce((n, m) => n + m[2], 0),
        threads: threadsDuring(samples, from, to),
      });
    }
  }
  result.scroll = {
    wheelPx: WHEEL,
    wheels,
    seconds,
    messagesPagedThrough: MESSAGES - oldestSeen,
    reachedTarget: oldestSeen <= target,
    ...figures(frames),
    rowsInPageAtEnd: at.rows,
    webCpuMsPerFrame,
    ...(longFrameThreads ? { longFrameThreads } : {}),
  };
  progress(`the bare window over ${MESSAGES - target} plain rows, ${wheels} turns`);
  const bare = await bareList(at.rect, target, MESSAGES, wheels);
  result.bare = bare;
  result.ratios = {
    median: ratio(result.scroll.medianMs, bare.medianMs),
    p95: ratio(result.scroll.p95Ms, bare.p95Ms),
    webCpu: ratio(webCpuMsPerFrame?.total ?? null, bare.webCpuMsPerFrame?.total ?? null),
  };
  result.load = machineLoad();
  console.log(JSON.stringify(result, null, 2));
} finally {
  await app.stop().catch(() => {});
  await service.stop?.();
}
