// The Pirn feed merge in headless Chromium against the real account service and four real node
// instances holding 5,000 posts of one user (1,250 each, a quarter with a picture): the time to page
// through the whole feed with the host post store's `listFeedPage` at 50 a page, beside fetching
// the same posts from the four nodes with plain `fetch` at 50 a page and no merge, in the same
// page and run; and the time to the first 24 posts, cold (a new store, the nodes' access asked
// first) and warm (the same store again). A benchmark: nothing fails on timing.
// Usage: node bench/pirn_feed_bench.mjs [--posts 5000] [--runs 3]
import { loadavg } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startAccountService, registerDesktopAccount } from '../services/account/testing/account_service.mjs';
import { newNodeSecret, registerNodeInstance, startNodeService } from '../services/node/testing/node_service.mjs';
import { startBenchPage } from './web_page_server.mjs';
import { option } from './options.mjs';
import { median } from './list_figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', 'web');
const POSTS = Number(option('posts', 5000));
const RUNS = Number(option('runs', 3));
const NODES = 4;
const accountBinary = process.env.TRELVO_ACCOUNT_SERVICE_BIN;
const nodeBinary = process.env.TRELVO_NODE_SERVICE_BIN;
if (!accountBinary || !nodeBinary) throw new Error('TRELVO_ACCOUNT_SERVICE_BIN and TRELVO_NODE_SERVICE_BIN name the services');

const ms = (v) => +v.toFixed(1);

/**
 * The node requests of one run (the service's are left out): per node its requests (posts pages
 * and others), the time with one out and the idle time from its first request to the run's end.
 */
function trace(requests, whole) {
  const byNode = new Map();
  for (const r of requests) {
    if (!byNode.has(r.origin)) byNode.set(r.origin, []);
    byNode.get(r.origin).push(r);
  }
  const nodes = [];
  for (const list of byNode.values()) {
    list.sort((a, b) => a.start - b.start);
    let busy = 0;
    let reach = -Infinity;
    for (const r of list) {
      const from = Math.max(r.start, reach);
      if (r.end > from) busy += r.end - from;
      reach = Math.max(reach, r.end);
    }
    const pages = list.filter((r) => r.path.endsWith('/pirn/posts')).length;
    nodes.push({ requests: list.length, pages, busyMs: busy, idleMs: whole - list[0].start - busy });
  }
  return nodes;
}

/** Each figure's median over the runs and the nodes. */
function summary(traces) {
  const all = traces.flat();
  if (all.length === 0) return null;
  const of = (key) => median(all.map((n) => n[key]));
  return { requests: of('requests'), postPages: of('pages'), busyMs: ms(of('busyMs')), idleMs: ms(of('idleMs')) };
}

const account = await startAccountService({ binary: accountBinary, nodeSecret: newNodeSecret() });
const nodes = [];
let closePage = async () => {};
try {
  for (let i = 0; i < NODES; i += 1) {
    const node = await startNodeService({ binary: nodeBinary, name: `Feed ${i}`, secret: account.nodeSecret, listeners: ['lan'] });
    nodes.push(node);
    await registerNodeInstance(account, node);
  }
  const user = `feed_${Date.now().toString(36).slice(-6)}`;
  const key = await registerDesktopAccount(account, user);
  const headers = { authorization: `Bearer ${key}` };
  const list = await (await fetch(`${account.origin}/api/nodes`, { headers })).json();
  const ids = [];
  for (const node of nodes) {
    const hosted = (await node.status()).nodes;
    ids.push(list.nodes.find((n) => hosted.some((h) => h.id === n.id)).id);
  }
  // The posts, written straight into each node's store, newest first across the nodes in turn.
  const started = Date.now();
  const seeds = [];
  for (let i = 0; i < POSTS; i += 1) {
    const n = i % NODES;
    const id = crypto.randomUUID();
    const createdAt = started - i * 1000;
    const attachments = i % 4 === 0 ? [{ id: `m${i}`, kind: 'image', mimeType: 'image/png', name: `picture-${i}.png`, size: 2048, width: 1600, height: 900 }] : [];
    const record = { attachments, author: user, body: `Post ${i} with a few words of text`, createdAt, id };
    seeds.push(() => nodes[n].control('POST', '/items', { nodeId: ids[n], space: 'private', kind: 'pirn-post', storageKey: id, id, owner: user, createdAt, bodyText: JSON.stringify(record) }));
  }
  for (let at = 0; at < seeds.length; at += 32) await Promise.all(seeds.slice(at, at + 32).map((seed) => seed()));

  const { port, browser, close } = await startBenchPage(web, { name: 'pirn-feed-bench' });
  closePage = close;
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.exposeFunction('__dovnAccess', async (nodeId) => (await fetch(`${account.origin}/api/nodes/${nodeId}/access`, { method: 'POST', headers })).json());
  await page.exposeFunction('__service', async (method, path, body) => {
    const answer = await fetch(`${account.origin}${path}`, {
      method,
      headers: { ...headers, ...(body === undefined ? {} : { 'content-type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await answer.text();
    if (!answer.ok) throw new Error(`status ${answer.status}`);
    return text ? JSON.parse(text) : null;
  });
  await page.goto(`http://127.0.0.1:${port}/e2e/fixtures/pirnHost.html`, { timeout: 180_000 });
  await page.waitForFunction(() => document.title === 'ready', null, { timeout: 180_000 });
  // Every request the page makes, noted with its start and end, to trace where the merge's time goes.
  await page.evaluate(() => {
    const plain = window.fetch.bind(window);
    window.__requests = [];
    window.fetch = async (input, init) => {
      const url = new URL(typeof input === 'string' ? input : input.url);
      const entry = { origin: url.origin, path: url.pathname, start: performance.now(), end: null };
      window.__requests.push(entry);
      try {
        return await plain(input, init);
      } finally {
        entry.end = performance.now();
      }
    };
  });

  const merged = [];
  const plain = [];
  const mergedTraces = [];
  const plainTraces = [];
  const cold = [];
  const warm = [];
  let count = 0;
  for (let run = 0; run < RUNS; run += 1) {
    // Whole feed through the store, one page at a time as the list asks for it.
    const feed = await page.evaluate(async (nodeIds) => {
      window.__requests = [];
      const t0 = performance.now();
      let first = 0;
      let cursor = null;
      let total = 0;
      for (;;) {
        const answer = await window.__pirn.feed(nodeIds, cursor === null ? 24 : 50, cursor);
        if (answer.error) throw new Error(answer.error);
        if (cursor === null) first = performance.now() - t0;
        total += answer.posts.length;
        if (!answer.hasMore) break;
        cursor = answer.cursor;
      }
      const whole = performance.now() - t0;
      const requests = window.__requests.map((r) => ({ ...r, start: r.start - t0, end: r.end - t0 }));
      const t1 = performance.now();
      const again = await window.__pirn.feed(nodeIds, 24, null);
      return { whole, first, total, requests, warm: performance.now() - t1, warmCount: again.posts.length };
    }, ids);
    merged.push(feed.whole);
    mergedTraces.push(trace(feed.requests, feed.whole));
    cold.push(feed.first);
    warm.push(feed.warm);
    count = feed.total;
    // The same posts straight from the four nodes, 50 a page each, nothing merged.
    const accesses = await Promise.all(ids.map(async (id) => (await fetch(`${account.origin}/api/nodes/${id}/access`, { method: 'POST', headers })).json()));
    const targets = accesses.map((a, i) => ({ origin: nodes[i].origin('lan'), ticket: a.ticket }));
    const direct = await page.evaluate(async (targets) => {
      window.__requests = [];
      const t0 = performance.now();
      await Promise.all(
        targets.map(async ({ origin, ticket }) => {
          let cursor = null;
          for (;;) {
            const query = new URLSearchParams({ limit: '50', ...(cursor ? { cursor } : {}) });
            const answer = await fetch(`${origin}/v1/pirn/posts?${query}`, { headers: { authorization: `Bearer ${ticket}` } });
            const { posts, nextCursor } = await answer.json();
            if (!nextCursor || posts.length === 0) break;
            cursor = nextCursor;
          }
        }),
      );
      const whole = performance.now() - t0;
      return { whole, requests: window.__requests.map((r) => ({ ...r, start: r.start - t0, end: r.end - t0 })) };
    }, targets);
    plain.push(direct.whole);
    plainTraces.push(trace(direct.requests, direct.whole));
  }
  console.log(
    JSON.stringify(
      {
        posts: POSTS,
        nodes: NODES,
        runs: RUNS,
        postsPaged: count,
        wholeFeedMs: { merged: ms(median(merged)), plainFetch: ms(median(plain)), ratio: +(median(merged) / median(plain)).toFixed(2) },
        first24Ms: { cold: ms(median(cold)), warm: ms(median(warm)) },
        // Per node, the run's median: its requests, the time with at least one of its requests
        // out, and the time with none out between its first request and the run's end.
        nodeTrace: { merged: summary(mergedTraces), plainFetch: summary(plainTraces) },
        load: loadavg().map((l) => +l.toFixed(1)),
      },
      null,
      2,
    ),
  );
} finally {
  await closePage();
  await Promise.all(nodes.map((n) => n.close()));
  await account.close();
}
