// The Pirn timeline in the real app (WebKitGTK under the test display, driven through WebDriver)
// against the real account service and two real nodes holding the user's posts (a quarter with a
// picture), in one run:
// - the timeline, paged to its end, scrolled at a constant speed (a fixed number of pixels each
//   animation frame) at 500 and then at 5,000 posts: frame-interval median and 95th percentile,
//   long frames (over 50 ms; this engine has no long-task timing), the web process's CPU a frame
//   (whole, main thread, painting, compositing) and the rows in the page, beside
//   the bare WebKitGTK window scrolling a plain page of the same height with as many plain cards;
// - the first 24 posts after a reload: from the page's activation until the first frame that painted
//   24 rows is over (the next animation frame begins),
//   with the local cache (warm) and without it, read from the nodes (cold), beside a plain read of
//   the cache and a plain fetch of 24 posts from both nodes in the same page, and the bare window
//   painting 24 plain cards of the same posts after a reload (from its script, timed the same way);
//   the last cold round's requests (path, start from the activation, duration) are printed too.
// A benchmark: nothing fails on timing.
// Usage: TRELVO_BINARY=… TRELVO_BARE_VIEW=… TRELVO_ACCOUNT_SERVICE_BIN=… TRELVO_NODE_SERVICE_BIN=…
//          node bench/pirn_timeline_app_bench.mjs [--posts 5000] [--baseline 500] [--frames 600] [--speed 40] [--runs 3]
//          [--quote-every 0] (every n-th post quotes an earlier one; none when 0)
//          [--start-only true] (the first 24 posts alone, over `--posts` posts, without the scrolling)
//          [--styles styles.json] (instead of the rest: the timeline of `--baseline` posts scrolled
//          under each style sheet of the file in turn, `--rounds` rounds in alternating order, in
//          one session, with the web process's CPU a frame by thread; { "name": "css", … }, ""
//          is the page as built) [--shots dir] (with --styles: a screenshot of the timeline's top
//          under each sheet in each theme)
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startAccountService } from '../services/account/testing/account_service.mjs';
import { newNodeSecret, registerNodeInstance, startNodeService } from '../services/node/testing/node_service.mjs';
import { hostedOf } from '../tests/desktop/node_service.mjs';
import { AppSession } from '../tests/desktop/webdriver.mjs';
import { LONG_FRAME_MS, machineLoad, pageWaiter, signedInApp, startFrames, stopFrames } from './app_steps.mjs';
import { frameStats, median, ratio } from './list_figures.mjs';
import { option } from './options.mjs';
import { countWebCpu } from './web_process_cpu.mjs';

const POSTS = Number(option('posts', 5000));
const BASELINE = Number(option('baseline', 500));
const FRAMES = Number(option('frames', 600));
const SPEED = Number(option('speed', 40));
const RUNS = Number(option('runs', 3));
const START_ONLY = String(option('start-only', 'false')) === 'true';
const QUOTE_EVERY = Number(option('quote-every', 0));
const STYLES = String(option('styles', ''));
const SHOTS = String(option('shots', ''));
const WIDTH = 1440;
const HEIGHT = 900;
const began = Date.now();
const progress = (text) => process.stderr.write(`pirn timeline app bench, ${Math.round((Date.now() - began) / 1000)} s: ${text}\n`);
const ms = (v) => (v === null || v === undefined ? null : +v.toFixed(2));

const secret = newNodeSecret();
const service = await startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE_BIN, nodeSecret: secret });
const nodes = [];
for (const name of ['Bench Alpha', 'Bench Beta']) {
  const node = await startNodeService({ binary: process.env.TRELVO_NODE_SERVICE_BIN, name, secret, listeners: ['lan'] });
  nodes.push(node);
  await registerNodeInstance(service, node);
}
const user = `timeline_${Date.now().toString(36).slice(-5)}`;
const results = { posts: POSTS, baseline: BASELINE, frames: FRAMES, pixelsPerFrame: SPEED, window: `${WIDTH}x${HEIGHT}` };
let app = null;

// A picture as text, so that it can be seeded through the node's control interface.
const PICTURE = `<svg xmlns="http://www.w3.org/2000/svg" width="1600" height="900"><rect width="1600" height="900" fill="#4d8f7a"/><circle cx="800" cy="450" r="300" fill="#d8e8df"/></svg>`;
const words = 'the quick brown fox jumps over a lazy dog while the river runs past the old mill'.split(' ');

/** Posts `from` to `to` (newest first, one second apart), written straight into the nodes in turn. */
async function seed(hosted, from, to, started) {
  const seeds = [];
  for (let i = from; i < to; i += 1) {
    const n = i % nodes.length;
    const id = crypto.randomUUID();
    const createdAt = started - i * 1000;
    const attachments =
      i % 4 === 0 ? [{ id: 'bench-picture', kind: 'image', mimeType: 'image/svg+xml', name: `picture-${i}.svg`, size: PICTURE.length, width: 1600, height: 900 }] : [];
    const body = `Post ${i}: ${words.slice(0, 1 + ((i * 7) % words.length)).join(' ')}`.repeat(1 + (i % 3));
    const record = { attachments, author: user, body, createdAt, id };
    if (QUOTE_EVERY > 0 && i % QUOTE_EVERY === QUOTE_EVERY - 1)
      record.quote = { attachments: [], author: user, body: `Quoted: ${words.slice(0, 8).join(' ')}`, createdAt: createdAt - 500, id: crypto.randomUUID(), nodeId: hosted[n].id, space: 'private' };
    seeds.push(() =>
      nodes[n].control('POST', '/items', { nodeId: hosted[n].id, space: 'private', kind: 'pirn-post', storageKey: id, id, owner: user, createdAt, bodyText: JSON.stringify(record) }),
    );
  }
  for (let at = 0; at < seeds.length; at += 32) await Promise.all(seeds.slice(at, at + 32).map((s) => s()));
}

const SCROLLER = '.pirn-page > .pirn-page__scroll';
const ROWS = `document.querySelectorAll('.pirn-list__row').length`;

/** Scrolls to the end until the list says there is nothing more; answers the posts it holds. */
async function pageToEnd(until, expected) {
  const started = Date.now();
  for (;;) {
    const at = await app.execute(
      `const s = document.querySelector(arguments[0]);
       if (!s) return { held: 0, end: false };
       s.scrollTop = s.scrollHeight;
       const rows = [...document.querySelectorAll('.pirn-list__row')].map((r) => Number(r.dataset.index));
       return { held: rows.length ? Math.max(...rows) + 1 : 0, end: document.querySelector('.pirn-list__footer')?.textContent.includes('You reached the beginning') ?? false };`,
      [SCROLLER],
    );
    if (at.end && at.held >= expected) return at.held;
    if (Date.now() - started > 2_400_000) throw new Error(`the timeline held ${at.held} of ${expected} posts after 40 minutes`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

/**
 * Constant-speed scrolling of `selector` (the document's own scroller when null) from its top;
 * `rows` selects what counts as a row in the page.
 */
async function scroll(session, selector, rows) {
  await session.execute(
    `const s = arguments[0] ? document.querySelector(arguments[0]) : document.scrollingElement;
     s.scrollTop = 0;
     for (let i = 0; i < 20; i += 1) await new Promise((r) => requestAnimationFrame(r));
     return true;`,
    [selector],
  );
  await startFrames(session);
  const cpu = countWebCpu(session);
  // Run in the page and polled from here: on a loaded machine the frames outlast one script call.
  await session.execute(
    `const s = arguments[0] ? document.querySelector(arguments[0]) : document.scrollingElement;
     const [frames, speed, rows] = [arguments[1], arguments[2], arguments[3]];
     window.__scrollBench = null;
     let longTasks = null;
     let observer = null;
     if ((PerformanceObserver.supportedEntryTypes ?? []).includes('longtask')) {
       longTasks = 0;
       observer = new PerformanceObserver((list) => { longTasks += list.getEntries().length; });
       observer.observe({ type: 'longtask' });
     }
     (async () => {
       let most = 0;
       for (let n = 0; n < frames; n += 1) {
         await new Promise((r) => requestAnimationFrame(r));
         s.scrollTop += speed;
         if (n % 30 === 0) most = Math.max(most, document.querySelectorAll(rows).length);
       }
       observer?.disconnect();
       window.__scrollBench = { top: s.scrollTop, height: s.scrollHeight, longTasks, mostRows: most };
     })();
     return true;`,
    [selector, FRAMES, SPEED, rows],
  );
  // Asked once a second, so that the asking itself costs the page few frames.
  let run = null;
  for (const until = Date.now() + 900_000; !run && Date.now() < until; ) {
    await new Promise((r) => setTimeout(r, 1000));
    run = await session.execute(`return window.__scrollBench`);
  }
  if (!run) throw new Error('the scroll did not end in 15 minutes');
  const frames = await stopFrames(session);
  return {
    ...frameStats(frames),
    webCpuMsPerFrame: cpu(frames.length),
    frames: frames.length,
    longFrames: frames.filter((f) => f > LONG_FRAME_MS).length,
    longTasks: run.longTasks,
    scrolledPx: Math.round(run.top),
    scrollHeightPx: run.height,
    mostRowsInPage: run.mostRows,
  };
}

/** The same scroll in the bare window, over a plain page of `count` cards as tall as the timeline. */
async function bareScroll(count, height) {
  const bare = await AppSession.start({ binary: process.env.TRELVO_BARE_VIEW, home: mkdtempSync(join(tmpdir(), 'trelvo-bare-')) });
  try {
    await bare.command('POST', '/window/rect', { width: WIDTH, height: HEIGHT });
    await bare.waitFor(async () => bare.execute(`return document.readyState === 'complete'`), 'the bare page');
    await bare.execute(
      `const [count, height] = arguments;
       const row = Math.max(40, Math.floor(height / count) - 8);
       document.body.innerHTML = '';
       const main = document.createElement('main');
       main.style.cssText = 'max-width: 680px; margin: 0 auto;';
       for (let i = 0; i < count; i += 1) {
         const card = document.createElement('article');
         card.style.cssText = 'box-sizing: border-box; height: ' + row + 'px; margin-bottom: 8px; padding: 14px; border: 1px solid #d8ddd9; border-radius: 12px; background: #fff; overflow: hidden;';
         card.textContent = 'Post ' + i + ': the quick brown fox jumps over a lazy dog';
         main.appendChild(card);
       }
       document.body.appendChild(main);
       await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
       return document.scrollingElement.scrollHeight;`,
      [count, height],
    );
    return await scroll(bare, null, 'main > article');
  } finally {
    await bare.stop();
  }
}

/**
 * The bare window's start: a plain page that, once shown, builds 24 plain cards from the posts it
 * holds as text (the app's cache entry) and marks the end of the frame that paints them (the next
 * animation frame, as the app's mark), loaded again `runs` times. Answers each round's time from
 * the page's script to that mark.
 */
async function bareFirstCards(cachedPosts, runs) {
  const dir = mkdtempSync(join(tmpdir(), 'trelvo-bare-cards-'));
  const file = join(dir, 'cards.html');
  const posts = JSON.stringify(cachedPosts.slice(0, 24)).replace(/</g, '\\u003c');
  writeFileSync(
    file,
    `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Cards</title>
<style>body { margin: 0; font: 13px sans-serif; background: #f4f6f3; } main { max-width: 680px; margin: 0 auto; padding: 22px 0; }
article { box-sizing: border-box; margin-bottom: 8px; padding: 14px; border: 1px solid #d8ddd9; border-radius: 12px; background: #fff; }</style>
</head><body><main></main><script type="application/json" id="posts">${posts}</script><script>
performance.mark('bare:shown');
const main = document.querySelector('main');
for (const post of JSON.parse(document.getElementById('posts').textContent)) {
  const card = document.createElement('article');
  const who = document.createElement('strong');
  who.textContent = post.author;
  const body = document.createElement('p');
  body.textContent = post.body;
  card.append(who, body);
  main.appendChild(card);
}
// The frame that paints the cards is over once the one after it begins: the same as the app's mark.
requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('bare:cards')));
</script></body></html>`,
  );
  const bare = await AppSession.start({ binary: process.env.TRELVO_BARE_VIEW, home: mkdtempSync(join(tmpdir(), 'trelvo-bare-')) });
  try {
    await bare.command('POST', '/window/rect', { width: WIDTH, height: HEIGHT });
    await bare.command('POST', '/url', { url: `file://${file}` });
    const rounds = [];
    for (let run = 0; run < runs; run += 1) {
      await bare.execute(`window.__benchOldPage = true; location.reload(); return true;`);
      const at = await bare.waitFor(
        async () =>
          bare.execute(
            `const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
             const shown = at('bare:shown');
             const painted = at('bare:cards');
             return !window.__benchOldPage && shown !== null && painted !== null ? { ms: painted - shown, cards: document.querySelectorAll('article').length } : null;`,
          ),
        'the bare cards',
        60_000,
      );
      rounds.push(at.ms);
    }
    return rounds;
  } finally {
    await bare.stop();
  }
}

/** Loads the page again and waits for the new page's timeline. */
async function reloadToTimeline(until) {
  await app.execute(`window.__benchOldPage = true; location.reload(); return true;`);
  await until(`return !window.__benchOldPage && !!document.querySelector('${SCROLLER} .pirn-card')`, 'the timeline', [], 120_000);
}

async function timeline(until, count) {
  progress(`paging the timeline to ${count} posts`);
  const held = await pageToEnd(until, count);
  await new Promise((r) => setTimeout(r, 1000));
  progress(`scrolling ${count} posts`);
  const scrolled = await scroll(app, SCROLLER, '.pirn-list__row');
  progress(`the bare window over ${count} plain cards`);
  const bare = await bareScroll(held, scrolled.scrollHeightPx);
  progress(`scrolled ${count}: ${JSON.stringify({ app: scrolled, bare })}`);
  return {
    app: { posts: held, ...scrolled },
    bare: { cards: held, ...bare },
    ratioMedian: ratio(scrolled.medianMs, bare.medianMs),
    ratioP95: ratio(scrolled.p95Ms, bare.p95Ms),
    ratioWebCpu: ratio(scrolled.webCpuMsPerFrame?.total ?? null, bare.webCpuMsPerFrame?.total ?? null),
    load: machineLoad(),
  };
}

/** Puts `css` into the page as its last style sheet (none when empty), in `theme`. */
async function putStyle(css, theme) {
  await app.execute(
    `let sheet = document.getElementById('bench-style');
     if (!sheet) { sheet = document.createElement('style'); sheet.id = 'bench-style'; document.head.append(sheet); }
     sheet.textContent = arguments[0];
     document.documentElement.setAttribute('data-theme', arguments[1]);
     const s = document.querySelector(arguments[2]);
     s.scrollTop = 0;
     for (let i = 0; i < 20; i += 1) await new Promise((r) => requestAnimationFrame(r));
     return true;`,
    [css, theme, SCROLLER],
  );
}

/** --styles: the paged timeline scrolled under each sheet in turn, in alternating order. */
async function scrollUnderStyles() {
  const sheets = Object.entries(JSON.parse(readFileSync(STYLES, 'utf8')));
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    for (const theme of ['light', 'dark'])
      for (const [name, css] of sheets) {
        await putStyle(css, theme);
        await new Promise((r) => setTimeout(r, 800));
        writeFileSync(join(SHOTS, `${theme}-${name}.png`), await app.screenshot());
      }
  }
  const rows = [];
  for (let round = 0; round < RUNS; round += 1)
    for (const [name, css] of round % 2 ? [...sheets].reverse() : sheets) {
      await putStyle(css, 'light');
      const run = await scroll(app, SCROLLER, '.pirn-list__row');
      const row = { name, round, medianMs: run.medianMs, p95Ms: run.p95Ms, longFrames: run.longFrames, frames: run.frames, webCpuMsPerFrame: run.webCpuMsPerFrame, load: machineLoad() };
      progress(`styles: ${JSON.stringify(row)}`);
      rows.push(row);
    }
  await putStyle('', 'light');
  return rows;
}

/** A reload; then the time from the list's activation until the frame that painted 24 rows is over. */
async function firstRows(until, dropCache) {
  await app.execute(
    `if (arguments[0]) for (const key of Object.keys(localStorage)) if (key.startsWith('trelvo.pirn-feed.v1.')) localStorage.removeItem(key);
     window.__benchOldPage = true; location.reload(); return true;`,
    [dropCache],
  );
  const marks = await until(
    `const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
     const active = at('trelvo:pirn-active');
     const shown = at('trelvo:pirn-first-rows');
     if (window.__benchOldPage || active === null || shown === null) return null;
     // The requests from the page's start to that frame, by path (no query: media URLs hold tickets).
     const requests = performance.getEntriesByType('resource').filter((e) => e.startTime < shown)
       .map((e) => { const u = new URL(e.name); return [u.protocol === 'ipc:' ? u.pathname.slice(1) : u.port + u.pathname, Math.round(e.startTime - active), Math.round(e.duration)]; });
     // The page's own marks along the way, from the activation.
     const marks = performance.getEntriesByType('mark').filter((m) => m.name.startsWith('trelvo:')).map((m) => [m.name.slice(7), Math.round(m.startTime - active)]);
     return { ms: shown - active, rows: ${ROWS}, requests, marks };`,
    'the first 24 rows',
    [],
    120_000,
  ).catch(async (error) => {
    // What the page showed instead, for the report.
    const seen = await app
      .execute(
        `return { marks: performance.getEntriesByType('mark').map((m) => m.name), rows: ${ROWS},
          text: (document.querySelector('.pirn-page')?.innerText ?? document.body.innerText).slice(0, 400) };`,
      )
      .catch(() => null);
    throw new Error(`${error.message} (${dropCache ? 'cold' : 'warm'}; the page: ${JSON.stringify(seen)})`);
  });
  // Past the idle moment at which the cache is written again.
  await new Promise((r) => setTimeout(r, 1500));
  if (dropCache) results.coldRequests = marks.requests;
  // The node requests of the start's first second, in the order they left (the page's first
  // page, its refresh and the list's paging alike).
  results[dropCache ? 'coldFirstSecond' : 'warmFirstSecond'] = await app.execute(
    `const active = performance.getEntriesByName('trelvo:pirn-active')[0].startTime;
     return performance.getEntriesByType('resource').filter((e) => e.startTime >= active && e.startTime < active + 1000)
       .map((e) => new URL(e.name)).filter((u) => u.protocol.startsWith('http')).map((u) => u.port + u.pathname);`,
  );
  results[dropCache ? 'coldMarks' : 'warmMarks'] = marks.marks;
  return marks.ms;
}

try {
  ({ app } = await signedInApp({
    binary: process.env.TRELVO_BINARY,
    origin: service.origin,
    username: user,
    password: 'pirn timeline bench password',
    width: WIDTH,
    height: HEIGHT,
    homePrefix: 'trelvo-pirn-timeline-bench-',
  }));
  const until = pageWaiter(app);
  const hosted = [];
  for (const node of nodes) hosted.push(await hostedOf(node, user));
  for (const [n, node] of nodes.entries())
    await node.control('POST', '/items', {
      nodeId: hosted[n].id,
      space: 'private',
      kind: 'file',
      storageKey: 'bench-picture',
      id: 'bench-picture',
      name: 'picture.svg',
      owner: user,
      mimeType: 'image/svg+xml',
      bodyText: PICTURE,
    });
  const started = Date.now();
  if (STYLES) {
    progress(`seeding ${BASELINE} posts`);
    await seed(hosted, 0, BASELINE, started);
    await reloadToTimeline(until);
    await pageToEnd(until, BASELINE);
    await new Promise((r) => setTimeout(r, 1000));
    results.styles = await scrollUnderStyles();
    results.load = machineLoad();
    console.log(JSON.stringify(results, null, 2));
  } else {
    if (START_ONLY) {
      progress(`seeding ${POSTS} posts`);
      await seed(hosted, 0, POSTS, started);
      await reloadToTimeline(until);
    } else {
      progress(`seeding ${BASELINE} posts`);
      await seed(hosted, 0, BASELINE, started);
      await reloadToTimeline(until);
      results.scroll = { [`of${BASELINE}`]: await timeline(until, BASELINE) };

      progress(`seeding ${POSTS - BASELINE} older posts`);
      await seed(hosted, BASELINE, POSTS, started);
      await reloadToTimeline(until);
      results.scroll[`of${POSTS}`] = await timeline(until, POSTS);
      const small = results.scroll[`of${BASELINE}`].app;
      const large = results.scroll[`of${POSTS}`].app;
      results.scroll.largeVsSmall = { median: ratio(large.medianMs, small.medianMs), p95: ratio(large.p95Ms, small.p95Ms) };
    }

    const warm = [];
    const cold = [];
    const plainRead = [];
    const plainFetch = [];
    for (let run = 0; run < RUNS; run += 1) {
      progress(`the first 24 posts, round ${run + 1} of ${RUNS}`);
      warm.push(await firstRows(until, false));
      cold.push(await firstRows(until, true));
      const targets = nodes.map((node, n) => ({ origin: node.origin('lan'), nodeId: hosted[n].id }));
      const plain = await app.execute(
        `const targets = arguments[0];
         const key = Object.keys(localStorage).find((k) => k.startsWith('trelvo.pirn-feed.v1.'));
         // Read 20 times: one read is below the engine's timer resolution.
         let cached = null;
         const t0 = performance.now();
         for (let i = 0; i < 20; i += 1) cached = key ? JSON.parse(localStorage.getItem(key)) : null;
         const read = (performance.now() - t0) / 20;
         // Each node's ticket asked through the bridge first, as the app asks for it.
         const t1 = performance.now();
         const pages = await Promise.all(targets.map(async ({ origin, nodeId }) => {
           const access = await (await fetch('ipc://localhost/dovn_access', { method: 'POST', body: JSON.stringify({ nodeId }), headers: { 'content-type': 'application/json' } })).json();
           return (await fetch(origin + '/v1/pirn/posts?limit=24', { headers: { authorization: 'Bearer ' + access.ticket } })).json();
         }));
         return { read, cachedPosts: cached?.posts?.length ?? null, fetch: performance.now() - t1, fetched: pages.reduce((n, p) => n + (p.posts?.length ?? 0), 0) };`,
        [targets],
      );
      plainRead.push(plain.read);
      plainFetch.push(plain.fetch);
      results.cachedPosts = plain.cachedPosts;
      results.plainFetchedPosts = plain.fetched;
    }
    progress('the bare window painting 24 plain cards after a reload');
    const cached = await app.execute(
      `const key = Object.keys(localStorage).find((k) => k.startsWith('trelvo.pirn-feed.v1.'));
       const entry = key ? JSON.parse(localStorage.getItem(key)) : null;
       return (entry?.posts ?? []).slice(0, 24).map((p) => ({ author: String(p.author ?? ''), body: String(p.body ?? '') }));`,
    );
    const bareCards = await bareFirstCards(cached, RUNS);
    results.first24 = {
      warmCacheMs: ms(median(warm)),
      coldFromNodesMs: ms(median(cold)),
      plainCacheReadMs: ms(median(plainRead)),
      plainFetchOfBothNodesMs: ms(median(plainFetch)),
      bareWindow24CardsMs: ms(median(bareCards)),
      warmVsBareCards: ratio(median(warm), Math.max(0.1, median(bareCards))),
      warmVsPlainRead: ratio(median(warm), Math.max(0.1, median(plainRead))),
      coldVsPlainFetch: ratio(median(cold), median(plainFetch)),
      rounds: { warm: warm.map(ms), cold: cold.map(ms), plainRead: plainRead.map(ms), plainFetch: plainFetch.map(ms), bareCards: bareCards.map(ms) },
    };
    results.load = machineLoad();
    console.log(JSON.stringify(results, null, 2));
  }
} finally {
  await app?.stop().catch(() => {});
  await Promise.all(nodes.map((n) => n.close?.()));
  await service.close();
}
