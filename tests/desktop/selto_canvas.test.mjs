// The knowledge canvas end to end in the real app against the real backend and store: the user
// builds a workspace with panels, cards, text, arrows (one from a phrase), an image and a video
// from files and by paste, moves a card into a panel, zooms, pans, undoes and redoes, searches,
// uses the Contents tree and switches sections; after a restart everything is there as it was,
// the files byte for byte unchanged.
//
// Input goes through WebDriver as the user's: element clicks, pointer drags, wheel turns, key
// presses, and file paths typed into the media chooser. What has no WebDriver form runs in the
// page: the paste of files (a ClipboardEvent carrying a DataTransfer, since WebDriver cannot fill
// the clipboard), reading what the screen shows, and the sign-up through the bridge before it.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { ARROW_LEFT, CONTROL, CanvasDriver, ENTER, ESCAPE, SHIFT, fileDigests, readCanvas } from './canvas_driver.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing());

const fixtures = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');
const IMAGE = join(fixtures, 'chart.png');
const VIDEO = join(fixtures, 'clip.webm');
const home = mkdtempSync(join(tmpdir(), 'trelvo-canvas-home-'));
const library = join(home, 'Documents', 'Trelvo');
const WORKSPACE = 'Sound atlas';
const workspaceDir = join(library, `${WORKSPACE}.qxw`);
// Screenshots of the populated canvas go here when the variable names a folder.
const shots = process.env.TRELVO_SCREENSHOT_DIR;

const CREATE_WORKSPACE = /^Create Workspace$/;
const NEW_PANEL = /^New Panel$/;

const service = accountServiceForTests();

async function openApp() {
  const app = await openAppIn(home, await service.appEnv());
  await app.command('POST', '/window/rect', { width: 1440, height: 900 });
  return { app, ui: new CanvasDriver(app) };
}

async function screenshot(app, name) {
  if (!shots) return;
  // Decoded pictures and first video frames reach the screen a little after they load.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  writeFileSync(join(shots, `selto-shot-${name}.png`), await app.screenshot());
}

/** Clicks the section's tab (the label of its radio button) in the app bar until it is the shown one. */
async function openSection(ui, id) {
  await ui.app.waitFor(async () => {
    if (await ui.app.execute(`return document.getElementById(arguments[0])?.checked === true`, [`trelvo-section-${id}`])) return true;
    const label = await ui.find(`label[for="trelvo-section-${id}"]`);
    if (label) await ui.click(label).catch(() => {});
    return false;
  }, `the ${id} section`);
}

/** Fills the open dialog's field by typing and submits it with Enter. */
async function fillDialog(ui, field, value) {
  const input = await ui.app.waitFor(() => ui.find(`[role=dialog] ${field}`), `the dialog field ${field}`);
  await ui.sendKeys(input, value);
  await ui.sendKeys(input, ENTER);
  await ui.app.waitFor(async () => ui.app.execute(`return !document.querySelector('[role=dialog]')`), 'the dialog to close');
}

async function chooseTool(ui, name) {
  await ui.clickButton(new RegExp(`^${name} tool$`, 'i'));
  await ui.waitScreen((s) => s.activeTool?.toLowerCase() === `${name} tool`.toLowerCase(), `the ${name} tool`);
}

/** Draws a card of about 160 × 100 pixels on an empty part of the main surface near `near`. */
async function drawCard(ui, near) {
  await chooseTool(ui, 'card');
  const at = await ui.emptySpot({ near, margin: 90 });
  assert.ok(at, 'an empty spot for a card');
  const before = (await ui.screen()).elements.length;
  await ui.drag({ x: at.x - 80, y: at.y - 50 }, { x: at.x + 80, y: at.y + 50 });
  const screen = await ui.waitScreen((s) => s.elements.length === before + 1 && s.announcement === 'Card added on canvas.', 'the drawn card');
  assert.equal(screen.activeTool, 'Select tool');
  return screen.elements.at(-1);
}

const elementRect = (ui, id) => ui.rect(`.canvas-surface [data-canvas-element-id="${id}"]`);
const centreOf = (ui, id) => elementRect(ui, id).then((r) => ({ x: r.cx, y: r.cy }));
const headerOf = (ui, panelId) => ui.rect(`[data-canvas-positioner-id="${panelId}"] .canvas-card-drag-handle`);
const bodyOf = (ui, panelId) => ui.rect(`[data-canvas-positioner-id="${panelId}"] .card-nested-canvas`);
const byKind = (screen, kind) => screen.elements.filter((e) => e.kind === kind);
const find = (screen, id) => screen.elements.find((e) => e.id === id);

/** The canvas position of a panel, from its frame's transform. */
async function panelAt(ui, panelId) {
  const panel = (await ui.screen()).panels.find((p) => p.id === panelId);
  const [x, y] = panel.transform.match(/-?[\d.]+(?=px)/g).map(Number);
  return { x, y };
}

/** Drags a panel by its header by (dx, dy) screen pixels, at zoom 1. */
async function dragPanel(ui, panelId, dx, dy) {
  await ui.app.waitFor(() => ui.app.execute(`return !document.querySelector('.canvas-card--entering')`), 'the panel entry to end');
  // A new panel is brought into view by a smooth scroll; the press waits for the canvas to settle.
  const scrolled = () => ui.app.execute(`const v = document.querySelector('.canvas-viewport'); return v.scrollLeft + ',' + v.scrollTop;`);
  await ui.app.waitFor(async () => {
    const before = await scrolled();
    await new Promise((resolve) => setTimeout(resolve, 150));
    return (await scrolled()) === before;
  }, 'the canvas to stop scrolling');
  const start = await panelAt(ui, panelId);
  const header = await headerOf(ui, panelId);
  const from = { x: header.x + 60, y: header.cy };
  await ui.drag(from, { x: from.x + dx, y: from.y + dy });
  await ui.app.waitFor(async () => {
    const now = await panelAt(ui, panelId);
    return now.x === start.x + dx && now.y === start.y + dy;
  }, 'the panel to move');
}

/** Pastes the files into the window as a clipboard paste carrying them would. */
async function pasteFiles(app, files) {
  return app.execute(
    `const data = new DataTransfer();
     for (const [name, type, base64] of arguments[0])
       data.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name, { type }));
     const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
     document.querySelector('.canvas-viewport').dispatchEvent(event);
     return event.defaultPrevented;`,
    [files.map(([name, type, path]) => [name, type, readFileSync(path).toString('base64')])],
  );
}

/** Waits until the canvas file on disk holds exactly what the screen shows. */
async function waitForDisk(ui, screen) {
  const ids = screen.elements.map((e) => e.id).sort();
  return ui.app.waitFor(() => {
    try {
      const canvas = readCanvas(workspaceDir);
      const stored = canvas.elements.map((e) => e.id).sort();
      return JSON.stringify(stored) === JSON.stringify(ids) && canvas.placements.length === screen.panels.length ? canvas : null;
    } catch {
      return null;
    }
  }, 'the canvas on disk to match the screen');
}

/** The Contents rows as lines, indented by level. */
const contentLines = (rows) => rows.map((row) => `${'  '.repeat(row.level - 1)}${row.label} · ${row.subtitle}`);

/** Waits until both images show their pixels and both videos know their frame size. */
async function waitForMedia(app) {
  await app.waitFor(
    () =>
      app.execute(`const images = [...document.querySelectorAll('.canvas-media img.canvas-media-picture')];
        return images.length === 2 && images.every((i) => i.complete && i.naturalWidth === 120)`),
    'the images shown',
  );
  await app.waitFor(
    () => app.execute(`return [...document.querySelectorAll('.canvas-media video')].filter((v) => v.readyState >= 1 && v.videoWidth === 160).length === 2`),
    'the videos loaded',
  );
}

/** What the canvas file must hold after the story. */
function checkStored(stored, { sources, findings, first, second, text, cardArrow, phraseArrow }) {
  const byId = new Map(stored.elements.map((e) => [e.id, e]));
  assert.deepEqual(stored.placements.map((p) => p.objectId).sort(), [sources.id, findings.id].sort());
  assert.equal(byId.get(first.id).type, 'rectangle');
  assert.equal(byId.get(first.id).parentObjectId, undefined);
  assert.equal(byId.get(second.id).parentObjectId, findings.id);
  const link = byId.get(cardArrow.id);
  assert.equal(link.startAttachment?.elementId, first.id, JSON.stringify(link));
  assert.equal(link.endAttachment?.elementId, second.id, JSON.stringify(link));
  const explained = byId.get(phraseArrow.id);
  assert.equal(explained.startAttachment?.elementId, text.id, JSON.stringify(explained));
  assert.equal(explained.startAttachment?.textRange?.quote, 'water', JSON.stringify(explained));
  assert.equal(explained.endAttachment?.elementId, first.id, JSON.stringify(explained));
  assert.match(byId.get(text.id).html, /Sound travels faster in water/);
  assert.deepEqual(
    stored.elements.filter((e) => e.type === 'media').map((e) => [e.name, e.kind, e.mimeType, e.size]).sort(),
    [
      ['chart.png', 'image', 'image/png', readFileSync(IMAGE).length],
      ['clip.webm', 'video', 'video/webm', readFileSync(VIDEO).length],
      ['pasted-chart.png', 'image', 'image/png', readFileSync(IMAGE).length],
      ['pasted-clip.webm', 'video', 'video/webm', readFileSync(VIDEO).length],
    ],
  );
}

/** The percentage the zoom control shows, as a number. */
const zoomOf = (screen) => Number.parseInt(screen.zoom, 10);

test('a canvas built in the real app comes back as it was after a restart', async () => {
  let { app, ui } = await openApp();
  let built;
  let contents;
  let digests;
  let defaultCamera;
  try {
    const user = await app.invoke('auth_register', { username: `canvas_${process.pid}`, password: 'canvas password' });
    assert.equal(user.ok, true, JSON.stringify(user));
    await app.execute(`location.reload(); return true;`);
    await app.waitFor(() => ui.find('#trelvo-section-selto'), 'the signed-in app');
    await ui.watchErrors();
    await openSection(ui, 'selto');

    // A workspace with two panels, dragged apart by their headers.
    await ui.clickButton(CREATE_WORKSPACE, 'the create workspace button');
    await fillDialog(ui, '#workspace-name', WORKSPACE);
    let screen = await ui.waitScreen((s) => s.camera?.ready, 'the open workspace');
    defaultCamera = screen.camera;
    assert.equal(screen.zoom, '100%');
    await ui.clickButton(NEW_PANEL, 'the New Panel button');
    await fillDialog(ui, '#panel-title', 'Sources');
    await ui.waitScreen((s) => s.panels.length === 1, 'the first panel');
    await ui.clickButton(NEW_PANEL, 'the New Panel button');
    await fillDialog(ui, '#panel-title', 'Findings');
    screen = await ui.waitScreen((s) => s.panels.length === 2, 'the second panel');
    assert.deepEqual(screen.panels.map((p) => p.title), ['Sources, Panel. Drag or use arrow keys to move.', 'Findings, Panel. Drag or use arrow keys to move.']);
    const [sources, findings] = screen.panels;
    // Each new panel lands clear of the last; both are dragged to fixed places right of the middle.
    const middle = await ui.app.execute(`const r = document.querySelector('.canvas-viewport').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
    for (const [panel, dy] of [[sources, -319], [findings, 81]]) {
      const header = await headerOf(ui, panel.id);
      await dragPanel(ui, panel.id, Math.round(middle.x + 100 - (header.x + 60)), Math.round(middle.y + dy - header.cy));
    }

    // Two cards drawn left of the panels, and an arrow dragged from one to the other.
    const view = await ui.visibleArea();
    const first = await drawCard(ui, { x: view.x + 120, y: view.y + 100 });
    const second = await drawCard(ui, { x: view.x + 120, y: view.y + view.height - 100 });
    await chooseTool(ui, 'arrow');
    await ui.drag(await centreOf(ui, first.id), await centreOf(ui, second.id));
    screen = await ui.waitScreen((s) => byKind(s, 'arrow').length === 1 && s.announcement === 'Arrow added on canvas.', 'the arrow between the cards');
    const cardArrow = byKind(screen, 'arrow')[0];
    assert.equal(cardArrow.panel, null);

    // A text block typed on the canvas; its last word explains the first card by an arrow.
    await chooseTool(ui, 'text');
    await ui.clickAt({ x: view.x + 230, y: view.cy });
    await ui.waitScreen((s) => s.announcement === 'Text added. Start typing.', 'the new text block');
    await ui.type('Sound travels faster in water');
    await ui.press(ARROW_LEFT, { times: 5, shift: true });
    await ui.clickButton(/^Explain selection: Explain selected phrase with an arrow$/, 'Explain selection');
    screen = await ui.waitScreen(
      (s) => s.activeTool === 'Arrow tool' && s.announcement === 'Drag from the highlighted phrase or click an explanation target for “water”.',
      'the armed phrase',
    );
    const text = byKind(screen, 'text')[0];
    assert.equal(text.text, 'Sound travels faster in water');
    await screenshot(app, 'armed');
    await ui.clickAt(await centreOf(ui, first.id));
    screen = await ui.waitScreen((s) => byKind(s, 'arrow').length === 2, 'the phrase arrow');
    const phraseArrow = byKind(screen, 'arrow').find((a) => a.id !== cardArrow.id);

    // The second card dragged into the Findings panel; undo takes it out again, redo puts it back.
    const target = await bodyOf(ui, findings.id);
    await ui.drag(await centreOf(ui, second.id), { x: target.x + 110, y: target.y + 80 });
    screen = await ui.waitScreen((s) => find(s, second.id)?.panel === findings.id && s.announcement === 'Card moved attached to panel.', 'the card inside the panel');
    await ui.clickAt(await ui.emptySpot({ margin: 20 }));
    await ui.chord(CONTROL, 'z');
    screen = await ui.waitScreen((s) => find(s, second.id)?.panel === null && s.announcement === 'Undid the last canvas change.', 'the undone move');
    // The undo is on disk too: the card is back on the canvas, outside the panel.
    await app.waitFor(() => {
      const stored = readCanvas(workspaceDir).elements.find((e) => e.id === second.id);
      return stored !== undefined && stored.parentObjectId === undefined;
    }, 'the undone move in canvas.json');
    await ui.chord(CONTROL, SHIFT, 'z');
    screen = await ui.waitScreen((s) => find(s, second.id)?.panel === findings.id && s.announcement === 'Redid the last canvas change.', 'the redone move');

    // An image and a video from the file chooser, and both again by paste.
    await ui.clickAt(await ui.emptySpot({ margin: 20 }));
    const chooser = await app.execute(`return document.querySelector('input[type=file][aria-label="Choose canvas media"]')`);
    await ui.sendKeys(chooser, `${IMAGE}\n${VIDEO}`);
    screen = await ui.waitScreen((s) => byKind(s, 'media').length === 2 && s.announcement === '2 media items added to the canvas.', 'the chosen media');
    await ui.clickAt(await ui.emptySpot({ margin: 20 }));
    assert.equal(await pasteFiles(app, [['pasted-chart.png', 'image/png', IMAGE], ['pasted-clip.webm', 'video/webm', VIDEO]]), true);
    screen = await ui.waitScreen((s) => byKind(s, 'media').length === 4, 'the pasted media');
    assert.deepEqual(byKind(screen, 'media').map((m) => m.label).sort(), ['image chart.png', 'image pasted-chart.png', 'video clip.webm', 'video pasted-clip.webm']);
    await waitForMedia(app);
    await screenshot(app, 'populated');

    // Zoom with the toolbar and the wheel, then pan by dragging the empty canvas.
    await ui.clickButton(/^Zoom in$/);
    screen = await ui.waitScreen((s) => zoomOf(s) > 100, 'the zoom in');
    const zoomed = zoomOf(screen);
    await ui.wheel(await ui.emptySpot({ margin: 30 }), 240);
    screen = await ui.waitScreen((s) => zoomOf(s) < zoomed, 'the wheel zoom');
    const before = screen.camera;
    const spot = await ui.emptySpot({ margin: 20 });
    await ui.drag(spot, { x: spot.x - 80, y: spot.y - 60 });
    screen = await ui.waitScreen((s) => s.camera.left !== before.left, 'the pan');
    assert.ok(Math.abs(screen.camera.left - before.left - 80) <= 2, JSON.stringify([before, screen.camera]));
    assert.ok(Math.abs(screen.camera.top - before.top - 60) <= 2, JSON.stringify([before, screen.camera]));

    // Search finds the text by its phrase; Enter selects it on the canvas.
    await ui.clickButton(/^Search panels and canvas elements$/);
    const field = await app.waitFor(() => ui.find('input[placeholder="Search canvas…"]'), 'the search field');
    await ui.sendKeys(field, 'water');
    const results = await app.waitFor(
      () =>
        app.execute(`const r = [...document.querySelectorAll('#selto-search-results [role=option]')].map((o) =>
          o.querySelector('strong').textContent.trim() + ' · ' + o.querySelector('strong').nextElementSibling.textContent.trim());
          return r.length ? r : null`),
      'the search results',
    );
    assert.deepEqual(results, ['Sound travels faster in water · Text · Canvas', 'Arrow · Arrow · “water”']);
    await ui.sendKeys(field, ENTER);
    screen = await ui.waitScreen((s) => s.status === 'Text selected', 'the found text selected');
    await ui.sendKeys(field, ESCAPE);
    await app.waitFor(() => app.execute(`return !document.querySelector('input[placeholder="Search canvas…"]')`), 'the search to close');

    // The Contents tree shows the panels with what lies in them; a row focuses its element.
    // Panels come newest first, then the elements in document order, each under its parent.
    assert.deepEqual(contentLines(await ui.contents()), [
      'Findings · Panel',
      '  Card 2 · Card · Panel',
      'Sources · Panel',
      'Card 1 · Card · Canvas',
      '  Arrow · Arrow · Card',
      'Sound travels faster in water · Text · Canvas',
      '  Arrow · Arrow · Text',
      'chart.png · image · Canvas',
      'clip.webm · video · Canvas',
      'pasted-chart.png · image · Canvas',
      'pasted-clip.webm · video · Canvas',
    ]);
    contents = contentLines(await ui.contents());
    await ui.clickButton(/^Focus Card 1 on canvas$/);
    screen = await ui.waitScreen((s) => s.status === 'Card selected', 'the card focused from Contents');

    // Another section and back: the same camera and zoom (taken once the reveal's smooth scroll ends).
    const { camera, zoom } = await ui.restingScreen();
    await openSection(ui, 'pirn');
    await openSection(ui, 'selto');
    screen = await ui.waitScreen((s) => s.camera?.ready, 'the canvas again');
    assert.deepEqual({ camera: screen.camera, zoom: screen.zoom }, { camera, zoom });

    await screenshot(app, 'final');
    for (let i = 0; i < 3; i += 1) await ui.clickButton(/^Zoom out$/);
    await ui.waitScreen((s) => zoomOf(s) < zoomOf({ zoom }), 'the zoomed-out overview');
    await screenshot(app, 'overview');
    built = await ui.screen();
    const stored = await waitForDisk(ui, built);
    checkStored(stored, { sources, findings, first, second, text, cardArrow, phraseArrow });
    digests = fileDigests(workspaceDir);
    // Two panel objects, and four media blobs holding the files' bytes.
    assert.equal(Object.keys(digests).filter((path) => path.startsWith('objects/')).length, 2);
    for (const element of stored.elements.filter((e) => e.type === 'media')) {
      const source = element.name.endsWith('.png') ? IMAGE : VIDEO;
      assert.deepEqual(readFileSync(join(workspaceDir, 'blobs', `media-${element.mediaId}.blob`)), readFileSync(source), element.name);
    }
    assert.equal(Object.keys(digests).filter((path) => path.startsWith('blobs/')).length, 4);
    assert.deepEqual(await ui.errors(), []);
  } finally {
    await app.stop();
  }

  // After a restart: the same canvas at the default camera and zoom, the files untouched — but for a
  // blob of media deleted in an earlier run, which the canvas no longer holds: it goes at the load.
  const leftover = join(workspaceDir, 'blobs', 'media-0f0f0f0f-0000-4000-8000-00000000000f.blob');
  writeFileSync(leftover, 'deleted in an earlier run');
  ({ app, ui } = await openApp());
  try {
    await ui.watchErrors();
    await openSection(ui, 'selto');
    // The library lists the workspace (by its name, with or without the .qxw extension); open it.
    await ui.clickButton(new RegExp(`^${WORKSPACE}(\\.qxw)?(\\s|$)`), 'the workspace in Files');
    const screen = await ui.waitScreen((s) => s.camera?.ready && s.elements.length === built.elements.length, 'the reopened canvas');
    assert.deepEqual(screen.elements, built.elements);
    assert.deepEqual(screen.panels, built.panels);
    assert.deepEqual(contentLines(await ui.contents()), contents);
    assert.equal(screen.zoom, '100%');
    assert.deepEqual((await ui.restingScreen()).camera, defaultCamera);
    await waitForMedia(app);
    await screenshot(app, 'restarted');
    await app.waitFor(() => !existsSync(leftover), 'the leftover blob to be swept');
    assert.deepEqual(fileDigests(workspaceDir), digests);
    assert.deepEqual(await ui.errors(), []);
  } finally {
    await app.stop();
  }
  assert.deepEqual(fileDigests(workspaceDir), digests);
});
