// Where the Morv message list's long frames go, seen in the engine's own timeline: the app runs
// outside WebDriver (which owns the inspector otherwise) and is driven by page scripts through the
// remote inspector over the same seeded conversation as morv_list_app_bench.mjs. The page opens
// the conversation and scrolls it up 120 px a step, with a wheel event for each (a step every
// 40 ms, about the WebDriver wheel's pace), through the 120 in view and the older pages; every
// frame interval over the limit is listed with what the page did in it (rows put in, older pages
// merged in) and the engine's timeline records in it by kind (style and layout passes forced by a
// script counted apart). Not part of `make bench`: a tool for finding what a long frame is made of.
// Usage: TRELVO_BINARY=… TRELVO_ACCOUNT_SERVICE_BIN=… scripts/with-test-env node --experimental-websocket
//          bench/morv_list_trace.mjs [--messages 10000] [--older 1000] [--limit 100] [--step 120]
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { registerDesktopAccount, startAccountService } from '../services/account/testing/account_service.mjs';
import { machineLoad } from './app_steps.mjs';
import { connectToSignIn, invokeScript, waitPage } from './inspector.mjs';
import { seededIndex } from './list_figures.mjs';
import { SEED_CONVERSATION } from './morv_seed.mjs';
import { option } from './options.mjs';

const MESSAGES = Number(option('messages', 10000));
const OLDER = Number(option('older', 1000));
const LIMIT = Number(option('limit', 100));
const STEP = Number(option('step', 120));
const progress = (text) => process.stderr.write(`morv list trace: ${text}\n`);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const SCRIPT = new Set(['FunctionCall', 'FireAnimationFrame', 'EventDispatch', 'TimerFire', 'ObserverCallback', 'EvaluateScript']);

const label = (record) => {
  const d = record.data ?? {};
  if (record.type === 'EventDispatch') return `EventDispatch(${d.type})`;
  if (record.type === 'ObserverCallback') return `ObserverCallback(${d.type ?? ''})`;
  return record.type;
};

/**
 * Counts a record and everything under it by kind; a style or layout pass inside a script is
 * counted as forced (the script read the layout after writing to it).
 */
function count(record, into, inScript = false, fired = []) {
  let name = label(record);
  if (inScript && (record.type === 'Layout' || record.type === 'RecalculateStyles')) name = `forced ${name}`;
  into.set(name, (into.get(name) ?? 0) + 1);
  if (record.type === 'FireAnimationFrame') fired.push(record.data?.id);
  for (const child of record.children ?? []) count(child, into, inScript || SCRIPT.has(record.type), fired);
  return fired;
}

/** The collections by kind: how many, and the longest and the summed time of each kind. */
function summariseCollections(collections) {
  const kinds = {};
  for (const c of collections) {
    const ms = ((c.endTime ?? 0) - (c.startTime ?? 0)) * 1000;
    const k = (kinds[c.type] ??= { count: 0, longestMs: 0, totalMs: 0 });
    k.count += 1;
    k.longestMs = Math.max(k.longestMs, Math.round(ms));
    k.totalMs += ms;
  }
  for (const k of Object.values(kinds)) k.totalMs = Math.round(k.totalMs);
  return kinds;
}

const service = await startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE_BIN });
const home = mkdtempSync(join(tmpdir(), 'trelvo-morv-trace-'));
const address = `127.0.0.1:${20000 + (process.pid % 20000)}`;
const app = spawn(process.env.TRELVO_BINARY, [], {
  env: { ...process.env, HOME: home, TRELVO_ACCOUNT_ORIGIN: service.origin, WEBKIT_INSPECTOR_HTTP_SERVER: address },
  stdio: ['ignore', 'ignore', 'inherit'],
});
app.on('exit', (code, signal) => progress(`the app exited (${signal ?? code})`));
// A page script that never answers (the inspector gone) must not end the run silently.
const keepAlive = setInterval(() => {}, 1000);
let page = null;
try {
  page = await connectToSignIn(address);
  const stamp = Date.now().toString(36).slice(-5);
  const me = `reader_${stamp}`;
  const peer = `long_${stamp}`;
  const peerKey = await registerDesktopAccount(service, peer);
  // An account cannot find itself: a third one looks the peer up.
  const otherKey = await registerDesktopAccount(service, `other_${stamp}`);
  const registered = await page.run(invokeScript('auth_register', { username: me, password: 'morv list trace password' }));
  if (!registered?.ok) throw new Error(`auth_register: ${JSON.stringify(registered?.value)}`);
  await page.run(`location.reload(); return true;`).catch(() => {});
  await pause(1000);
  await waitPage(page, `return !!document.querySelector('label[for="trelvo-communication-morv"]')`, 'the signed-in app');
  await page.run(`document.querySelector('label[for="trelvo-communication-morv"]').click(); return true;`);
  await waitPage(page, `return !!document.querySelector('[data-testid="morv-page"]')`, 'the Morv page');
  const lookUp = async (key, name) => {
    const answer = await fetch(`${service.origin}/api/morv/users?q=${encodeURIComponent(name)}`, { headers: { authorization: `Bearer ${key}` } });
    const body = await answer.json();
    return (body.users ?? body).find((u) => u.username === name).id;
  };
  const owner = await lookUp(peerKey, me);
  const peerId = await lookUp(otherKey, peer);
  progress(`seeding ${MESSAGES} messages`);
  await page.run(`return (async function () { ${SEED_CONVERSATION} }).apply(null, ${JSON.stringify([owner, peerId, MESSAGES, 'long'])});`);
  await page.run(`const box = document.querySelector('[data-testid="morv-search"]'); box.value = ${JSON.stringify(peer)}; box.dispatchEvent(new Event('input', { bubbles: true })); return true;`);
  await waitPage(page, `return !!document.querySelector('[data-testid="morv-search-result"]')`, 'the search result');

  const records = [];
  page.on('Timeline.eventRecorded', ({ record }) => records.push(record));
  await page.send('Timeline.setInstruments', { instruments: ['Timeline'] }).catch(() => {});
  await page.send('Timeline.enable').catch(() => {});
  await page.send('Timeline.start', { maxCallStackDepth: 0 });
  // The engine's garbage collections, which the timeline leaves out.
  const collections = [];
  page.on('Heap.garbageCollected', ({ collection }) => collections.push(collection));
  await page.send('Heap.enable').catch(() => {});
  // The page's own log: a frame's time, the rows put in during it and the oldest row drawn.
  await page.run(`
    const log = (window.__trace = { frames: [], marks: [], t0: performance.now() });
    console.timeStamp('trace-begin');
    let added = 0;
    new MutationObserver((list) => { for (const m of list) for (const n of m.addedNodes) if (n.classList?.contains('morv-item')) added += 1; })
      .observe(document.querySelector('[data-testid="morv-page"]'), { childList: true, subtree: true });
    let id = 0;
    const tick = (t) => {
      let oldest = null, rows = 0;
      for (const e of document.querySelectorAll('[data-message-id]')) { rows += 1; if (oldest === null || e.dataset.messageId < oldest) oldest = e.dataset.messageId; }
      log.frames.push({ t, id, added, rows, oldest, older: !!document.querySelector('.morv-loading-line') });
      added = 0;
      if (!log.done) id = requestAnimationFrame(tick);
    };
    id = requestAnimationFrame(tick);
    log.marks.push({ what: 'open', t: performance.now() });
    document.querySelector('[data-testid="morv-search-result"]').click();
    return true;`);
  await waitPage(page, `return document.querySelectorAll('[data-testid="morv-message"]').length > 10`, 'the conversation');
  await pause(2000);
  progress('scrolling');
  const target = MESSAGES - 120 - OLDER;
  const steps = await page.run(`
    const list = document.querySelector('[data-testid="morv-message-list"]');
    window.__trace.marks.push({ what: 'scroll', t: performance.now() });
    const began = performance.now();
    let steps = 0;
    const oldest = () => Math.min(...[...document.querySelectorAll('[data-message-id]')].map((e) => Number(e.dataset.messageId.split('-').pop())));
    while (oldest() > ${target} && performance.now() - began < 240000) {
      // A wheel turn: the wheel event (which the list's virtualiser watches) and its scroll.
      list.dispatchEvent(new WheelEvent('wheel', { deltaY: -${STEP}, bubbles: true, cancelable: true }));
      list.scrollBy(0, -${STEP});
      steps += 1;
      await new Promise((r) => setTimeout(r, 40));
    }
    window.__trace.marks.push({ what: 'end', t: performance.now() });
    return steps;`);
  progress('reading the log');
  await pause(1000);
  // The inspector's server drops a message much over 64 KB: the log comes back in pieces.
  const length = await page.run(`window.__trace.done = true; window.__traceText = JSON.stringify(window.__trace); return window.__traceText.length;`);
  let text = '';
  for (let at = 0; at < length; at += 30_000) text += await page.run(`return window.__traceText.slice(${at}, ${at + 30_000});`);
  const trace = JSON.parse(text);
  progress(`log of ${trace.frames.length} frames, ${records.length} timeline records`);
  await page.send('Timeline.stop').catch(() => {});
  await pause(1000);

  // This engine's remote timeline carries no times: a page frame is found by the animation-frame
  // callback its log ran in, and what happened between two of them is counted, not timed.
  const counted = records.map((record) => {
    const kinds = new Map();
    return { kinds, fired: count(record, kinds) };
  });
  const frameOf = new Map();
  counted.forEach((c, r) => { for (const id of c.fired) frameOf.set(id, r); });
  const scrollAt = trace.marks.find((m) => m.what === 'scroll').t;
  const frames = trace.frames;
  const long = [];
  const totals = { open: new Map(), scroll: new Map() };
  for (let i = 1; i < frames.length; i += 1) {
    const from = frameOf.get(frames[i - 1].id);
    const to = frameOf.get(frames[i].id);
    const kinds = new Map();
    if (from !== undefined && to !== undefined) for (let r = from + 1; r <= to; r += 1) for (const [k, n] of counted[r].kinds) kinds.set(k, (kinds.get(k) ?? 0) + n);
    const phase = frames[i].t <= scrollAt ? 'open' : 'scroll';
    for (const [k, n] of kinds) totals[phase].set(k, (totals[phase].get(k) ?? 0) + n);
    if (frames[i].t - frames[i - 1].t <= LIMIT) continue;
    long.push({
      phase,
      atMs: Math.round(frames[i].t - trace.marks[0].t),
      frameMs: Math.round(frames[i].t - frames[i - 1].t),
      rowsAdded: frames[i].added,
      rows: frames[i].rows,
      oldest: frames[i].oldest ? seededIndex(frames[i].oldest) : null,
      loadingOlder: frames[i].older,
      olderEnded: frames.slice(Math.max(1, i - 2), i + 1).some((f, k, all) => k > 0 && all[k - 1].older && !f.older),
      engineFrames: from !== undefined && to !== undefined ? to - from : null,
      records: Object.fromEntries([...kinds.entries()].filter(([k]) => !/^(TimerInstall|TimerRemove|RequestAnimationFrame|CancelAnimationFrame|ScheduleStyleRecalculation|InvalidateLayout|TimeStamp)$/.test(k)).sort((a, b) => b[1] - a[1])),
    });
  }
  const summary = (map) => Object.fromEntries([...map.entries()].sort((a, b) => b[1] - a[1]).slice(0, 16));
  const scrollFrames = frames.filter((f) => f.t > scrollAt);
  console.log(JSON.stringify({
    messages: MESSAGES,
    limitMs: LIMIT,
    steps,
    frames: frames.length,
    scrollFrames: scrollFrames.length,
    scrollFramesOverLimit: long.filter((l) => l.phase === 'scroll').length,
    merges: scrollFrames.filter((f, i) => i > 0 && scrollFrames[i - 1].older && !f.older).length,
    recordsByKind: { open: summary(totals.open), scroll: summary(totals.scroll) },
    long,
    collections: summariseCollections(collections),
    load: machineLoad(),
  }, null, 2));
} catch (error) {
  progress(`failed: ${error.stack}`);
  process.exitCode = 1;
} finally {
  page?.close();
  app.kill('SIGTERM');
  await service.stop?.();
  clearInterval(keepAlive);
}
