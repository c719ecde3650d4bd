// Vurma rooms in the real app (WebKitGTK under the test display, driven through WebDriver) against
// the real account service and a node, in one run:
// - opening a room, from the click to its first page of messages on screen: cold (the first room
//   opened after a reload, so route lookup, node access, probe and list) and warm (a room opened
//   before, so only the list), beside the runner's plain fetch of the same page from the node with
//   a fresh ticket;
// - a poll while the chat holds its full 200-message window: from the poll's answer to the new
//   message on screen (merge plus re-render), beside a first render of the same 200 messages in
//   the same page (the chat's own markup put into a new element and laid out).
// A benchmark: nothing fails on timing.
// Usage: TRELVO_BINARY=… TRELVO_ACCOUNT_SERVICE_BIN=… TRELVO_NODE_SERVICE_BIN=… node bench/vurma_room_bench.mjs
//          [--repeats 5] [--seeded 240]
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { registerDesktopAccount, startAccountService } from '../services/account/testing/account_service.mjs';
import { newNodeSecret, registerNodeInstance, startNodeService } from '../services/node/testing/node_service.mjs';
import { AppSession } from '../tests/desktop/webdriver.mjs';
import { ratio } from './list_figures.mjs';
import { option } from './options.mjs';

const REPEATS = Number(option('repeats', 5));
const SEEDED = Number(option('seeded', 240));
const PAGE = 40;
const progress = (text) => process.stderr.write(`vurma room bench: ${text}\n`);
const median = (values) => {
  const v = values.filter((x) => x !== null && Number.isFinite(x)).sort((a, b) => a - b);
  return v.length ? +v[Math.floor(v.length / 2)].toFixed(1) : null;
};

const secret = newNodeSecret();
const service = await startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE_BIN, nodeSecret: secret });
const node = await startNodeService({ binary: process.env.TRELVO_NODE_SERVICE_BIN, name: 'Bench Dovn', secret });
await registerNodeInstance(service, node);

async function call(origin, key, method, path, body, headers = {}) {
  const answer = await fetch(`${origin}${path}`, {
    method,
    headers: { authorization: `Bearer ${key}`, ...(body === undefined ? {} : { 'content-type': 'application/json' }), ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await answer.text();
  if (!answer.ok) throw new Error(`${method} ${path} answered ${answer.status}: ${text.slice(0, 200)}`);
  return text ? JSON.parse(text) : null;
}

// ── the space, its two rooms and their messages, written by a seeding owner ──

const stamp = Date.now().toString(36).slice(-5);
const ownerKey = await registerDesktopAccount(service, `seed_${stamp}`);
const owner = (method, path, body) => call(service.origin, ownerKey, method, path, body);
const { nodes } = await owner('GET', '/api/nodes');
const made = await owner('POST', '/api/vurma/spaces', { description: '', name: 'Bench space', nodeId: nodes[0].id, storage: 'private' });
const spaceId = made.space.id;
await owner('POST', `/api/vurma/spaces/${spaceId}/rooms`, { name: 'second' });
const rooms = (await owner('GET', `/api/vurma/spaces/${spaceId}`)).detail.rooms;
const [first, second] = rooms;
const hostId = (await owner('GET', `/api/vurma/spaces/${spaceId}/rooms/${first.id}/route`)).nodeId;
const roomHeaders = (room) => ({ 'x-ostemira-vurma-space': spaceId, 'x-ostemira-vurma-room': room });
const roomPath = (room) => `/v1/vurma/spaces/${spaceId}/rooms/${room}/messages`;

/** A fresh ticket for the host; the node may hear of its holder a moment after it is given. */
async function freshTicket() {
  const access = await owner('POST', `/api/nodes/${hostId}/access`);
  for (let tries = 0; ; tries += 1) {
    const r = await fetch(`${node.origin()}${roomPath(first.id)}?limit=1`, { headers: { authorization: `Bearer ${access.ticket}`, ...roomHeaders(first.id) } });
    await r.arrayBuffer();
    if (r.ok) return access.ticket;
    if (tries > 400) throw new Error(`the node refused the seeding owner's ticket with ${r.status}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

progress(`seeding ${SEEDED} messages into #${first.name} and ${PAGE} into #${second.name}`);
let ticket = await freshTicket();
const post = (room, body) => call(node.origin(), ticket, 'POST', roomPath(room), { body }, roomHeaders(room));
for (let i = 0; i < SEEDED; i += 1) await post(first.id, `seeded message ${i + 1}: the quick brown fox jumps over the lazy dog`);
for (let i = 0; i < PAGE; i += 1) await post(second.id, `second room message ${i + 1}`);

// ── the app ─────────────────────────────────────────────────────────────

const home = mkdtempSync(join(tmpdir(), 'trelvo-vurma-room-bench-'));
const app = await AppSession.start({ binary: process.env.TRELVO_BINARY, home, env: { TRELVO_ACCOUNT_ORIGIN: service.origin } });
const results = { open: {}, poll: {}, ratios: {}, load: null };
const until = (script, what, args = [], timeoutMs = 60_000) => app.waitFor(async () => (await app.execute(script, args)) || null, what, timeoutMs);

// Clicks the element the script finds in the page and answers when `done` first holds, timed in
// the page from just before the click to the first frame that shows it.
async function timedClick(find, done, what) {
  await app.execute(
    `window.__roomBench = null;
     const target = (${find})();
     if (!target) throw new Error('nothing to click for ' + arguments[0]);
     const t0 = performance.now();
     target.click();
     (async () => {
       while (performance.now() - t0 < 120000) {
         await new Promise((r) => requestAnimationFrame(r));
         if ((${done})()) { window.__roomBench = { ms: performance.now() - t0 }; return; }
       }
       window.__roomBench = { ms: null };
     })();
     return true;`,
    [what],
  );
  return (await until(`return window.__roomBench`, what, [], 130_000)).ms;
}

const shows = (text) => `() => [...document.querySelectorAll('.vurma-message-body')].some((b) => b.textContent === ${JSON.stringify(text)})`;
const newestFirst = `seeded message ${SEEDED}: the quick brown fox jumps over the lazy dog`;
const newestSecond = `second room message ${PAGE}`;
const roomButton = (name) => `() => [...document.querySelectorAll('.vurma-room')].find((b) => b.querySelector('.vurma-room-name')?.textContent.trim() === ${JSON.stringify(name)})`;
const spaceButton = `() => document.querySelector('.vurma-rail-space[aria-label="Open Bench space"]')`;

try {
  await app.command('POST', '/window/rect', { width: 1440, height: 900 });
  const registered = await app.invoke('auth_register', { username: `bench_${stamp}`, password: 'vurma bench password' });
  if (!registered.ok) throw new Error(`auth_register: ${JSON.stringify(registered.value)}`);
  const joined = await app.invoke('vurma_join_space', { inviteCode: made.inviteCode });
  if (!joined.ok) throw new Error(`vurma_join_space: ${JSON.stringify(joined.value)}`);

  const cold = [];
  const coldRoom = [];
  const warm = [];
  const plain = [];
  const plainWithAccess = [];
  for (let i = 0; i < REPEATS; i += 1) {
    progress(`room opening, round ${i + 1} of ${REPEATS}`);
    await app.execute(`location.reload(); return true;`);
    await until(`return !!document.querySelector('.app-shell')`, 'the signed-in app');
    await until(`document.querySelector('label[for="trelvo-communication-vurma"]')?.click(); return !!document.querySelector('.vurma-rail-space')`, 'the space list');
    // Away from any room this page has opened: the space opened from the list loads its first room cold.
    if (await app.execute(`return (${shows(newestFirst)})() || (${shows(newestSecond)})()`)) {
      await until(`return !!document.querySelector('.vurma-rail-action[aria-label="Join a Space"]')`, 'the join action');
      await app.execute(`document.querySelector('.vurma-rail-action[aria-label="Join a Space"]').click(); return true;`);
      await until(`return ![...document.querySelectorAll('.vurma-message-body')].length`, 'the join form');
    }
    cold.push(await timedClick(spaceButton, shows(newestFirst), 'the first room, cold'));
    // The second room: its route is new, the node's connection is the first room's.
    coldRoom.push(await timedClick(roomButton(second.name), shows(newestSecond), 'the second room, first time'));
    warm.push(await timedClick(roomButton(first.name), shows(newestFirst), 'the first room again, warm'));

    const started = performance.now();
    ticket = await freshTicket();
    const fetchedAt = performance.now();
    const r = await fetch(`${node.origin()}${roomPath(first.id)}?limit=${PAGE}`, { headers: { authorization: `Bearer ${ticket}`, ...roomHeaders(first.id) } });
    const page = await r.json();
    const done = performance.now();
    if (!Array.isArray(page.messages) || page.messages.length !== PAGE) throw new Error(`the plain fetch answered ${r.status}`);
    plain.push(done - fetchedAt);
    plainWithAccess.push(done - started);
  }
  results.open = {
    coldMs: median(cold),
    coldSecondRoomMs: median(coldRoom),
    warmMs: median(warm),
    plainFetchMs: median(plain),
    plainFetchWithAccessMs: median(plainWithAccess),
    rounds: { cold, coldRoom, warm, plain },
  };

  // ── the full window: older pages until 200 are held, then a poll that brings one more ──
  progress('filling the 200-message window');
  await until(`return document.querySelectorAll('.vurma-message').length >= ${PAGE}`, 'the first page');
  for (let held = 0; held < 200; ) {
    held = await app.execute(`const s = document.querySelector('.vurma-chat-scroll'); s.scrollTop = 0; s.dispatchEvent(new Event('scroll')); return document.querySelectorAll('.vurma-message').length;`);
    await new Promise((resolve) => setTimeout(resolve, 300));
    held = await app.execute(`return document.querySelectorAll('.vurma-message').length`);
  }
  // Back at the bottom, so the chat follows the newest message as it would for a reader.
  await app.execute(`const s = document.querySelector('.vurma-chat-scroll'); s.scrollTop = s.scrollHeight; s.dispatchEvent(new Event('scroll')); return true;`);
  // The poll's answer is the moment its fetch resolves; the page's own fetch is watched, not changed.
  await app.execute(
    `if (!window.__roomBenchFetch) {
       const plain = window.fetch.bind(window);
       window.__roomBenchFetch = [];
       window.fetch = async (...args) => {
         const answer = await plain(...args);
         const url = String(args[0]?.url ?? args[0]);
         if (url.includes('/messages?')) window.__roomBenchFetch.push(performance.now());
         return answer;
       };
     }
     return true;`,
  );
  const polls = [];
  for (let i = 0; i < REPEATS; i += 1) {
    progress(`poll at 200 held, ${i + 1} of ${REPEATS}`);
    const text = `polled message ${i + 1}`;
    await post(first.id, text);
    await app.execute(
      `window.__roomBenchPoll = null;
       const text = arguments[0];
       const since = window.__roomBenchFetch.length;
       (async () => {
         const t0 = performance.now();
         while (performance.now() - t0 < 30000) {
           await new Promise((r) => requestAnimationFrame(r));
           if ([...document.querySelectorAll('.vurma-message-body')].some((b) => b.textContent === text)) {
             const answered = window.__roomBenchFetch.slice(since).pop();
             window.__roomBenchPoll = { ms: answered === undefined ? null : performance.now() - answered, held: document.querySelectorAll('.vurma-message').length };
             return;
           }
         }
         window.__roomBenchPoll = { ms: null };
       })();
       return true;`,
      [text],
    );
    polls.push(await until(`return window.__roomBenchPoll`, 'the polled message', [], 40_000));
  }
  const firstRenders = [];
  for (let i = 0; i < REPEATS; i += 1)
    firstRenders.push(
      await app.execute(
        `const log = document.querySelector('.vurma-chat-scroll');
         const markup = log.innerHTML;
         const count = log.querySelectorAll('.vurma-message').length;
         const copy = document.createElement('div');
         copy.className = log.className;
         copy.style.cssText = 'position:fixed;inset:0;overflow:auto;z-index:-1;';
         const t0 = performance.now();
         copy.innerHTML = markup;
         log.parentElement.appendChild(copy);
         void copy.offsetHeight;
         await new Promise((r) => requestAnimationFrame(r));
         const ms = performance.now() - t0;
         copy.remove();
         return { ms, count };`,
      ),
    );
  results.poll = {
    mergeAndRenderMs: median(polls.map((p) => p.ms)),
    held: polls.map((p) => p.held),
    firstRenderMs: median(firstRenders.map((r) => r.ms)),
    firstRenderCount: firstRenders[0]?.count ?? null,
    rounds: { polls: polls.map((p) => p.ms), firstRenders: firstRenders.map((r) => r.ms) },
  };
} finally {
  await app.stop();
  await node.close?.();
  await service.close();
}

results.ratios = {
  coldVsPlainFetch: ratio(results.open.coldMs, results.open.plainFetchMs),
  coldVsPlainFetchWithAccess: ratio(results.open.coldMs, results.open.plainFetchWithAccessMs),
  coldSecondRoomVsPlainFetch: ratio(results.open.coldSecondRoomMs, results.open.plainFetchMs),
  warmVsPlainFetch: ratio(results.open.warmMs, results.open.plainFetchMs),
  pollVsFirstRender: ratio(results.poll.mergeAndRenderMs, results.poll.firstRenderMs),
};
results.load = (await import('node:os')).loadavg().map((l) => +l.toFixed(1));
console.log(JSON.stringify(results, null, 2));
