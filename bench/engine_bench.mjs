// The desktop app in its real engine (WebKitGTK under the test display, driven by WebKitWebDriver)
// beside a bare WebKitGTK window of the same size showing a plain page, in one run: idle frame
// rate on every built screen, wheel zoom and pointer pan on 1,000- and 5,000-element canvases
// beside the bare window zooming and panning one layer of the viewport's size, workspace open
// time, start-up to first content and to a usable sign-in screen, and the resident memory of the
// web process at each step and after a scripted long session. Every figure is printed with its
// ratio to the bare program. Idle, gestures and opens also give the CPU time the web process spent
// on them, which a busy machine bends less than frame rates. A benchmark: nothing fails on timing.
// Usage: TRELVO_BINARY=… TRELVO_BARE_VIEW=… TRELVO_ACCOUNT_SERVICE=… node bench/engine_bench.mjs
//          [--starts 3] [--idle-ms 3000] [--long 1] [--chromium canvas-bench.json] [--shots dir]
//          [--start-only 1]: the start-up figures alone
//          [--canvas-only 1]: the bare window's idle rate and gestures and the canvas rows alone
//          [--before path]: with --canvas-only or --start-only, the canvas or start-up rows of that
//          binary as well, in the same run and beside the same bare window (an older build, to
//          compare with; its starts alternate with the app's)
//          [--zoom-styles styles.json]: with --canvas-only, instead of the gestures, the page's and
//          the driver's zoom three times under each style sheet of the file ({ "name": "css", … };
//          "" is the page as built), in turn in the same session, with the web process's CPU a
//          frame by thread
//          [--after-rest 1]: with --canvas-only, the web process's CPU each 0.5 s for 8 s with nothing
//          done, then after the page's zoom has come to rest (with --rest-action scroll, after a 40 px
//          scroll of the viewport as well; with --rest-action contents, after a 40 px scroll of the
//          Contents list instead), with what the page did meanwhile; then the same for the
//          bare window's scroller after such a scroll; [--rest-style css]: a style sheet added first
//          [--only settings,long]: the bare window, the start-up and only the stages named (sign-in,
//          settings, selto-empty, selto-1000, selto-5000, long)
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startAccountService } from '../services/account/testing/account_service.mjs';
import { AppSession } from '../tests/desktop/webdriver.mjs';
import { benchDocument } from './canvas_document.mjs';
import { ratio } from './list_figures.mjs';
import { option } from './options.mjs';

const STARTS = Number(option('starts', 3));
const START_ONLY = option('start-only', '0') !== '0';
const CANVAS_ONLY = option('canvas-only', '0') !== '0';
const BEFORE = option('before', '');
const IDLE_MS = Number(option('idle-ms', 3000));
const LONG = option('long', '1') !== '0';
const CHROMIUM = option('chromium', '');
const SHOTS = option('shots', '');
const ZOOM_STYLES = option('zoom-styles', '');
const ONLY = option('only', '').split(',').filter(Boolean);
const AFTER_REST = option('after-rest', '0') !== '0';
const REST_STYLE = option('rest-style', '');
const REST_ACTION = option('rest-action', '');
// The 40 px scroll after which the web process's CPU is followed: of the canvas viewport along both
// axes, or of the Contents list down.
const REST_SCROLL =
  REST_ACTION === 'contents'
    ? `const v = document.querySelector('.contents-tree'); v.scrollTop += 40; return true;`
    : `const v = document.querySelector('.canvas-viewport'); v.scrollLeft += 40; v.scrollTop += 40; return true;`;
const wanted = (key) => ONLY.length === 0 || ONLY.includes(key);
const WIDTH = 1440;
const HEIGHT = 900;

const progress = (text) => process.stderr.write(`engine bench: ${text}\n`);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ── processes ───────────────────────────────────────────────────────────

const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
// The boot's epoch time from the uptime (10 ms steps); /proc/stat's btime is cut to the whole second,
// which put up to a second into every start-up figure, the bare program's too, and drew their ratio
// towards 1.
const BOOT_MS = Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;

/** When the process started, in epoch milliseconds (to the clock tick). */
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return BOOT_MS + (Number(fields[19]) * 1000) / TICKS;
}

function children(pid) {
  try {
    return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

const nameOf = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();

function residentMb(pid) {
  const kb = Number(/^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  return +(kb / 1024).toFixed(1);
}

/** The program's own process and its web process (WebKitWebProcess is cut to 15 characters). */
function processesOf(session) {
  const ui = session.appPids[0];
  const web = children(ui).find((pid) => nameOf(pid).startsWith('WebKitWebProces'));
  return { ui, web };
}

/** CPU time the web process has used so far, in milliseconds: a figure the machine's load bends less than frame rates. */
function webCpuMs(session) {
  const { web } = processesOf(session);
  if (!web) return null;
  const stat = readFileSync(`/proc/${web}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Math.round(((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS);
}

const cpuSince = (session, from) => {
  const now = webCpuMs(session);
  return now === null || from === null ? null : now - from;
};

function memory(session) {
  const { ui, web } = processesOf(session);
  return { webMb: web ? residentMb(web) : null, uiMb: residentMb(ui) };
}

// ── in the page ─────────────────────────────────────────────────────────

/** CPU time of each of the web process's threads so far, in milliseconds, summed by thread name. */
function webThreadCpuMs(session) {
  const { web } = processesOf(session);
  const out = {};
  if (!web) return out;
  for (const task of readdirSync(`/proc/${web}/task`)) {
    try {
      const stat = readFileSync(`/proc/${web}/task/${task}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).replace(/\d+$/, '#');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out[name] = (out[name] ?? 0) + Math.round(((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS);
    } catch {
      // The thread ended between the listing and the read.
    }
  }
  return out;
}

/** CPU time of the web process's main thread (the page's scripts, style, layout and paint recording) so far. */
function webMainThreadCpuMs(session) {
  const { web } = processesOf(session);
  if (!web) return null;
  try {
    const stat = readFileSync(`/proc/${web}/task/${web}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Math.round(((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS);
  } catch {
    return null;
  }
}

// Waits until the web process has gone quiet (under QUIET_CPU_MS of CPU in a QUIET_WINDOW_MS
// window) so that work still running after a screen counts as shown is not measured as its idle
// cost. Answers how long that took and which threads spent the CPU meanwhile.
const QUIET_WINDOW_MS = 500;
const QUIET_CPU_MS = 40;
async function quiet(session, limitMs = 10_000) {
  const t0 = Date.now();
  const threads0 = webThreadCpuMs(session);
  let last = webCpuMs(session);
  let still = false;
  while (!still && Date.now() - t0 < limitMs) {
    await pause(QUIET_WINDOW_MS);
    const now = webCpuMs(session);
    still = now === null || last === null || now - last < QUIET_CPU_MS;
    last = now;
  }
  // A screen that never goes quiet (an animation that runs on) is measured after the limit.
  return { quietAfterMs: still ? Date.now() - t0 : null, tailThreadsCpuMs: busiestSince(session, threads0) };
}

/** The web process's threads that spent 20 ms or more since an earlier reading, busiest first. */
function busiestSince(session, before) {
  const busiest = Object.entries(webThreadCpuMs(session))
    .map(([name, ms]) => [name, ms - (before[name] ?? 0)])
    .filter(([, ms]) => ms >= 20)
    .sort((a, b) => b[1] - a[1])
    .slice(0, 6);
  return Object.fromEntries(busiest);
}

// Frame intervals over a while with nothing done, once the web process is quiet: the idle frame rate.
async function idleFrames(session, ms = IDLE_MS) {
  await pause(300);
  // What still moves when the screen counts as shown: CSS animations and transitions by name and element.
  const running = await session.execute(
    `return document.getAnimations().filter((a) => a.playState === 'running').slice(0, 8).map((a) =>
       (a.animationName ?? a.transitionProperty ?? 'script') + ' on ' + (a.effect?.target?.className?.baseVal ?? a.effect?.target?.className ?? '?'));`,
  );
  const settled = await quiet(session);
  const cpu = webCpuMs(session);
  const threads = webThreadCpuMs(session);
  const frames = await session.execute(
    `const times = [];
     const end = performance.now() + arguments[0];
     await new Promise((resolve) => {
       const frame = (now) => { times.push(now); if (now < end) requestAnimationFrame(frame); else resolve(); };
       requestAnimationFrame(frame);
     });
     return times.slice(1).map((t, i) => t - times[i]);`,
    [ms],
  );
  return { ...summary(frames), webCpuMs: cpuSince(session, cpu), threadsCpuMs: busiestSince(session, threads), ...settled, running };
}

function summary(frames) {
  const sorted = [...frames].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  const total = frames.reduce((a, b) => a + b, 0);
  return {
    fps: +(total > 0 ? (frames.length * 1000) / total : 0).toFixed(1),
    p95Ms: +at(0.95).toFixed(1),
    maxMs: +(sorted[sorted.length - 1] ?? 0).toFixed(1),
    frames: frames.length,
  };
}

// A recorder of every animation frame, read out for a window of time afterwards.
const RECORDER = `if (!window.__engineFrames) {
  window.__engineFrames = [];
  const frame = (now) => { if (!window.__engineFrames) return; window.__engineFrames.push(now); requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
}`;

// What the page changes while a gesture runs: nodes added and removed under the viewport (and the
// canvas elements among them), style attributes written, and each end of a zoom's transform (the
// canvas laid out again at its new zoom) as the viewport's zooming class leaves it. Each change is
// stamped, as is the last input event the page received, so that what came during the gesture is
// told from what its end (the commit 160 ms after the last frame) brought.
const WATCHER = `window.__engineChanges = { added: 0, removed: 0, elementsMounted: 0, elementsRemoved: 0, styles: 0, classes: 0, zoomCommits: 0 };
window.__engineMarks = [];
window.__engineLastInput = null;
window.__engineWheels = [];
if (!window.__engineInputWatch) {
  window.__engineInputWatch = true;
  for (const type of ['wheel', 'pointerdown', 'pointermove', 'pointerup'])
    window.addEventListener(type, () => {
      window.__engineLastInput = performance.now();
      if (type === 'wheel') window.__engineWheels?.push(window.__engineLastInput);
    }, { capture: true, passive: true });
}
const viewport = document.querySelector('.canvas-viewport');
// Canvas elements (those that carry their id) among the nodes, counted with what they hold.
const elementsIn = (nodes) => {
  let n = 0;
  for (const node of nodes) {
    if (node.nodeType !== 1) continue;
    if (node.hasAttribute('data-canvas-element-id')) n += 1;
    n += node.querySelectorAll('[data-canvas-element-id]').length;
  }
  return n;
};
if (viewport) {
  window.__engineWatch?.disconnect();
  window.__engineWatch = new MutationObserver((records) => {
    const c = window.__engineChanges;
    const mark = { t: performance.now(), added: 0, mounted: 0, removed: 0, commits: 0 };
    for (const r of records) {
      if (r.type === 'childList') {
        const mounted = elementsIn(r.addedNodes);
        const removed = elementsIn(r.removedNodes);
        c.added += r.addedNodes.length;
        c.removed += r.removedNodes.length;
        c.elementsMounted += mounted;
        c.elementsRemoved += removed;
        mark.added += r.addedNodes.length;
        mark.mounted += mounted;
        mark.removed += removed;
      }
      else if (r.attributeName === 'style') c.styles += 1;
      else if (r.attributeName === 'class') {
        c.classes += 1;
        if (r.target === viewport && (r.oldValue ?? '').includes('canvas-viewport--zooming') && !viewport.classList.contains('canvas-viewport--zooming')) {
          c.zoomCommits += 1;
          mark.commits += 1;
        }
      }
    }
    if (mark.added || mark.removed || mark.commits) window.__engineMarks.push(mark);
  });
  window.__engineWatch.observe(viewport, { subtree: true, childList: true, attributes: true, attributeFilter: ['style', 'class'], attributeOldValue: true });
}
return true;`;

// The changes up to the last input event (during the gesture) and after it (its end), read out.
const READ_CHANGES = `window.__engineWatch?.disconnect();
const last = window.__engineLastInput ?? Infinity;
const sum = (marks) => marks.reduce((a, m) => ({ nodesAdded: a.nodesAdded + m.added, elementsMounted: a.elementsMounted + m.mounted, elementsRemoved: a.elementsRemoved + m.removed, zoomCommits: a.zoomCommits + m.commits }),
  { nodesAdded: 0, elementsMounted: 0, elementsRemoved: 0, zoomCommits: 0 });
const marks = window.__engineMarks ?? [];
// The pauses between wheel events as the page got them: one longer than the commit's 160 ms ends
// the zoom there by the product's own rule, so the count says how often the driver did that.
const wheels = window.__engineWheels ?? [];
const gaps = wheels.slice(1).map((t, i) => t - wheels[i]).sort((a, b) => a - b);
const wheelGaps = gaps.length ? { events: wheels.length, medianMs: Math.round(gaps[Math.floor(gaps.length / 2)]), longestMs: Math.round(gaps[gaps.length - 1]), over160Ms: gaps.filter((g) => g > 160).length } : null;
return { ...window.__engineChanges, wheelGaps, duringGesture: sum(marks.filter((m) => m.t <= last)), atItsEnd: sum(marks.filter((m) => m.t > last)) };`;

// Frame intervals during the action, with the web process's CPU time over it in all, on its main
// thread and by thread name (the software GL threads, the compositor, the painting workers), per
// frame, and what the page changed meanwhile.
async function framesDuring(session, action) {
  await session.execute(RECORDER);
  await pause(200);
  await session.execute(WATCHER);
  const from = await session.execute('return performance.now()');
  const cpu = webCpuMs(session);
  const main = webMainThreadCpuMs(session);
  const threads0 = webThreadCpuMs(session);
  await action();
  const to = await session.execute('return performance.now()');
  const webCpu = cpuSince(session, cpu);
  const mainCpu = main === null ? null : webMainThreadCpuMs(session) - main;
  const threads1 = webThreadCpuMs(session);
  const frames = await session.execute(
    `const times = window.__engineFrames.filter((t) => t >= arguments[0] && t < arguments[1]);
     window.__engineFrames = window.__engineFrames.slice(-1);
     return times.slice(1).map((t, i) => t - times[i]);`,
    [from, to],
  );
  // The end of a zoom (its commit and what the window adds after it) is in the changes read out.
  await pause(1000);
  const changes = await session.execute(READ_CHANGES);
  const figures = summary(frames);
  const perFrame = (ms) => (ms === null || !figures.frames ? null : +(ms / figures.frames).toFixed(1));
  const threads = Object.fromEntries(
    Object.entries(threads1)
      .map(([name, ms]) => [name, ms - (threads0[name] ?? 0)])
      .filter(([, ms]) => ms >= 20)
      .sort((a, b) => b[1] - a[1]),
  );
  return {
    ...figures,
    load: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '),
    ms: Math.round(to - from),
    webCpuMs: webCpu,
    webCpuPerFrameMs: perFrame(webCpu),
    mainThreadCpuMs: mainCpu,
    mainThreadPerFrameMs: perFrame(mainCpu),
    threadsCpuMs: threads,
    changes,
  };
}

/** Process start to the page's first contentful paint, and to a named mark of the page. */
async function startup(session, mark) {
  const started = startedAt(session.appPids[0]);
  const page = await session.execute(
    `const paint = performance.getEntriesByName('first-contentful-paint')[0] ?? performance.getEntriesByType('paint')[0];
     const mark = arguments[0] ? performance.getEntriesByName(arguments[0])[0] : null;
     return { origin: performance.timeOrigin, paint: paint ? paint.startTime : null, mark: mark ? mark.startTime : null };`,
    [mark ?? null],
  );
  const at = (t) => (t === null ? null : Math.round(page.origin + t - started));
  return { firstContentMs: at(page.paint), markMs: at(page.mark), pageOriginMs: at(0) };
}

async function openSession(binary, home, env = {}) {
  const session = await AppSession.start({ binary, home, env });
  await session.command('POST', '/window/rect', { width: WIDTH, height: HEIGHT });
  await session.waitFor(async () => session.execute(`return document.readyState === 'complete'`), 'the page');
  return session;
}

// The shell's start-up marks: "<ms since process start> <name>" a line.
function readTrace(path) {
  try {
    return Object.fromEntries(
      readFileSync(path, 'utf8').split('\n').filter(Boolean).map((line) => {
        const at = line.indexOf(' ');
        return [line.slice(at + 1), Number(line.slice(0, at))];
      }),
    );
  } catch {
    return {};
  }
}

async function shot(session, name) {
  if (!SHOTS) return;
  await pause(600);
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `engine-${name}.png`), await session.screenshot());
}

// ── the app's screens ───────────────────────────────────────────────────

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The section's control in the title bar: a tab (radio and label), an account button, or the
// settings button. Clicked through WebDriver until the section is the shown one.
async function clickSection(app, id) {
  await app.waitFor(async () => {
    const control = await app.execute(
      `const id = arguments[0];
       const radio = document.getElementById('trelvo-section-' + id) ?? document.getElementById('trelvo-communication-' + id);
       if (radio) return { active: radio.checked, target: document.querySelector('label[for="' + radio.id + '"]') };
       const button = [...document.querySelectorAll('.header-action')].find((b) =>
         id === 'femrila' ? b.classList.contains('settings-action') : b.textContent.trim().toLowerCase() === id);
       return button ? { active: button.getAttribute('aria-current') === 'page', target: button } : null;`,
      [id],
    );
    if (!control) return false;
    if (control.active) return true;
    await app.command('POST', `/element/${control.target[ELEMENT]}/click`, {}).catch(() => {});
    return false;
  }, `the ${id} section`);
}

/** Writes a workspace of `count` canvas elements through the bridge; answers its name. */
async function makeWorkspace(app, name, count) {
  const created = await app.invoke('create_workspace', { name });
  if (!created.ok) throw new Error(`create_workspace: ${JSON.stringify(created.value)}`);
  const document = benchDocument(count);
  const ids = new Map();
  for (const [i, placement] of document.placements.entries()) {
    const panel = await app.invoke('create_object', { workspaceId: created.value.id, title: `Panel ${i + 1}` });
    if (!panel.ok) throw new Error(`create_object: ${JSON.stringify(panel.value)}`);
    ids.set(placement.objectId, panel.value.id);
  }
  for (const placement of document.placements) placement.objectId = ids.get(placement.objectId);
  for (const element of document.elements) if (element.parentObjectId) element.parentObjectId = ids.get(element.parentObjectId);
  const saved = await app.invoke('save_canvas_document', { workspaceId: created.value.id, documentJson: JSON.stringify(document) });
  if (!saved.ok) throw new Error(`save_canvas_document: ${JSON.stringify(saved.value)}`);
  return name;
}

// Clicks the workspace in the Library; the page then watches until the camera is placed and the
// canvas has shown the same elements for a second and three frames. The open time is the moment
// that element count was first reached. Polled from here, so no single script call runs long.
async function openWorkspace(app, name) {
  await app.execute(
    `const row = [...document.querySelectorAll('.file-row')].find((b) => (b.querySelector('.file-row__name')?.textContent.trim() ?? '').replace(/[.]qxw$/, '') === arguments[0]);
     if (!row) throw new Error('no workspace row ' + arguments[0]);
     window.__engineOpen = null;
     const t0 = performance.now();
     row.click();
     (async () => {
       let last = -1, since = t0, frames = 0;
       while (performance.now() - t0 < 600000) {
         await new Promise((r) => requestAnimationFrame(r));
         const v = document.querySelector('.canvas-viewport');
         const ready = v && !v.classList.contains('canvas-viewport--camera-pending');
         const n = ready ? document.querySelectorAll('.canvas-surface [data-canvas-element-id]').length : -1;
         const now = performance.now();
         if (n !== last) { last = n; since = now; frames = 0; continue; }
         frames += 1;
         if (n > 0 && frames >= 3 && now - since >= 1000) { window.__engineOpen = { ms: Math.round(since - t0), shown: n }; return; }
       }
       window.__engineOpen = { ms: null, shown: last };
     })();
     return true;`,
    [name],
  );
  return app.waitFor(async () => app.execute(`return window.__engineOpen`), `the workspace ${name} to open`, 600_000);
}

async function closeWorkspace(app) {
  await app.execute(`document.querySelector('.editor-header__back').click(); return true;`);
  await app.waitFor(async () => app.execute(`return !document.querySelector('.canvas-viewport')`), 'the workspace to close');
}

// Empty main-surface point near the viewport centre to start a pan from.
async function emptyPoint(app) {
  return app.execute(`
    const v = document.querySelector('.canvas-viewport').getBoundingClientRect();
    const cx = v.left + v.width / 2, cy = v.top + v.height / 2;
    for (let r = 0; r < Math.max(v.width, v.height) / 2; r += 6)
      for (let a = 0; a < 24; a += 1) {
        const x = Math.round(cx + r * Math.cos(a * Math.PI / 12)), y = Math.round(cy + r * Math.sin(a * Math.PI / 12));
        const hit = document.elementFromPoint(x, y);
        if (hit && (hit.classList.contains('canvas-viewport') || hit.classList.contains('canvas-surface') || hit.classList.contains('canvas-zoom-space'))) return { x, y };
      }
    return null;`);
}

async function centreOf(app, selector) {
  return app.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, [selector]);
}

async function perform(app, actions) {
  try {
    await app.command('POST', '/actions', { actions });
  } finally {
    await app.command('DELETE', '/actions').catch(() => {});
  }
}

// Mouse-wheel notches at the centre, one after another as fast as the driver takes them (about
// every 20 to 100 ms): out to about a quarter and back in, twice. Each notch is an action list of
// its own: WebKitWebDriver turned 72 notches sent in one list into 4 wheel events, a zoom of a few
// steps between 0.93 and 1.15 in place of the gesture.
async function wheelZoom(app, selector = '.canvas-viewport') {
  const area = await app.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, [selector]);
  for (let i = 0; i < 72; i += 1)
    await perform(app, [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x: area.x, y: area.y, deltaX: 0, deltaY: Math.floor(i / 18) % 2 ? -60 : 60, duration: 16 }] }]);
}

// The same 72 notches dispatched by the page itself, one every 25 ms of its own clock, as a hand
// spinning the wheel sends them: under load the driver's notches come hundreds of milliseconds
// apart, each pause long enough to end the gesture by the product's own rule (a commit 160 ms after
// the last frame), so that what it measures is a string of short zooms. The page's notches are
// late only when its own thread is busy, as a real wheel's events would wait behind a long frame.
async function pageWheelZoom(app, selector = '.canvas-viewport') {
  await app.execute(
    `const target = document.querySelector(arguments[0]);
     const r = target.getBoundingClientRect();
     const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
     window.__pageZoomDone = false;
     (async () => {
       for (let i = 0; i < 72; i += 1) {
         target.dispatchEvent(new WheelEvent('wheel', { deltaY: Math.floor(i / 18) % 2 ? -60 : 60, deltaMode: 0, clientX: x, clientY: y, bubbles: true, cancelable: true }));
         await new Promise((resolve) => setTimeout(resolve, 25));
       }
       window.__pageZoomDone = true;
     })();
     return true;`,
    [selector],
  );
  for (const until = Date.now() + 300_000; Date.now() < until; ) {
    await pause(500);
    if (await app.execute('return window.__pageZoomDone')) return;
  }
  throw new Error('the page-driven zoom did not end in 5 minutes');
}

// A press on empty surface, 80 moves of 16 ms out and back, a release: the pan gesture.
async function pointerPan(app, selector = null) {
  const from = selector ? await centreOf(app, selector) : await emptyPoint(app);
  if (!from) throw new Error('no empty spot to pan from');
  const moves = [];
  for (let i = 0; i < 80; i += 1) {
    const t = i < 40 ? i + 1 : 80 - i - 1;
    moves.push({ type: 'pointerMove', x: from.x - t * 9, y: from.y - t * 5, duration: 16 });
  }
  await perform(app, [
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', x: from.x, y: from.y, duration: 0 }, { type: 'pointerDown', button: 0 }, ...moves, { type: 'pointerUp', button: 0 }],
    },
  ]);
}

// ── the bare page's gestures ─────────────────────────────────────────────

// The baseline of the gestures, in the bare window: a scroller of the canvas viewport's size and
// place over content of the canvas's size with the same grid, and in it one layer of the
// viewport's size holding plain cards. A wheel notch scales that layer about the pointer in the
// next frame, as the app shows a zoom gesture by the surface's transform alone; a drag scrolls the
// scroller in the next frame, as the app's pan does. What it costs is the engine's own limit for
// each gesture at that size, whatever the app draws.
const BARE_GESTURE_PAGE = `const [left, top, width, height] = arguments;
document.body.innerHTML = '';
document.body.style.cssText = 'margin: 0; overflow: hidden; background: #edf1f7; font: 14px sans-serif;';
const scroller = document.createElement('div');
scroller.className = 'bare-scroller';
scroller.style.cssText = 'position: fixed; left: ' + left + 'px; top: ' + top + 'px; width: ' + width + 'px; height: ' + height + 'px; overflow: auto; touch-action: none;';
const space = document.createElement('div');
space.style.cssText = 'position: relative; width: 48000px; height: 32000px; overflow: hidden; ' +
  'background-image: linear-gradient(to right, rgb(90 106 126 / 0.09) 1px, transparent 1px), linear-gradient(to bottom, rgb(90 106 126 / 0.09) 1px, transparent 1px); background-size: 24px 24px;';
const x0 = 23500, y0 = 15600;
const layer = document.createElement('div');
layer.style.cssText = 'position: absolute; left: ' + x0 + 'px; top: ' + y0 + 'px; width: ' + width + 'px; height: ' + height + 'px; transform-origin: 0 0;';
for (let i = 0; i < 48; i += 1) {
  const card = document.createElement('div');
  card.style.cssText = 'position: absolute; box-sizing: border-box; left: ' + ((i % 8) * width / 8 + 8) + 'px; top: ' + (Math.floor(i / 8) * height / 6 + 8) + 'px; ' +
    'width: ' + (width / 8 - 16) + 'px; height: ' + (height / 6 - 16) + 'px; padding: 8px; border: 2px solid #397565; border-radius: 10px; background: #dcece5; overflow: hidden;';
  card.textContent = 'Card ' + (i + 1) + ': the quick brown fox jumps over a lazy dog';
  layer.appendChild(card);
}
space.appendChild(layer);
scroller.appendChild(space);
document.body.appendChild(scroller);
scroller.scrollLeft = x0;
scroller.scrollTop = y0;
let zoom = 1, ox = 0, oy = 0, zoomFrame = 0, wheelAt = null;
const apply = () => {
  zoomFrame = 0;
  layer.style.transform = 'translate3d(' + ox + 'px, ' + oy + 'px, 0) scale(' + zoom + ')';
};
// The same step per notch as the app's mouse wheel, about the pointer; the layer goes back to no
// transform 160 ms after the last frame, as the app's zoom is committed.
let rest = 0;
scroller.addEventListener('wheel', (event) => {
  event.preventDefault();
  const r = scroller.getBoundingClientRect();
  const ax = event.clientX - r.left, ay = event.clientY - r.top;
  const z = Math.min(3, Math.max(0.25, zoom * Math.exp(-event.deltaY * 0.0012)));
  ox = ax - ((ax - ox) / zoom) * z;
  oy = ay - ((ay - oy) / zoom) * z;
  zoom = z;
  if (!zoomFrame) zoomFrame = requestAnimationFrame(apply);
  clearTimeout(rest);
  rest = setTimeout(() => { layer.style.transform = 'scale(' + zoom + ')'; }, 160);
}, { passive: false });
let pan = null, pending = null, panFrame = 0;
const write = () => {
  panFrame = 0;
  if (!pending) return;
  scroller.scrollLeft = pending.left;
  scroller.scrollTop = pending.top;
  pending = null;
};
scroller.addEventListener('pointerdown', (event) => {
  pan = { x: event.clientX, y: event.clientY, left: scroller.scrollLeft, top: scroller.scrollTop };
  scroller.setPointerCapture(event.pointerId);
  event.preventDefault();
});
scroller.addEventListener('pointermove', (event) => {
  if (!pan) return;
  pending = { left: pan.left - (event.clientX - pan.x), top: pan.top - (event.clientY - pan.y) };
  if (!panFrame) panFrame = requestAnimationFrame(write);
});
scroller.addEventListener('pointerup', () => { write(); pan = null; });
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return true;`;

/** The viewport's place and size on the page, for the bare page's gestures. */
async function viewportRect(app) {
  return app.execute(`const r = document.querySelector('.canvas-viewport').getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];`);
}

/** The bare window's zoom and pan over a layer of the viewport's size, driven as the app's are. */
async function bareGesturesOnce(rect, env) {
  const bare = await openSession(process.env.TRELVO_BARE_VIEW, mkdtempSync(join(tmpdir(), 'trelvo-bare-')), env);
  try {
    await bare.execute(BARE_GESTURE_PAGE, rect);
    await quiet(bare);
    const zoom = await framesDuring(bare, () => wheelZoom(bare, '.bare-scroller'));
    await pause(600);
    const pageZoom = await framesDuring(bare, () => pageWheelZoom(bare, '.bare-scroller'));
    await pause(600);
    const pan = await framesDuring(bare, () => pointerPan(bare, '.bare-scroller'));
    return { zoom, pageZoom, pan };
  } finally {
    await bare.stop();
  }
}

// The baseline paints and composites as the app does on this machine (the app paints with the CPU
// where there is no GPU render node); the engine's default mode is measured beside it.
async function bareGestures(rect) {
  const asApp = await bareGesturesOnce(rect, { TRELVO_BARE_PAINT_AS_APP: '1' });
  const engineDefault = await bareGesturesOnce(rect, {});
  return { rect, ...asApp, engineDefault };
}

async function waitCameraRest(app) {
  await app.waitFor(
    async () =>
      app.execute(`
        const v = document.querySelector('.canvas-viewport');
        for (let i = 0; i < 3; i += 1) await new Promise((r) => requestAnimationFrame(r));
        return !!v && !v.classList.contains('canvas-viewport--zooming') && !v.classList.contains('canvas-viewport--scrolling');`),
    'the camera to rest',
    60_000,
  );
}

// 200 edits: a card, clicked where nothing covers it, is resized by the arrow keys on its handle,
// a step wider and a step narrower in turn; then all are undone and redone with the keyboard.
async function editsWithUndo(app, count = 200) {
  const card = await app.execute(`
    for (const e of document.querySelectorAll('.canvas-surface button.global-rectangle')) {
      const r = e.getBoundingClientRect();
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      if (document.elementFromPoint(x, y) === e) return e;
    }
    return null;`);
  if (!card) throw new Error('no uncovered card to edit');
  await app.command('POST', `/element/${card[ELEMENT]}/click`, {});
  await app.waitFor(async () => app.execute(`const h = document.querySelector('.canvas-card-element-resize'); if (!h) return false; h.focus(); return document.activeElement === h;`), 'the resize handle');
  const keyPresses = (values) => values.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  const chord = (...values) => [...values.map((value) => ({ type: 'keyDown', value })), ...[...values].reverse().map((value) => ({ type: 'keyUp', value }))];
  const RIGHT = '\uE014';
  const LEFT = '\uE012';
  const CTRL = '\uE009';
  const SHIFT_KEY = '\uE008';
  for (let done = 0; done < count; done += 50)
    await perform(app, [{ type: 'key', id: 'keyboard', actions: keyPresses(Array.from({ length: 50 }, (_, i) => (i % 2 ? LEFT : RIGHT))) }]);
  for (let done = 0; done < count; done += 50) await perform(app, [{ type: 'key', id: 'keyboard', actions: Array.from({ length: 50 }, () => chord(CTRL, 'z')).flat() }]);
  for (let done = 0; done < count; done += 50) await perform(app, [{ type: 'key', id: 'keyboard', actions: Array.from({ length: 50 }, () => chord(CTRL, SHIFT_KEY, 'z')).flat() }]);
}

// A stage that fails is reported with its reason and the run goes on to the next; one that --only
// leaves out does not run.
async function stage(key, name, run) {
  if (!wanted(key)) return null;
  progress(name);
  try {
    return await run();
  } catch (error) {
    progress(`${name} failed: ${error.message}`);
    results.failed[name] = String(error.message).slice(0, 300);
    return null;
  }
}

// --zoom-styles: the page's and the driver's zoom under each style sheet in turn, three rounds,
// each from the camera at rest with the sheet in place; what the sheets change is read from the
// same session at the same load, round by round.
async function zoomUnderStyles(app, count) {
  const sheets = Object.entries(JSON.parse(readFileSync(ZOOM_STYLES, 'utf8')));
  const gestures = [
    ["the page's notches", pageWheelZoom],
    ["the driver's notches", wheelZoom],
  ];
  const rows = [];
  for (let round = 0; round < 3; round += 1)
    for (const [name, css] of sheets)
      for (const [gesture, run] of gestures) {
        await app.execute(`const s = document.createElement('style'); s.id = 'engine-bench-style'; s.textContent = arguments[0]; document.head.append(s); return true;`, [css]);
        await pause(1500);
        await waitCameraRest(app);
        const zoom = await framesDuring(app, () => run(app));
        await waitCameraRest(app);
        await app.execute(`document.getElementById('engine-bench-style')?.remove(); return true;`);
        const perFrame = (thread) => +((zoom.threadsCpuMs[thread] ?? 0) / (zoom.frames || 1)).toFixed(1);
        const row = {
          name,
          gesture,
          round,
          fps: zoom.fps,
          p95Ms: zoom.p95Ms,
          webCpuPerFrameMs: zoom.webCpuPerFrameMs,
          mainThreadPerFrameMs: zoom.mainThreadPerFrameMs,
          llvmpipePerFrameMs: perFrame('llvmpipe-#'),
          paintingPerFrameMs: perFrame('SkiaCPUWorker'),
          load: zoom.load,
        };
        progress(
          `zoom styles ${count}: ${name} | ${gesture} | ${row.fps} fps | p95 ${row.p95Ms} ms | web CPU ${row.webCpuPerFrameMs} ms a frame (main ${row.mainThreadPerFrameMs}, llvmpipe ${row.llvmpipePerFrameMs}, painting ${row.paintingPerFrameMs}) | ${row.load}`,
        );
        rows.push(row);
      }
  return rows;
}

// What the page and the web process do once the page's zoom has come to rest: the bench's own frame
// recorder stopped, the web process's CPU (all, the page's main thread, the software GL threads)
// from 0 to 1, 1 to 4 and 4 to 7 s after the rest, and what the page did meanwhile: animation frames
// it requested, style and class writes and nodes added under the viewport, scroll events, and the
// animations still running.
const REST_PROBE = `delete window.__engineFrames;
const viewport = document.querySelector('.canvas-viewport');
const c = window.__restProbe = { frames: 0, styles: 0, classes: 0, added: 0, scrolls: 0, styled: {} };
if (!window.__restFrameCount) {
  window.__restFrameCount = true;
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => { if (window.__restProbe) window.__restProbe.frames += 1; return request(callback); };
}
window.__restWatch?.disconnect();
window.__restWatch = new MutationObserver((records) => {
  for (const r of records) {
    if (r.type === 'childList') c.added += r.addedNodes.length;
    else if (r.attributeName === 'style') {
      c.styles += 1;
      const key = (r.target.className?.baseVal ?? r.target.className ?? '?').toString().split(' ')[0];
      c.styled[key] = (c.styled[key] ?? 0) + 1;
    } else if (r.type === 'characterData') c.texts = (c.texts ?? 0) + 1;
    else c.classes += 1;
  }
});
window.__restWatch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
viewport?.addEventListener('scroll', () => { c.scrolls += 1; }, { passive: true });
return true;`;
const REST_READ = `const c = window.__restProbe;
const running = document.getAnimations().filter((a) => a.playState === 'running').slice(0, 8).map((a) =>
  (a.animationName ?? a.transitionProperty ?? 'script') + ' on ' + (a.effect?.target?.className?.baseVal ?? a.effect?.target?.className ?? '?'));
const out = { ...c, styled: { ...c.styled }, running };
Object.assign(c, { frames: 0, styles: 0, classes: 0, added: 0, scrolls: 0, styled: {} });
return out;`;
async function afterRest(app) {
  await app.execute(REST_PROBE);
  const steps = [];
  let cpu = webCpuMs(app);
  let gl = webThreadCpuMs(app)['llvmpipe-#'] ?? 0;
  for (let i = 0; i < 16; i += 1) {
    await pause(500);
    const nowGl = webThreadCpuMs(app)['llvmpipe-#'] ?? 0;
    steps.push([cpuSince(app, cpu), nowGl - gl]);
    cpu = webCpuMs(app);
    gl = nowGl;
  }
  const page = await app.execute(REST_READ);
  await app.execute(`window.__restWatch?.disconnect(); window.__restProbe = null; return true;`);
  return { steps, page, load: loadNow() };
}

// A wheel zoom and a pointer pan on the open workspace, each once the camera is at rest; the
// viewport's place and size are kept for the bare page's layer.
async function canvasGestures(app, canvas, count) {
  canvas.viewportRect ??= await viewportRect(app);
  if (ZOOM_STYLES) {
    (canvas.zoomStyles ??= {})[count] = await zoomUnderStyles(app, count);
    return;
  }
  if (AFTER_REST) {
    if (REST_STYLE) await app.execute(`const s = document.createElement('style'); s.textContent = arguments[0]; document.head.append(s); return true;`, [REST_STYLE]);
    await waitCameraRest(app);
    await pause(1500);
    progress(`no gesture ${count}: ${JSON.stringify(await afterRest(app))}`);
    if (REST_ACTION === 'scroll' || REST_ACTION === 'contents') {
      await app.execute(REST_SCROLL);
      await pause(200);
      progress(`after a scroll ${count}${REST_ACTION === 'contents' ? ' of the Contents list' : ''}: ${JSON.stringify(await afterRest(app))}`);
    }
    const pageZoom = await framesDuring(app, () => pageWheelZoom(app));
    await waitCameraRest(app);
    (canvas.afterRest ??= {})[count] = await afterRest(app);
    progress(`after rest ${count}: ${JSON.stringify(canvas.afterRest[count])}`);
    if (SHOTS) {
      // The canvas just after a scroll (its scroll bars shown) and once it has been at rest for 8 s.
      mkdirSync(SHOTS, { recursive: true });
      await app.execute(REST_SCROLL);
      await pause(300);
      writeFileSync(join(SHOTS, `engine-rest-${shotBuild}-${count}-scrolled.png`), await app.screenshot());
      await pause(8000);
      writeFileSync(join(SHOTS, `engine-rest-${shotBuild}-${count}-rest.png`), await app.screenshot());
    }
    return;
  }
  const zoom = await framesDuring(app, () => wheelZoom(app));
  await waitCameraRest(app);
  const pageZoom = await framesDuring(app, () => pageWheelZoom(app));
  await waitCameraRest(app);
  const pan = await framesDuring(app, () => pointerPan(app));
  await waitCameraRest(app);
  (canvas.gestures ??= {})[count] = { zoom, pageZoom, pan };
}

// A workspace of `count` elements: its open, its idle rate, a wheel zoom and a pointer pan; closed after.
async function canvasOf(count, app, name, canvas, screens, steps, shotName = `selto-${count}`) {
  const cpu = webCpuMs(app);
  const open = await openWorkspace(app, name);
  Object.assign(canvas, { [`open${count}Ms`]: open.ms, [`shown${count}`]: open.shown, [`open${count}WebCpuMs`]: cpuSince(app, cpu) });
  screens[`selto${count}`] = await idleFrames(app);
  steps[`workspace${count}`] = memory(app);
  await shot(app, shotName);
  await canvasGestures(app, canvas, count);
  await closeWorkspace(app);
}
const largeCanvas = (...args) => canvasOf(5000, ...args);
const smallCanvas = (...args) => canvasOf(1000, ...args);

const loadNow = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// One row per gesture and element count: the app's frame rate and 95th percentile beside the bare
// page's in the same run, their ratios, what the page mounted and laid out during the gesture, and
// the load when the gesture ran.
function gestureRows(canvas, bare) {
  const rows = [];
  for (const [count, pair] of Object.entries(canvas?.gestures ?? {}))
    for (const kind of ['zoom', 'pageZoom', 'pan']) {
      const app = pair[kind];
      if (!app) continue;
      const base = bare?.[kind];
      rows.push({
        gesture: kind,
        elements: Number(count),
        fps: app.fps,
        p95Ms: app.p95Ms,
        bareFps: base?.fps ?? null,
        bareP95Ms: base?.p95Ms ?? null,
        fpsRatio: ratio(app.fps, base?.fps ?? null),
        p95Ratio: ratio(app.p95Ms, base?.p95Ms ?? null),
        elementsMounted: app.changes?.duringGesture?.elementsMounted ?? null,
        nodesAdded: app.changes?.duringGesture?.nodesAdded ?? null,
        zoomCommits: app.changes?.duringGesture?.zoomCommits ?? null,
        wheelPausesOver160Ms: app.changes?.wheelGaps?.over160Ms ?? null,
        elementsMountedAtItsEnd: app.changes?.atItsEnd?.elementsMounted ?? null,
        webCpuPerFrameMs: app.webCpuPerFrameMs,
        bareWebCpuPerFrameMs: base?.webCpuPerFrameMs ?? null,
        load: app.load,
      });
    }
  return rows;
}

// --canvas-only: the 1,000- and 5,000-element rows of the app (and of --before's binary first,
// when named), each app signed up anew; then the bare page's gestures over a layer of the
// viewport's size.
// Which build the after-rest screenshots are of.
let shotBuild = 'app';
async function canvasOnly() {
  const service = await startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE });
  const builds = BEFORE ? [['before', BEFORE], ['app', process.env.TRELVO_BINARY]] : [['app', process.env.TRELVO_BINARY]];
  const out = { bare: results.bare, failed: results.failed, load: loadNow() };
  let rect = null;
  try {
    for (const [key, binary] of builds) {
      shotBuild = key;
      progress(`canvas rows: ${key} (${binary})`);
      const app = await openSession(binary, mkdtempSync(join(tmpdir(), 'trelvo-engine-home-')), { TRELVO_ACCOUNT_ORIGIN: service.origin });
      const canvas = {};
      const screens = {};
      const steps = {};
      try {
        await app.waitFor(async () => app.execute(`return !!document.querySelector('input')`), 'the sign-in screen');
        const user = await app.invoke('auth_register', { username: `engine_${process.pid}_${key}`, password: 'engine bench password' });
        if (!user.ok) throw new Error(`auth_register: ${JSON.stringify(user.value)}`);
        const small = await makeWorkspace(app, 'Bench 1000', 1000);
        const large = await makeWorkspace(app, 'Bench 5000', 5000);
        await app.execute(`location.reload(); return true;`);
        await app.waitFor(async () => app.execute(`return !!document.getElementById('trelvo-section-selto')`), 'the signed-in app');
        await clickSection(app, 'selto');
        await app.waitFor(async () => app.execute(`return document.querySelectorAll('.file-row').length >= 2`), 'the Library');
        await stage('selto-1000', `${key}: Selto, 1,000 elements`, () => smallCanvas(app, small, canvas, screens, steps, `${key}-selto-1000`));
        await stage('selto-5000', `${key}: Selto, 5,000 elements`, () => largeCanvas(app, large, canvas, screens, steps, `${key}-selto-5000`));
      } finally {
        await app.stop();
      }
      rect ??= canvas.viewportRect ?? null;
      out[key] = { canvas, idle: { 1000: screens.selto1000, 5000: screens.selto5000 }, memory: steps.workspace5000 };
    }
    if (AFTER_REST) {
      rect ??= [290, 96, 1150, 804];
      for (const env of [{ TRELVO_BARE_PAINT_AS_APP: '1' }, { TRELVO_BARE_PAINT_AS_APP: '1', GTK_OVERLAY_SCROLLING: '0' }]) {
        const bare = await openSession(process.env.TRELVO_BARE_VIEW, mkdtempSync(join(tmpdir(), 'trelvo-bare-')), env);
        try {
          await bare.execute(BARE_GESTURE_PAGE, rect);
          await quiet(bare);
          progress(`bare ${JSON.stringify(env)} no gesture: ${JSON.stringify(await afterRest(bare))}`);
          await bare.execute(`const v = document.querySelector('.bare-scroller'); v.scrollLeft += 40; v.scrollTop += 40; return true;`);
          await pause(200);
          progress(`bare ${JSON.stringify(env)} after a scroll: ${JSON.stringify(await afterRest(bare))}`);
        } finally {
          await bare.stop();
        }
      }
    }
    if (rect && !AFTER_REST) {
      progress('the bare page: zoom and pan of one layer of the viewport\'s size');
      out.bareGestures = await bareGestures(rect);
    }
  } finally {
    await service.close();
  }
  for (const [key] of builds) {
    out[key].ratios = { idleFps: ratio(out[key].idle[5000]?.fps, results.bare.idle.fps) };
    out[key].gestureRows = gestureRows(out[key].canvas, out.bareGestures);
  }
  out.loadAfter = loadNow();
  console.log(JSON.stringify(out, null, 2));
  for (const [key] of builds) printGestureRows(key, out[key].gestureRows);
}

/** The gesture rows as a table on stderr, beside the JSON. */
function printGestureRows(key, rows) {
  progress(`${key}: gesture | elements | fps (bare) ratio | p95 ms (bare) ratio | elements mounted, zoom commits, wheel pauses over 160 ms during it | load`);
  for (const r of rows)
    progress(
      `${key}: ${r.gesture} | ${r.elements} | ${r.fps} (${r.bareFps}) ${r.fpsRatio}x | ${r.p95Ms} (${r.bareP95Ms}) ${r.p95Ratio}x | ${r.elementsMounted}, ${r.zoomCommits}, ${r.wheelPausesOver160Ms} | ${r.load}`,
    );
}

// ── run ─────────────────────────────────────────────────────────────────

const median = (values) => {
  const v = values.filter((x) => x !== null).sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : null;
};

const results = { bare: {}, app: {}, ratios: {}, failed: {} };
const loadAtStart = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

progress('bare view');
const bareStarts = [];
const bareOrigins = [];
let bareIdle = null;
let bareMemory = null;
for (let i = 0; i < (CANVAS_ONLY ? 1 : STARTS); i += 1) {
  const bare = await openSession(process.env.TRELVO_BARE_VIEW, mkdtempSync(join(tmpdir(), 'trelvo-bare-')));
  try {
    await pause(500);
    const s = await startup(bare, null);
    bareStarts.push(s.firstContentMs);
    bareOrigins.push(s.pageOriginMs);
    if (i === 0) {
      bareIdle = await idleFrames(bare);
      bareMemory = memory(bare);
      await shot(bare, 'bare');
    }
  } finally {
    await bare.stop();
  }
}
results.bare = { firstContentMs: median(bareStarts), starts: bareStarts, pageOriginMs: median(bareOrigins), idle: bareIdle, memory: bareMemory };

if (CANVAS_ONLY) {
  await canvasOnly();
  process.exit(0);
}

progress('app start-up');
// With --before, that binary's starts alternate with the app's, so that both see the same load.
const startBuilds = BEFORE ? [['before', BEFORE], ['app', process.env.TRELVO_BINARY]] : [['app', process.env.TRELVO_BINARY]];
const starts = Object.fromEntries(startBuilds.map(([key]) => [key, { paint: [], origin: [], usable: [], traces: [] }]));
for (let i = 0; i < STARTS; i += 1) {
  for (const [key, binary] of startBuilds) {
    const probeHome = mkdtempSync(join(tmpdir(), 'trelvo-engine-start-'));
    const trace = join(probeHome, 'startup-trace.txt');
    const probe = await openSession(binary, probeHome, { TRELVO_STARTUP_TRACE: trace });
    try {
      // The mark comes with the first frame that shows the form; a frame can take long on a busy machine.
      await probe.waitFor(async () => probe.execute(`return performance.getEntriesByName('trelvo:sign-in-usable').length > 0`), 'the sign-in screen', 60_000).catch(() => {});
      const s = await startup(probe, 'trelvo:sign-in-usable');
      starts[key].paint.push(s.firstContentMs);
      starts[key].origin.push(s.pageOriginMs);
      starts[key].usable.push(s.markMs);
      starts[key].traces.push(readTrace(trace));
    } finally {
      await probe.stop();
    }
  }
}

const startFigures = ({ paint, origin, usable, traces }) => ({
  firstContentMs: median(paint),
  signInUsableMs: median(usable),
  pageOriginMs: median(origin),
  starts: paint,
  usable,
  shellSteps: Object.fromEntries([...new Set(traces.flatMap((t) => Object.keys(t)))].map((name) => [name, median(traces.map((t) => t[name] ?? null))])),
});
results.app.start = startFigures(starts.app);
if (BEFORE) results.before = { binary: BEFORE, start: startFigures(starts.before) };
const startRatiosOf = (start) => ({
  firstContent: ratio(start.firstContentMs, results.bare.firstContentMs),
  signInUsable: ratio(start.signInUsableMs, results.bare.firstContentMs),
});
const startRatios = () => startRatiosOf(results.app.start);
if (START_ONLY) {
  const loadAfter = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const beforeRatios = BEFORE ? { beforeRatios: startRatiosOf(results.before.start) } : {};
  console.log(JSON.stringify({ ...results, ratios: startRatios(), ...beforeRatios, load: loadAtStart, loadAfter }, null, 2));
  process.exit(0);
}

const service = await startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE });
const home = mkdtempSync(join(tmpdir(), 'trelvo-engine-home-'));
const app = await openSession(process.env.TRELVO_BINARY, home, { TRELVO_ACCOUNT_ORIGIN: service.origin });
const screens = {};
const steps = {};
try {
  await app.waitFor(async () => app.execute(`return !!document.querySelector('input')`), 'the sign-in screen');
  await stage('sign-in', 'sign-in screen', async () => {
    screens.signIn = await idleFrames(app);
    steps.signIn = memory(app);
    await shot(app, 'sign-in');
  });

  progress(wanted('selto-5000') ? 'writing workspaces of 1,000 and 5,000 elements' : 'writing a workspace of 1,000 elements');
  const user = await app.invoke('auth_register', { username: `engine_${process.pid}`, password: 'engine bench password' });
  if (!user.ok) throw new Error(`auth_register: ${JSON.stringify(user.value)}`);
  const small = await makeWorkspace(app, 'Bench 1000', 1000);
  const large = wanted('selto-5000') ? await makeWorkspace(app, 'Bench 5000', 5000) : null;
  await app.execute(`location.reload(); return true;`);
  await app.waitFor(async () => app.execute(`return !!document.getElementById('trelvo-section-selto')`), 'the signed-in app');
  await pause(1000);
  steps.signedIn = memory(app);

  await stage('settings', 'settings', async () => {
    await clickSection(app, 'femrila');
    screens.settings = await idleFrames(app);
    await shot(app, 'settings');
  });

  // Selto's Library with the workspaces written above, whatever stage ran before.
  const library = async () => {
    await clickSection(app, 'selto');
    await app.waitFor(async () => app.execute(`return document.querySelectorAll('.file-row').length >= arguments[0]`, [large ? 2 : 1]), 'the Library');
  };
  await stage('selto-empty', 'Selto, no workspace open', async () => {
    await library();
    screens.seltoEmpty = await idleFrames(app);
    await shot(app, 'selto-empty');
  });

  const canvas = (results.app.canvas = {});
  await stage('selto-1000', 'Selto, 1,000 elements', async () => {
    await library();
    await smallCanvas(app, small, canvas, screens, steps);
  });

  await stage('selto-5000', 'Selto, 5,000 elements', async () => {
    await library();
    await largeCanvas(app, large, canvas, screens, steps);
  });

  if (LONG && wanted('long')) {
    const long = (results.app.longSession = {});
    await stage('long', 'long session: first open', async () => {
      await library();
      long.firstOpenMs = (await openWorkspace(app, small)).ms;
      steps.firstOpen = memory(app);
      await closeWorkspace(app);
    });
    await stage('long', 'long session: 100 section switches', async () => {
      const order = ['pirn', 'morv', 'vurma', 'dovn', 'oxu', 'femrila', 'sefa', 'selto'];
      for (let i = 0; i < 100; i += 1) await clickSection(app, order[i % order.length]);
      await clickSection(app, 'selto');
      await pause(3000);
      steps.afterSwitches = memory(app);
    });
    await stage('long', 'long session: a workspace opened and closed 20 times', async () => {
      for (let i = 0; i < 20; i += 1) {
        await openWorkspace(app, small);
        await closeWorkspace(app);
      }
      await pause(3000);
      steps.afterOpens = memory(app);
    });
    await stage('long', 'long session: 200 edits with undo and redo', async () => {
      await openWorkspace(app, small);
      await editsWithUndo(app);
      await pause(1500);
      await closeWorkspace(app);
    });
    await pause(3000);
    steps.afterLongSession = memory(app);
    if (steps.firstOpen) long.growthAfterFirstOpen = ratio(steps.afterLongSession.webMb - steps.firstOpen.webMb, steps.firstOpen.webMb);
  }
} finally {
  await app.stop();
  await service.close();
}

results.app.screens = screens;
results.app.memory = steps;
const bareFps = bareIdle.fps;
results.ratios = {
  idleFps: Object.fromEntries(Object.entries(screens).map(([k, v]) => [k, ratio(v.fps, bareFps)])),
  ...startRatios(),
  webMemory: Object.fromEntries(Object.entries(steps).map(([k, v]) => [k, ratio(v.webMb, bareMemory.webMb)])),
  uiMemory: Object.fromEntries(Object.entries(steps).map(([k, v]) => [k, ratio(v.uiMb, bareMemory.uiMb)])),
};
if (CHROMIUM) {
  try {
    const chromium = JSON.parse(readFileSync(CHROMIUM, 'utf8'));
    results.chromium = { loadMs: chromium.loadMs, zoom: chromium.zoom, pan: chromium.pan };
  } catch {
    results.chromium = null;
  }
}
const rect = results.app.canvas?.viewportRect;
if (rect) {
  progress("the bare page: zoom and pan of one layer of the viewport's size");
  try {
    results.bare.gestures = await bareGestures(rect);
  } catch (error) {
    results.failed['bare gestures'] = String(error.message).slice(0, 300);
  }
}
results.gestureRows = gestureRows(results.app.canvas, results.bare.gestures);
results.loadAfter = loadNow();
console.log(JSON.stringify(results, null, 2));
printGestureRows('app', results.gestureRows);
