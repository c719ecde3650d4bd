// Closing the real app's window loses no edit: a card drawn, or text typed, just before the close,
// by the title bar's close button, by Ctrl+Q, by the window manager or by the page's own
// window.close(), is on disk once the process has exited, and the process does exit. The canvas writes are held back in the page for a second, as a slow
// disk would, so that the close always meets a write still pending.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { CanvasDriver, CONTROL, ENTER } from './canvas_driver.mjs';
import { appMissing, fileNeeds, precondition } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing());

const here = dirname(fileURLToPath(import.meta.url));
const home = mkdtempSync(join(tmpdir(), 'trelvo-close-home-'));
const canvasFile = join(home, 'Documents', 'Trelvo', 'Closing.qxw', '.trelvo', 'canvas.json');
const USER = `closing_${process.pid % 100000}`;
const service = accountServiceForTests();

const storedElements = () => {
  try {
    return JSON.parse(readFileSync(canvasFile, 'utf8')).elements ?? [];
  } catch {
    return [];
  }
};

const storedCards = () => {
  try {
    return JSON.parse(readFileSync(canvasFile, 'utf8')).elements?.length ?? 0;
  } catch {
    return -1;
  }
};

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

const wmCloseMissing = () =>
  spawnSync('python3', ['-c', 'import ctypes.util, sys; sys.exit(0 if ctypes.util.find_library("X11") else 1)']).status === 0 &&
  spawnSync('xwininfo', ['-version']).error === undefined
    ? null
    : 'python3 with libX11 and xwininfo are needed to close the window as a window manager does';

/** The app, signed in, with the workspace "Closing" open on its canvas and the card tool chosen. */
async function openWorkspace(first) {
  const app = await openAppIn(home, await service.appEnv());
  const ui = new CanvasDriver(app);
  await app.command('POST', '/window/rect', { width: 1440, height: 900 });
  if (first) {
    const registered = await app.invoke('auth_register', { username: USER, password: 'closing password' });
    assert.equal(registered.ok, true, JSON.stringify(registered));
    await app.execute(`location.reload(); return true;`);
  }
  await app.waitFor(async () => app.execute(`return !!document.getElementById('trelvo-section-selto')`), 'the signed-in app');
  await app.waitFor(async () => {
    if (await app.execute(`return document.getElementById('trelvo-section-selto')?.checked === true`)) return true;
    const label = await ui.find('label[for="trelvo-section-selto"]');
    if (label) await ui.click(label).catch(() => {});
    return false;
  }, 'the Selto section');
  if (first) {
    await ui.clickButton(/^Create Workspace$/);
    const name = await app.waitFor(() => ui.find('[role=dialog] input'), 'the workspace name field');
    await ui.sendKeys(name, 'Closing');
    await ui.sendKeys(name, ENTER);
    await app.waitFor(async () => app.execute(`return !document.querySelector('[role=dialog]')`), 'the dialog to close');
  } else if (!(await ui.find('.canvas-viewport'))) {
    await ui.clickFound(() => ui.find('.file-row:has(.file-row__name)'), 'the workspace in the library');
  }
  await app.waitFor(() => ui.find('.canvas-viewport'), 'the canvas');
  await ui.clickButton(/^card tool$/i);
  await app.execute(`
    const send = window.fetch;
    window.fetch = (url, init) => String(url).endsWith('/save_canvas_document')
      ? new Promise((resolve) => setTimeout(resolve, 1000)).then(() => send(url, init))
      : send(url, init);
    return true;`);
  return { app, ui };
}

/** A card's drag, as pointer actions from a free spot. */
async function cardDrag(ui) {
  const at = await ui.emptySpot({ margin: 90 });
  assert.ok(at, 'an empty spot for a card');
  const from = { x: at.x - 80, y: at.y - 50 };
  const to = { x: at.x + 80, y: at.y + 50 };
  return [
    { type: 'pointerMove', x: from.x, y: from.y, duration: 0 },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', x: Math.round((from.x + to.x) / 2), y: Math.round((from.y + to.y) / 2), duration: 16 },
    { type: 'pointerMove', x: to.x, y: to.y, duration: 16 },
    { type: 'pointerUp', button: 0 },
  ];
}

const perform = (app, actions) => app.command('POST', '/actions', { actions }).catch(() => {});

async function waitForExit(app) {
  await app.waitFor(async () => app.appPids.length > 0 && app.appPids.every((pid) => !alive(pid)), 'the app to exit', 20_000);
}

/** Performs `actions`, then has the window manager close the app's window. */
async function closeByWindowManager(app, actions) {
  // The toplevel of the app's class; GDK's own leader window bears the title too.
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const id = /(0x[0-9a-f]+) "Trelvo": \("io\.trelvo\.editor"/i.exec(tree)?.[1];
  assert.ok(id, tree);
  // Started first, so that the close follows the actions as closely as a click would.
  const wm = spawn('python3', [join(here, 'wm_close.py'), id], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => wm.on('exit', resolve));
  await new Promise((resolve) => wm.stdout.once('data', resolve));
  await perform(app, actions);
  wm.stdin.end('close\n');
  assert.equal(await exited, 0, 'the close message was sent');
}

const routes = [
  {
    name: 'the close button of the title bar',
    async close(app, ui, drag) {
      const button = await ui.rect('.window-control--close');
      assert.ok(button, 'the close button');
      const pointer = [...drag, { type: 'pointerMove', x: Math.round(button.cx), y: Math.round(button.cy), duration: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
      await perform(app, [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointer }]);
    },
  },
  {
    name: 'Ctrl+Q',
    async close(app, ui, drag) {
      const keys = [
        ...drag.map(() => ({ type: 'pause', duration: 0 })),
        { type: 'keyDown', value: CONTROL },
        { type: 'keyDown', value: 'q' },
        { type: 'keyUp', value: 'q' },
        { type: 'keyUp', value: CONTROL },
      ];
      const pointer = [...drag, ...Array.from({ length: 4 }, () => ({ type: 'pause', duration: 0 }))];
      await perform(app, [
        { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointer },
        { type: 'key', id: 'keyboard', actions: keys },
      ]);
    },
  },
  {
    name: 'the window manager',
    missing: wmCloseMissing,
    async close(app, ui, drag) {
      await closeByWindowManager(app, [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: drag }]);
    },
  },
];

let first = true;
for (const route of routes) {
  test(`a card drawn just before a close by ${route.name} is on disk after the app exits`, async (t) => {
    if (!precondition(t, route.missing?.())) return;
    const { app, ui } = await openWorkspace(first);
    first = false;
    try {
      const before = Math.max(storedCards(), 0);
      await route.close(app, ui, await cardDrag(ui));
      await waitForExit(app);
      assert.equal(storedCards(), before + 1, 'the card drawn before the close is stored');
    } finally {
      await app.stop();
    }
  });
}

/** A new text block, open for typing, whose empty first form is already on disk. */
async function openTextBlock(app, ui) {
  await ui.clickButton(/^text tool$/i);
  const before = storedElements().length;
  const at = await ui.emptySpot({ margin: 90 });
  assert.ok(at, 'an empty spot for a text block');
  await ui.clickAt(at);
  await app.waitFor(async () => app.execute(`return document.querySelector('.canvas-stage [role=status][aria-live=polite]')?.textContent === 'Text added. Start typing.'`), 'the new text block');
  await app.waitFor(() => storedElements().length === before + 1, 'the empty text block on disk');
}

// The typed keys and the close go in one sequence of input, well within the text block's commit
// delay, so the close always meets text that no save has taken yet.
const typing = (text) => [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
const textRoutes = [
  {
    name: 'the close button of the title bar',
    async close(app, ui, keys) {
      const button = await ui.rect('.window-control--close');
      assert.ok(button, 'the close button');
      const pointer = [
        ...keys.map(() => ({ type: 'pause', duration: 0 })),
        { type: 'pointerMove', x: Math.round(button.cx), y: Math.round(button.cy), duration: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ];
      await perform(app, [
        { type: 'key', id: 'keyboard', actions: [...keys, ...Array.from({ length: 3 }, () => ({ type: 'pause', duration: 0 }))] },
        { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointer },
      ]);
    },
  },
  {
    name: 'Ctrl+Q',
    async close(app, ui, keys) {
      const quit = [{ type: 'keyDown', value: CONTROL }, { type: 'keyDown', value: 'q' }, { type: 'keyUp', value: 'q' }, { type: 'keyUp', value: CONTROL }];
      await perform(app, [{ type: 'key', id: 'keyboard', actions: [...keys, ...quit] }]);
    },
  },
  {
    name: 'the window manager',
    missing: wmCloseMissing,
    async close(app, ui, keys) {
      await closeByWindowManager(app, [{ type: 'key', id: 'keyboard', actions: keys }]);
    },
  },
  {
    name: "the page's window.close()",
    async close(app, ui, keys) {
      await perform(app, [{ type: 'key', id: 'keyboard', actions: keys }]);
      await app.execute(`setTimeout(() => window.close(), 0); return true;`).catch(() => {});
    },
  },
];

for (const route of textRoutes) {
  test(`text typed just before a close by ${route.name} is on disk after the app exits`, async (t) => {
    if (!precondition(t, route.missing?.())) return;
    const { app, ui } = await openWorkspace(first);
    first = false;
    try {
      await openTextBlock(app, ui);
      const typed = `Typed at once ${textRoutes.indexOf(route)}`;
      await route.close(app, ui, typing(typed));
      await waitForExit(app);
      const texts = storedElements().filter((e) => e.type === 'text').map((e) => e.html);
      assert.ok(texts.includes(typed), `the typed text is stored: ${JSON.stringify(texts)}`);
    } finally {
      await app.stop();
    }
  });
}
