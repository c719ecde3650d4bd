// Checks that what the X display shows of the app's window is what the page painted. The real app
// is driven through its screens and changes (sign-in typing and its error, the library, each
// section, the settings page's toggles and scrolling, a Selto workspace panned, zoomed, a card
// drawn, typed into and undone, a dialog, hovers, a resize); after each step the root window is
// read with xwd and cropped to the view, WebDriver's screenshot (the engine's own snapshot of the
// page, not what the compositor put on screen) is taken, and the two are compared pixel by pixel.
// A region the compositor left stale shows as pixels that differ, and stays when the step is read
// again a moment later over a display that stood still; a difference that goes is a frame caught
// half way, one over a display that moved an animation read at two moments. A window of its own
// over the view (the tooltip a held pointer opens) differs too, and is named as such.
//
// A tool, not one of the benchmarks `make bench` runs. Run it from the checkout after a build:
//   bash scripts/with-test-env node bench/display_check.mjs [--out DIR] [--label NAME]
// It uses build/shell/trelvo and build/services/account/trelvo-account-service unless
// TRELVO_BINARY and TRELVO_ACCOUNT_SERVICE_BIN name others. The app inherits the environment, so
// `TRELVO_WHOLE_WINDOW_COMPOSITING=1 bash scripts/with-test-env node bench/display_check.mjs` is the
// control run. Prints one line a step (pixels differing at each read, pixels the step changed on
// the page) and a JSON summary with the load and the app's CPU time; the display's and the
// engine's pictures of every step that differs are written as PNG files into DIR (default
// /tmp/display-check).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { deflateSync, inflateSync } from 'node:zlib';
import { startAccountService } from '../services/account/testing/account_service.mjs';
import { CanvasDriver, CONTROL, ENTER, ESCAPE } from '../tests/desktop/canvas_driver.mjs';
import { AppSession } from '../tests/desktop/webdriver.mjs';
import { machineLoad } from './app_steps.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { values: options } = parseArgs({
  options: { out: { type: 'string', default: '/tmp/display-check' }, label: { type: 'string', default: '' } },
});
const binary = process.env.TRELVO_BINARY ?? join(root, 'build/shell/trelvo');
const serviceBinary = process.env.TRELVO_ACCOUNT_SERVICE_BIN ?? join(root, 'build/services/account/trelvo-account-service');
const mode = options.label || (process.env.TRELVO_WHOLE_WINDOW_COMPOSITING !== undefined ? 'whole-window' : 'default');
mkdirSync(options.out, { recursive: true });

// A channel differing by no more than this is the same colour (dithering, rounding of blends).
const TOLERANCE = 8;
const SETTLE_MS = 300;

// ── pictures: RGB rows, width × height × 3 bytes ───────────────────────

/** The root window as xwd writes it: a header of 32-bit fields, a name, the colours, the pixels. */
function readXwd(data) {
  const field = (i) => data.readUInt32BE(i * 4);
  const [headerSize, , format, depth, width, height] = [0, 1, 2, 3, 4, 5].map(field);
  const byteOrder = field(7);
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const masks = [field(14), field(15), field(16)];
  const colours = field(19);
  if (format !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24) || depth < 24) throw new Error(`an xwd picture of a form not read here (format ${format}, ${bitsPerPixel} bits)`);
  const start = headerSize + colours * 12;
  const shifts = masks.map((m) => Math.log2(m & -m));
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const at = start + y * bytesPerLine + x * (bitsPerPixel / 8);
      const pixel = bitsPerPixel === 24 ? (byteOrder === 0 ? data.readUIntLE(at, 3) : data.readUIntBE(at, 3)) : byteOrder === 0 ? data.readUInt32LE(at) : data.readUInt32BE(at);
      const o = (y * width + x) * 3;
      for (let c = 0; c < 3; c += 1) rgb[o + c] = (pixel & masks[c]) >>> shifts[c];
    }
  }
  return { width, height, rgb };
}

/** A non-interlaced 8-bit PNG (grey, RGB or RGBA), as WebDriver's screenshot is. */
function readPng(data) {
  let at = 8;
  let width;
  let height;
  let type;
  const chunks = [];
  while (at < data.length) {
    const length = data.readUInt32BE(at);
    const kind = data.toString('latin1', at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      if (body[8] !== 8 || body[12] !== 0) throw new Error('a PNG of a form not read here');
    } else if (kind === 'IDAT') chunks.push(body);
    at += 12 + length;
  }
  const step = { 0: 1, 2: 3, 4: 2, 6: 4 }[type];
  if (!step) throw new Error(`a PNG of colour type ${type}, not read here`);
  const raw = inflateSync(Buffer.concat(chunks));
  const stride = width * step;
  const rgb = Buffer.alloc(width * height * 3);
  let prior = Buffer.alloc(stride);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const row = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i += 1) {
      const a = i >= step ? row[i - step] : 0;
      const b = prior[i];
      const c = i >= step ? prior[i - step] : 0;
      if (filter === 1) row[i] = (row[i] + a) & 255;
      else if (filter === 2) row[i] = (row[i] + b) & 255;
      else if (filter === 3) row[i] = (row[i] + ((a + b) >> 1)) & 255;
      else if (filter === 4) {
        const pa = Math.abs(b - c);
        const pb = Math.abs(a - c);
        const pc = Math.abs(a + b - 2 * c);
        row[i] = (row[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c)) & 255;
      }
    }
    for (let x = 0; x < width; x += 1) {
      const o = (y * width + x) * 3;
      if (step < 3) rgb[o] = rgb[o + 1] = rgb[o + 2] = row[x * step];
      else for (let c = 0; c < 3; c += 1) rgb[o + c] = row[x * step + c];
    }
    prior = row;
  }
  return { width, height, rgb };
}

const crc = (() => {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  return (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = table[(c ^ byte) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
})();

function writePng(path, { width, height, rgb }) {
  const chunk = (kind, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(kind, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const raw = Buffer.alloc(height * (width * 3 + 1));
  for (let y = 0; y < height; y += 1) rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  writeFileSync(path, Buffer.concat([signature, chunk('IHDR', header), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]));
}

const differs = (a, ai, b, bi) =>
  Math.abs(a[ai] - b[bi]) > TOLERANCE || Math.abs(a[ai + 1] - b[bi + 1]) > TOLERANCE || Math.abs(a[ai + 2] - b[bi + 2]) > TOLERANCE;

/**
 * Where the page's picture lies on the display: the offset at which the fewest of some sampled
 * pixels differ (the window manager, if any, and the window's own frame decide it), tried first at
 * the offset found before.
 */
function locate(display, page, previous) {
  const samples = [];
  for (let i = 0; samples.length < 600 && i < 20_000; i += 1) {
    const x = Math.floor(((i * 7919) % 1009) / 1009 * page.width);
    const y = Math.floor(((i * 104729) % 1013) / 1013 * page.height);
    const o = (y * page.width + x) * 3;
    // Pixels unlike their neighbour to the right tell offsets apart; flat ones do not.
    if (x + 1 < page.width && differs(page.rgb, o, page.rgb, o + 3)) samples.push([x, y, o]);
  }
  // A page nearly flat all over: any pixels, then.
  for (let i = 0; samples.length < 50; i += 1) {
    const [x, y] = [(i * 37) % page.width, (i * 53) % page.height];
    samples.push([x, y, (y * page.width + x) * 3]);
  }
  const misses = (ox, oy, limit) => {
    let n = 0;
    for (const [x, y, o] of samples) {
      if (differs(display.rgb, ((oy + y) * display.width + ox + x) * 3, page.rgb, o)) n += 1;
      if (n > limit) break;
    }
    return n;
  };
  let best = previous ? { ...previous, n: misses(previous.x, previous.y, samples.length) } : { x: 0, y: 0, n: Infinity };
  if (best.n <= samples.length / 50) return best;
  for (let oy = 0; oy + page.height <= display.height; oy += 1) {
    for (let ox = 0; ox + page.width <= display.width; ox += 1) {
      const n = misses(ox, oy, best.n);
      if (n < best.n) best = { x: ox, y: oy, n };
    }
  }
  return best;
}

function crop(display, at, width, height) {
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y += 1) display.rgb.copy(rgb, y * width * 3, ((at.y + y) * display.width + at.x) * 3, ((at.y + y) * display.width + at.x + width) * 3);
  return { width, height, rgb };
}

/** The differing pixels of two pictures of one size, and the box around them. */
function compare(a, b) {
  let count = 0;
  let box = null;
  for (let y = 0; y < a.height; y += 1) {
    for (let x = 0; x < a.width; x += 1) {
      const o = (y * a.width + x) * 3;
      if (!differs(a.rgb, o, b.rgb, o)) continue;
      count += 1;
      if (!box) box = { left: x, top: y, right: x, bottom: y };
      else {
        box.left = Math.min(box.left, x);
        box.right = Math.max(box.right, x);
        box.top = Math.min(box.top, y);
        box.bottom = Math.max(box.bottom, y);
      }
    }
  }
  return { count, box };
}

// ── the app ────────────────────────────────────────────────────────────

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const service = await startAccountService({ binary: serviceBinary });
const home = mkdtempSync(join(tmpdir(), 'trelvo-display-check-'));
const app = await AppSession.start({ binary, home, env: { TRELVO_ACCOUNT_ORIGIN: service.origin } });
const ui = new CanvasDriver(app);
const until = (script, what, args = [], timeoutMs = 60_000) => app.waitFor(async () => (await app.execute(script, args)) || null, what, timeoutMs);

// The caret blinks on its own clock; it is hidden so that a read between its phases is not counted.
const hideCaret = () =>
  app.execute(`if (!document.getElementById('display-check-caret')) {
      const s = document.createElement('style'); s.id = 'display-check-caret';
      s.textContent = '*, *::before, *::after { caret-color: transparent !important; }';
      document.head.append(s);
    } return true;`);

// CPU seconds the app and its web processes have used (user and system), from /proc.
const CLOCK_TICKS = 100;
function appCpuSeconds() {
  const seen = new Set();
  const walk = (pid) => {
    if (seen.has(pid)) return 0;
    seen.add(pid);
    let ticks = 0;
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
      for (const task of readdirSync(`/proc/${pid}/task`)) {
        for (const child of readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean)) ticks += walk(Number(child));
      }
    } catch {
      // gone meanwhile
    }
    return ticks;
  };
  return +((app.appPids ?? []).reduce((sum, pid) => sum + walk(pid), 0) / CLOCK_TICKS).toFixed(1);
}
let cpu = null;

let offset = null;
let previousPage = null;
const results = [];

/** The root window's mapped children with their place, as xwininfo gives them. */
function topWindows() {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  const windows = [];
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) (.*?): \(.*?\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
    if (!m) continue;
    const state = execFileSync('xwininfo', ['-id', m[1]], { encoding: 'utf8' }).match(/Map State: (\w+)/)?.[1];
    if (state === 'IsViewable') windows.push({ id: m[1], name: m[2], width: +m[3], height: +m[4], x: +m[5], y: +m[6] });
  }
  return windows;
}

const readDisplay = () => readXwd(execFileSync('xwd', ['-root', '-silent'], { maxBuffer: 64 << 20 }));

/** The display, then the engine's snapshot; `page` a snapshot taken before, to read the display alone. */
async function read(page) {
  const display = readDisplay();
  const snapshot = page ?? readPng(await app.screenshot());
  offset = locate(display, snapshot, offset);
  const shown = crop(display, offset, snapshot.width, snapshot.height);
  return { shown, page: snapshot, ...compare(shown, snapshot) };
}

// The page's running animations and transitions, by name or property: a region they move differs
// between a read of the display and the engine's snapshot taken a moment later without any fault.
const running = () =>
  app.execute(`return document.getAnimations().filter((a) => a.playState === 'running')
    .map((a) => a.animationName || a.transitionProperty || 'script').slice(0, 6)`).catch(() => []);

/**
 * Reads the step SETTLE_MS after it. When the display and the snapshot differ, the display is read
 * again as long after against the same snapshot (a display that catches up by itself was read
 * mid-frame; one that does not keeps a region stale, unless the page moved on), and then display
 * and a new snapshot once more. A lasting difference over a display that stood still between the
 * reads is what the compositor left stale; over a display that moved, an animation caught at two
 * moments.
 */
async function check(name, what = null) {
  await hideCaret().catch(() => {});
  await sleep(SETTLE_MS);
  const reads = [await read()];
  let alone = null;
  if (reads[0].count) {
    await sleep(SETTLE_MS);
    alone = await read(reads[0].page);
    reads.push(await read());
    if (reads.at(-1).count) {
      await sleep(SETTLE_MS);
      reads.push(await read());
    }
  }
  const last = reads.at(-1);
  const result = { step: name, counts: reads.map((r) => r.count), box: last.box, at: { x: offset.x, y: offset.y }, size: `${last.page.width}x${last.page.height}` };
  // What the step changed on the page, against the step before: a step that changes nothing tests nothing.
  if (previousPage?.width === reads[0].page.width && previousPage.height === reads[0].page.height) result.changed = compare(previousPage, reads[0].page).count;
  previousPage = last.page;
  if (alone) result.displayAloneLater = alone.count;
  if (what) result.what = await what();
  if (last.count) {
    result.displayMoved = compare(reads.at(-2).shown, last.shown).count;
    result.engineMoved = compare(reads.at(-2).page, last.page).count;
    result.animations = await running();
    // Windows of the display over the region: a tooltip or menu is a window of its own, not the view.
    result.windows = topWindows().filter((w) => w.x < offset.x + last.box.right && w.x + w.width > offset.x + last.box.left && w.y < offset.y + last.box.bottom && w.y + w.height > offset.y + last.box.top);
    const stem = join(options.out, `${mode}-${String(results.length + 1).padStart(2, '0')}-${name}`);
    writePng(`${stem}-display.png`, last.shown);
    writePng(`${stem}-engine.png`, last.page);
    result.files = [`${stem}-display.png`, `${stem}-engine.png`];
  }
  if (reads[0].count && !last.count) {
    // Kept too: the first read's pair, for a difference that went.
    const stem = join(options.out, `${mode}-${String(results.length + 1).padStart(2, '0')}-${name}-first`);
    writePng(`${stem}-display.png`, reads[0].shown);
    writePng(`${stem}-engine.png`, reads[0].page);
  }
  results.push(result);
  const later = alone ? ` (the display alone ${SETTLE_MS} ms later: ${alone.count})` : '';
  const box = last.box ? ` box ${last.box.left},${last.box.top}-${last.box.right},${last.box.bottom}; between the last reads the display moved ${result.displayMoved} px, the engine ${result.engineMoved}; running ${JSON.stringify(result.animations)}` : '';
  const changed = result.changed === undefined ? '' : ` (${result.changed} px changed by the step)`;
  console.log(`${mode} ${name}: ${result.counts.join(' then ')} pixels differ${changed}${later}${box}${result.what ? ` [${result.what}]` : ''}`);
}

const PAGE = `
  const q = (s) => document.querySelector(s);
  const field = (label) => [...document.querySelectorAll('label')].find((l) => l.querySelector('span')?.textContent.trim() === label)?.querySelector('input, textarea');`;
const fieldRef = (label) => until(`${PAGE} return field(arguments[0]) ?? null;`, `the ${label} field`, [label]);

async function openSection(id, group = 'section') {
  await app.waitFor(async () => {
    if (await app.execute(`return document.getElementById(arguments[0])?.checked === true`, [`trelvo-${group}-${id}`])) return true;
    const label = await ui.find(`label[for="trelvo-${group}-${id}"]`);
    if (label) await ui.click(label).catch(() => {});
    return false;
  }, `the ${id} section`);
}

const elementTexts = () =>
  app.execute(`return JSON.stringify([...document.querySelectorAll('.canvas-surface [data-canvas-element-id]')].map((e) => e.innerText.trim().slice(0, 40)))`);

const centre = async (selector) => {
  const r = await ui.rect(selector);
  return { x: r.cx, y: r.cy };
};

try {
  await app.command('POST', '/window/rect', { width: 1280, height: 800 });
  await until(`return !!document.querySelector('.auth-card form')`, 'the sign-in form');
  await check('sign-in-form');

  const username = `display_${process.pid}`;
  const password = 'display password';
  await ui.sendKeys(await fieldRef('Username'), username);
  await check('sign-in-username-typed');
  await ui.sendKeys(await fieldRef('Password'), 'not the password');
  await check('sign-in-password-typed');
  await ui.sendKeys(await fieldRef('Password'), ENTER);
  await until(`const a = document.querySelector('.auth-card [role=alert]'); return a && a.textContent.trim();`, 'the sign-in message');
  await check('sign-in-error', () => app.execute(`return document.querySelector('.auth-card [role=alert]').textContent.trim()`));

  const registered = await app.invoke('auth_register', { username, password });
  if (!registered.ok) throw new Error(`auth_register: ${JSON.stringify(registered.value)}`);
  await app.execute(`location.reload(); return true;`);
  await until(`return !!document.querySelector('.app-shell')`, 'the signed-in app');
  await sleep(1500);
  await check('signed-in-library');

  const sections = await app.execute(`return [...document.querySelectorAll('input[id^="trelvo-section-"]')].map((i) => i.id.slice('trelvo-section-'.length))`);
  for (const id of sections) {
    await openSection(id);
    await sleep(700);
    await check(`section-${id}`);
  }

  const communication = await app.execute(`return [...document.querySelectorAll('input[id^="trelvo-communication-"]')].map((i) => i.id.slice('trelvo-communication-'.length))`);
  for (const id of communication) {
    await openSection(id, 'communication');
    await sleep(700);
    await check(`section-${id}`);
  }
  // The sections the app bar opens by its buttons, beside the settings page's.
  const buttonSections = await app.execute(`return [...document.querySelectorAll('.header-action:not(.settings-action)')].map((b) => b.textContent.trim())`);
  for (const label of buttonSections) {
    await ui.clickFound(() => app.execute(`return [...document.querySelectorAll('.header-action')].find((b) => b.textContent.trim() === arguments[0]) ?? null`, [label]), `the ${label} button`);
    await until(`return [...document.querySelectorAll('.header-action')].find((b) => b.textContent.trim() === arguments[0])?.getAttribute('aria-current') === 'page'`, `the ${label} section`, [label]);
    await sleep(700);
    await check(`section-${label.toLowerCase()}`);
  }

  // The settings page: theme and scale toggles, and a scroll of the page.
  await ui.clickSelector('button.settings-action');
  await until(`return !!document.querySelector('.settings-page')`, 'the settings page');
  await sleep(700);
  await check('settings-page');
  const themes = await app.execute(`return [...document.querySelectorAll('.theme-option')].map((b) => [...b.classList].find((c) => c.startsWith('theme-option--') && c !== 'theme-option--selected'))`);
  const firstTheme = await app.execute(`return [...document.querySelector('.theme-option--selected').classList].find((c) => c.startsWith('theme-option--') && c !== 'theme-option--selected')`);
  for (const theme of [...themes.filter((t) => t !== firstTheme), firstTheme]) {
    await ui.clickSelector(`.${theme}`);
    await check(`settings-${theme.slice('theme-option--'.length)}`);
  }
  for (const scale of ['110 percent', '100 percent']) {
    // Under a scale other than 100% WebDriver may find the button not interactable; the page's own
    // click does the same.
    const selector = `.scale-option[aria-label="${scale}"]`;
    await ui.click(await ui.found(selector)).catch(() => app.execute(`document.querySelector(arguments[0]).click(); return true;`, [selector]));
    await sleep(400);
    await check(`settings-scale-${scale.split(' ')[0]}`);
  }
  const scroller = await centre('.settings-page');
  for (const [name, delta] of [['down', 400], ['further-down', 400], ['up', -800]]) {
    await ui.wheel(scroller, delta);
    await check(`settings-scroll-${name}`, () => app.execute(`return 'scrollTop ' + document.querySelector('.settings-page').scrollTop`));
  }

  // A Selto workspace: made through its dialog, panned, zoomed, a card drawn and typed into, undone.
  await openSection('selto');
  await ui.clickButton(/^Create Workspace$/i, 'the create workspace button');
  const nameField = await app.waitFor(() => ui.find('[role=dialog] input'), 'the dialog');
  await check('workspace-dialog-open');
  await ui.sendKeys(nameField, 'Display check');
  await check('workspace-dialog-typed');
  await ui.sendKeys(nameField, ENTER);
  await until(`return !document.querySelector('[role=dialog]')`, 'the dialog to close');
  await ui.waitScreen((s) => s.camera?.ready, 'the open workspace');
  await sleep(700);
  await check('workspace-open');

  await ui.clickButton(/^New Panel$/i, 'the New Panel button');
  await app.waitFor(() => ui.find('[role=dialog] input'), 'the panel dialog');
  await check('panel-dialog-open');
  await ui.sendKeys(await ui.find('[role=dialog] input'), ESCAPE);
  await until(`return !document.querySelector('[role=dialog]')`, 'the dialog to close');
  await check('panel-dialog-closed');

  await ui.clickButton(/^Card tool$/i);
  await ui.waitScreen((s) => s.activeTool?.toLowerCase() === 'card tool', 'the card tool');
  const spot = await ui.emptySpot({ margin: 90 });
  await ui.drag({ x: spot.x - 80, y: spot.y - 50 }, { x: spot.x + 80, y: spot.y + 50 });
  let screen = await ui.waitScreen((s) => s.elements.length === 1, 'the drawn card');
  await check('card-drawn');
  const card = screen.elements[0];
  const cardAt = await ui.rect(`.canvas-surface [data-canvas-element-id="${card.id}"]`);
  await ui.clickAt({ x: cardAt.cx, y: cardAt.cy }, { count: 2 });
  await sleep(300);
  await ui.type('Seen on the display');
  await check('card-text-typed', elementTexts);
  await ui.press(ESCAPE);
  await ui.clickAt(await ui.emptySpot({ margin: 20 }));
  await check('card-deselected');

  const empty = await ui.emptySpot({ margin: 40 });
  await ui.drag(empty, { x: empty.x - 120, y: empty.y - 70 }, { steps: 10 });
  const zoom = async () => { const s = await ui.screen(); return `camera ${s.camera.left},${s.camera.top} zoom ${s.zoom}`; };
  await check('canvas-panned', zoom);
  await ui.wheel(await ui.emptySpot({ margin: 40 }), -240);
  await sleep(300);
  await check('canvas-wheel-zoom-in', zoom);
  await ui.wheel(await ui.emptySpot({ margin: 40 }), 240);
  await sleep(300);
  await check('canvas-wheel-zoom-out', zoom);

  await ui.chord(CONTROL, 'z');
  await check('undo-1', elementTexts);
  await ui.chord(CONTROL, 'z');
  await check('undo-2', elementTexts);

  // Hovers over the app bar's buttons and the canvas toolbar's.
  const hoverables = await app.execute(`return [...document.querySelectorAll('.header-action, .canvas-toolbar button')].filter((b) => b.checkVisibility()).slice(0, 6).map((b) => {
      const r = b.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), name: (b.getAttribute('aria-label') || b.textContent).trim().slice(0, 20) }; })`);
  for (const [i, spotOf] of hoverables.entries()) {
    await ui.hover(spotOf);
    await check(`hover-${i + 1}`, async () => spotOf.name);
  }
  await ui.hover({ x: 5, y: 400 });
  await check('hover-off');
  // Held long enough for the button's title to open its tooltip, a window of its own.
  await ui.hover(hoverables[0]);
  await sleep(1500);
  await check('hover-held', async () => hoverables[0].name);
  await ui.hover({ x: 5, y: 400 });
  await sleep(500);
  await check('hover-held-off');

  for (const [width, height] of [[1100, 700], [1440, 900], [1280, 800]]) {
    await app.command('POST', '/window/rect', { width, height });
    await sleep(500);
    await check(`resize-${width}x${height}`);
  }
  await openSection(sections[0]);
  await sleep(700);
  await check(`section-${sections[0]}-again`);
} catch (error) {
  console.error(`the run stopped: ${error.stack}`);
  process.exitCode = 1;
} finally {
  cpu = appCpuSeconds();
  await app.stop();
  await service.close();
}

const lasting = results.filter((r) => r.counts.at(-1) > 0);
console.log(JSON.stringify({ mode, load: machineLoad(), appCpuSeconds: cpu, steps: results.length, lasting: lasting.map((r) => r.step), results }));
