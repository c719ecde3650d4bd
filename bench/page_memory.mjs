// Where the web process's memory goes through the engine benchmark's long session, looked at from
// inside: the app runs outside WebDriver (which owns the inspector otherwise) and is driven by page
// scripts through the remote inspector, so that at every step the page's JavaScript heap can be
// collected and read (the engine's own memory categories, a heap snapshot counted by class if
// asked) beside its DOM node count and the web process's mappings (/proc/<pid>/smaps) by kind,
// with the ones that grew since the step before. Not part of `make bench`: a tool for finding what
// the long session's resident growth is made of. The app starts without WebDriver, so at its own
// default window size (the benchmark's 1440 × 900).
// Usage: TRELVO_BINARY=… TRELVO_ACCOUNT_SERVICE=… node --experimental-websocket bench/page_memory.mjs
//          [--switches 100] [--opens 20] [--edits 200] [--elements 1000] [--snapshots 0]
//          [--gc 0] (1: a full collection before each resident reading, through the inspector)
//          [--sections pirn,morv,…] (the sections the switches go through in turn)
//          [--every 0] (N: a reading after every N switches as well)
//          --opens 0 --edits 0 leave out the workspace opens after the switches
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startAccountService } from '../services/account/testing/account_service.mjs';
import { machineLoad } from './app_steps.mjs';
import { benchDocument } from './canvas_document.mjs';
import { connectToSignIn, invokeScript, waitPage } from './inspector.mjs';
import { option } from './options.mjs';

const SWITCHES = Number(option('switches', 100));
const OPENS = Number(option('opens', 20));
const EDITS = Number(option('edits', 200));
const ELEMENTS = Number(option('elements', 1000));
// The sections the switches go through in turn, the benchmark's order unless named.
const ORDER = option('sections', 'pirn,morv,vurma,dovn,oxu,femrila,sefa,selto').split(',');
// A heap snapshot left the next workspace open waiting for minutes in this engine: off unless asked.
const SNAPSHOTS = option('snapshots', '0') !== '0';
const GC_FIRST = option('gc', '0') !== '0';
// A reading every so many switches as well, for growth per visit once the first visits are past.
const EVERY = Number(option('every', 0));
const progress = (text) => process.stderr.write(`page memory: ${text}\n`);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ── the web process ─────────────────────────────────────────────────────

function childrenOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

const webProcessOf = (ui) => childrenOf(ui).find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'));

/**
 * The process's mappings with their resident size: start address, size, permissions, a kind
 * (a library, another file, the brk heap, a memfd or shared-memory file, or anonymous) and name.
 */
function mappings(pid) {
  const out = [];
  let current = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ (\d+)\s*(.*)$/.exec(line);
    if (head) {
      const [, from, to, perms, inode, path] = head;
      const kind = !path
        ? 'anonymous'
        : path === '[heap]'
          ? 'brk heap'
          : path.startsWith('[')
            ? path
            : path.startsWith('/memfd:') || path.startsWith('/dev/shm')
              ? 'shared memory'
              : /\.so(\.|$)/.test(path)
                ? 'libraries'
                : inode !== '0'
                  ? 'other files'
                  : path;
      current = { start: from, sizeKb: (parseInt(to, 16) - parseInt(from, 16)) / 1024, perms, kind, name: path || '', rssKb: 0, anonKb: 0 };
      out.push(current);
      continue;
    }
    const field = /^(Rss|Anonymous):\s+(\d+) kB/.exec(line);
    if (field && current) current[field[1] === 'Rss' ? 'rssKb' : 'anonKb'] = Number(field[2]);
  }
  return out;
}

// Anonymous mappings grouped by permissions and by the size of the reservation, which tells the
// engine's regions apart: the JIT's executable pool, the malloc arenas' 64 MB heaps, the large
// reservations of the engine's allocator, small mmaps of a few pages.
function groupOf(m) {
  if (m.kind !== 'anonymous') return m.kind;
  const size = m.sizeKb >= 1024 * 1024 ? '≥1 GB' : m.sizeKb >= 65536 ? '64 MB–1 GB' : m.sizeKb >= 1024 ? '1–64 MB' : '<1 MB';
  return `anonymous ${m.perms} ${size}`;
}

// Each group with its count and resident size; an anonymous group also with the sizes most of
// its mappings have, which tell one allocator's chunks from another's.
function mappingSummary(list) {
  const groups = {};
  for (const m of list) {
    const g = (groups[groupOf(m)] ??= { mappings: 0, rssMb: 0, sizes: new Map() });
    g.mappings += 1;
    g.rssMb += m.rssKb / 1024;
    g.sizes.set(m.sizeKb, (g.sizes.get(m.sizeKb) ?? 0) + 1);
  }
  for (const [name, g] of Object.entries(groups)) {
    g.rssMb = +g.rssMb.toFixed(1);
    const common = [...g.sizes].sort((a, b) => b[1] - a[1]).slice(0, 4);
    if (name.startsWith('anonymous')) g.commonSizes = common.map(([kb, n]) => `${n} × ${kb} KB`).join(', ');
    delete g.sizes;
  }
  return groups;
}

/** The mappings whose resident size changed most between two readings (new ones count from 0). */
function mappingGrowth(before, after, count = 8) {
  const old = new Map(before.map((m) => [m.start, m]));
  return after
    .map((m) => ({ m, grewMb: (m.rssKb - (old.get(m.start)?.rssKb ?? 0)) / 1024 }))
    .filter(({ grewMb }) => Math.abs(grewMb) >= 1)
    .sort((a, b) => b.grewMb - a.grewMb)
    .slice(0, count)
    .map(({ m, grewMb }) => `${grewMb >= 0 ? '+' : ''}${grewMb.toFixed(1)} MB  ${m.start} ${m.perms} ${(m.sizeKb / 1024).toFixed(1)} MB ${m.name || groupOf(m)}${old.has(m.start) ? '' : ' (new)'}`);
}

// ── the page ────────────────────────────────────────────────────────────

/** A heap snapshot counted by class: its total, object count and the largest classes. */
async function heapCounts(page) {
  const { snapshotData } = await page.send('Heap.snapshot');
  const snapshot = JSON.parse(snapshotData);
  // Four fields a node (id, size, class index, flags), seven in a snapshot taken for GC debugging.
  const stride = snapshot.nodes.length % 7 === 0 && snapshot.type === 'GCDebugging' ? 7 : 4;
  const byClass = new Map();
  let total = 0;
  let objects = 0;
  for (let i = 0; i < snapshot.nodes.length; i += stride) {
    const size = snapshot.nodes[i + 1];
    const name = snapshot.nodeClassNames[snapshot.nodes[i + 2]];
    const entry = byClass.get(name) ?? { count: 0, bytes: 0 };
    entry.count += 1;
    entry.bytes += size;
    byClass.set(name, entry);
    total += size;
    objects += 1;
  }
  return { totalMb: +(total / 1048576).toFixed(1), objects, byClass };
}

function classGrowth(before, after, count = 10) {
  if (!before || !after) return [];
  return [...after.byClass]
    .map(([name, { count: n, bytes }]) => {
      const old = before.byClass.get(name) ?? { count: 0, bytes: 0 };
      return { name, count: n - old.count, kb: (bytes - old.bytes) / 1024 };
    })
    .filter((row) => Math.abs(row.kb) >= 16)
    .sort((a, b) => b.kb - a.kb)
    .slice(0, count)
    .map((row) => `${row.kb >= 0 ? '+' : ''}${Math.round(row.kb)} KB (${row.count >= 0 ? '+' : ''}${row.count})  ${row.name}`);
}

const PAGE_COUNTS = `
  const all = document.getElementsByTagName('*').length;
  return {
    elements: all,
    canvasElements: document.querySelectorAll('[data-canvas-element-id]').length,
    images: document.images.length,
    canvases: document.getElementsByTagName('canvas').length,
    styleSheets: document.styleSheets.length,
    animations: document.getAnimations().length,
  };`;

// The section's control in the title bar, clicked in the page.
const CLICK_SECTION = (id) => `
  const id = ${JSON.stringify(id)};
  const radio = document.getElementById('trelvo-section-' + id) ?? document.getElementById('trelvo-communication-' + id);
  const button = [...document.querySelectorAll('.header-action')].find((b) =>
    id === 'femrila' ? b.classList.contains('settings-action') : b.textContent.trim().toLowerCase() === id);
  const target = radio ? document.querySelector('label[for="' + radio.id + '"]') : button;
  if (!target) return false;
  if (!(radio ? radio.checked : button.getAttribute('aria-current') === 'page')) target.click();
  for (let i = 0; i < 2; i += 1) await new Promise((r) => requestAnimationFrame(r));
  return radio ? radio.checked : button.getAttribute('aria-current') === 'page';`;

const OPEN_WORKSPACE = (name) => `
  const row = [...document.querySelectorAll('.file-row')].find((b) => (b.querySelector('.file-row__name')?.textContent.trim() ?? '').replace(/[.]qxw$/, '') === ${JSON.stringify(name)});
  if (!row) throw new Error('no workspace row');
  const t0 = performance.now();
  row.click();
  let last = -1, since = t0, frames = 0;
  while (performance.now() - t0 < 120000) {
    await new Promise((r) => requestAnimationFrame(r));
    const v = document.querySelector('.canvas-viewport');
    const ready = v && !v.classList.contains('canvas-viewport--camera-pending');
    const n = ready ? document.querySelectorAll('.canvas-surface [data-canvas-element-id]').length : -1;
    const now = performance.now();
    if (n !== last) { last = n; since = now; frames = 0; continue; }
    frames += 1;
    if (n > 0 && frames >= 3 && now - since >= 1000) return { ms: Math.round(since - t0), shown: n };
  }
  throw new Error('the workspace did not open');`;

const CLOSE_WORKSPACE = `
  document.querySelector('.editor-header__back').click();
  const t0 = performance.now();
  while (document.querySelector('.canvas-viewport')) {
    if (performance.now() - t0 > 30000) throw new Error('the workspace did not close');
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;`;

// Edits as the benchmark makes them, by key events in the page: a card's resize handle a step
// wider and a step narrower in turn, then every edit undone and redone.
const EDITS_WITH_UNDO = (count) => `
  let card = null;
  for (const e of document.querySelectorAll('.canvas-surface button.global-rectangle')) {
    const r = e.getBoundingClientRect();
    if (document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === e) { card = e; break; }
  }
  if (!card) throw new Error('no uncovered card');
  const r = card.getBoundingClientRect();
  const at = { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, pointerId: 1, button: 0, isPrimary: true };
  card.dispatchEvent(new PointerEvent('pointerdown', { ...at, buttons: 1 }));
  card.dispatchEvent(new PointerEvent('pointerup', at));
  card.dispatchEvent(new MouseEvent('click', at));
  let handle = null;
  for (let i = 0; i < 60 && !handle; i += 1) { await new Promise((r) => requestAnimationFrame(r)); handle = document.querySelector('.canvas-card-element-resize'); }
  if (!handle) throw new Error('no resize handle');
  handle.focus();
  const key = (target, init) => {
    target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
    target.dispatchEvent(new KeyboardEvent('keyup', { bubbles: true, cancelable: true, ...init }));
  };
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  for (let i = 0; i < ${count}; i += 1) { key(document.activeElement ?? document.body, { key: i % 2 ? 'ArrowLeft' : 'ArrowRight', code: i % 2 ? 'ArrowLeft' : 'ArrowRight' }); if (i % 10 === 9) await frame(); }
  for (let i = 0; i < ${count}; i += 1) { key(document.activeElement ?? document.body, { key: 'z', code: 'KeyZ', ctrlKey: true }); if (i % 10 === 9) await frame(); }
  for (let i = 0; i < ${count}; i += 1) { key(document.activeElement ?? document.body, { key: 'Z', code: 'KeyZ', ctrlKey: true, shiftKey: true }); if (i % 10 === 9) await frame(); }
  return true;`;

async function makeWorkspace(page, name, count) {
  const invoke = async (command, args) => {
    const answer = await page.run(invokeScript(command, args));
    if (!answer?.ok) throw new Error(`${command}: ${JSON.stringify(answer?.value)}`);
    return answer.value;
  };
  const created = await invoke('create_workspace', { name });
  const document = benchDocument(count);
  const ids = new Map();
  for (const [i, placement] of document.placements.entries()) ids.set(placement.objectId, (await invoke('create_object', { workspaceId: created.id, title: `Panel ${i + 1}` })).id);
  for (const placement of document.placements) placement.objectId = ids.get(placement.objectId);
  for (const element of document.elements) if (element.parentObjectId) element.parentObjectId = ids.get(element.parentObjectId);
  // The inspector's server drops a message much over 64 KB: the document goes over in pieces.
  const text = JSON.stringify(document);
  await page.run(`window.__memoryDocument = ''; return true;`);
  for (let at = 0; at < text.length; at += 30_000) await page.run(`window.__memoryDocument += ${JSON.stringify(text.slice(at, at + 30_000))}; return true;`);
  const saved = await page.run(`
    const r = await fetch('ipc://localhost/save_canvas_document', { method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ workspaceId: ${JSON.stringify(created.id)}, documentJson: window.__memoryDocument }) });
    delete window.__memoryDocument;
    return r.ok;`);
  if (!saved) throw new Error('save_canvas_document failed');
}

// ── run ─────────────────────────────────────────────────────────────────

const service = await startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE });
const home = mkdtempSync(join(tmpdir(), 'trelvo-page-memory-'));
const port = 20000 + (process.pid % 20000);
const address = `127.0.0.1:${port}`;
const app = spawn(process.env.TRELVO_BINARY, [], {
  env: { ...process.env, HOME: home, TRELVO_ACCOUNT_ORIGIN: service.origin, WEBKIT_INSPECTOR_HTTP_SERVER: address },
  stdio: ['ignore', 'ignore', 'inherit'],
});
app.on('exit', (code, signal) => progress(`the app exited (${signal ?? code})`));
const rows = [];
let page = null;
try {
  page = await connectToSignIn(address);
  const web = () => webProcessOf(app.pid);
  let categories = null;
  page.on('Memory.trackingUpdate', ({ event }) => (categories = event));
  await page.send('Memory.enable').catch(() => {});
  await page.send('Memory.startTracking').catch((error) => progress(`no engine memory categories: ${error.message}`));

  let lastMaps = null;
  let lastHeap = null;
  const checkpoint = async (name) => {
    await pause(3000);
    if (GC_FIRST) await page.send('Heap.gc').catch(() => {});
    const pid = web();
    const maps = mappings(pid);
    const heap = SNAPSHOTS ? await heapCounts(page) : null;
    const row = {
      step: name,
      load: machineLoad()[0],
      webMb: +(Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024).toFixed(1),
      heapMb: heap?.totalMb ?? null,
      heapObjects: heap?.objects ?? null,
      page: await page.run(PAGE_COUNTS),
      engine: categories ? Object.fromEntries(categories.categories.map((c) => [c.type, +(c.size / 1048576).toFixed(1)])) : null,
      mappings: mappingSummary(maps),
      grownMappings: lastMaps ? mappingGrowth(lastMaps, maps) : [],
      grownClasses: classGrowth(lastHeap, heap),
    };
    lastMaps = maps;
    lastHeap = heap;
    rows.push(row);
    progress(`${name}: web ${row.webMb} MB, JavaScript ${row.engine?.javascript ?? '?'} MB${heap ? ` (snapshot ${heap.totalMb} MB)` : ''}, ${row.page.elements} elements`);
  };

  await checkpoint('sign-in screen');
  const registered = await page.run(invokeScript('auth_register', { username: `memory_${process.pid}`, password: 'page memory password' }));
  if (!registered?.ok) throw new Error(`auth_register: ${JSON.stringify(registered?.value)}`);
  progress('writing the workspace');
  await makeWorkspace(page, 'Memory', ELEMENTS);
  await page.run(`location.reload(); return true;`).catch(() => {});
  await pause(1000);
  await waitPage(page, `return !!document.getElementById('trelvo-section-selto')`, 'the signed-in app');
  await waitPage(page, CLICK_SECTION('selto'), 'Selto');
  await waitPage(page, `return document.querySelectorAll('.file-row').length >= 1`, 'the Library');
  await checkpoint('signed in, Library');

  await page.run(OPEN_WORKSPACE('Memory'));
  await checkpoint('first open');
  await page.run(CLOSE_WORKSPACE);
  await checkpoint('first close');

  for (let i = 0; i < SWITCHES; i += 1) {
    await waitPage(page, CLICK_SECTION(ORDER[i % ORDER.length]), ORDER[i % ORDER.length], 20_000);
    if (EVERY > 0 && (i + 1) % EVERY === 0 && i + 1 < SWITCHES) await checkpoint(`${i + 1} section switches`);
  }
  await waitPage(page, CLICK_SECTION('selto'), 'Selto');
  await checkpoint(`${SWITCHES} section switches`);

  for (let i = 0; i < OPENS; i += 1) {
    await page.run(OPEN_WORKSPACE('Memory'));
    await page.run(CLOSE_WORKSPACE);
    if (i === 4 || i === 9) await checkpoint(`${i + 1} opens and closes`);
  }
  if (OPENS > 0) await checkpoint(`${OPENS} opens and closes`);

  if (EDITS > 0) {
    await page.run(OPEN_WORKSPACE('Memory'));
    await page.run(EDITS_WITH_UNDO(EDITS));
    await pause(1500);
    await page.run(CLOSE_WORKSPACE);
    await checkpoint(`${EDITS} edits with undo and redo, closed`);
  }

  await page.send('Heap.gc').catch(() => {});
  await checkpoint('after a full collection');
} finally {
  page?.close();
  app.kill('SIGTERM');
  await pause(500);
  try {
    process.kill(app.pid, 'SIGKILL');
  } catch {
    // gone already
  }
  await service.close();
}
console.log(JSON.stringify(rows, null, 1));
