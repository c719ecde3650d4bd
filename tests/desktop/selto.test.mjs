// The knowledge workspace in the real app: signed in against the local account service, the user
// creates a workspace and a panel through the Selto screens; the files are on disk, and after a
// restart the app shows the same workspace with its canvas byte for byte unchanged.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { CanvasDriver, ENTER } from './canvas_driver.mjs';
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing());

const home = mkdtempSync(join(tmpdir(), 'trelvo-selto-home-'));
const library = join(home, 'Documents', 'Trelvo');
const service = accountServiceForTests();
const openApp = async () => {
  const app = await openAppIn(home, await service.appEnv());
  return { app, ui: new CanvasDriver(app) };
};

// Input goes through WebDriver as the user's: element clicks and typed keys.

/** Clicks the Selto tab in the title bar until it is the section shown. */
async function openSelto(ui) {
  await ui.app.waitFor(async () => {
    if (await ui.app.execute(`return document.getElementById('trelvo-section-selto')?.checked === true`)) return true;
    const label = await ui.find('label[for="trelvo-section-selto"]');
    if (label) await ui.click(label).catch(() => {});
    return false;
  }, 'the Selto section');
}

/** Types into the open dialog's field and submits it with Enter. */
async function fillDialog(ui, value) {
  const input = await ui.app.waitFor(() => ui.find('[role=dialog] input'), 'the dialog');
  await ui.sendKeys(input, value);
  await ui.sendKeys(input, ENTER);
  await ui.app.waitFor(async () => ui.app.execute(`return !document.querySelector('[role=dialog]')`), 'the dialog to close');
}

test('a workspace and a panel made on the Selto screens survive a restart', async () => {
  let { app, ui } = await openApp();
  let canvasText;
  try {
    const user = await app.invoke('auth_register', { username: `selto_${process.pid}`, password: 'canvas password' });
    assert.equal(user.ok, true, JSON.stringify(user));
    await app.execute(`location.reload(); return true;`);
    await app.waitFor(async () => app.execute(`return !!document.getElementById('trelvo-section-selto')`), 'the signed-in app');
    await openSelto(ui);
    await ui.clickButton(/^Create Workspace$/i, 'the create workspace button');
    await fillDialog(ui, 'Field notes');
    await ui.clickButton(/^New Panel$/i, 'the open workspace');
    await fillDialog(ui, 'Sources');
    const dir = join(library, 'Field notes.qxw');
    await app.waitFor(async () => {
      try {
        const canvas = JSON.parse(readFileSync(join(dir, '.trelvo', 'canvas.json'), 'utf8'));
        return canvas.placements?.length === 1;
      } catch {
        return false;
      }
    }, 'the panel placement on disk');
    canvasText = readFileSync(join(dir, '.trelvo', 'canvas.json'), 'utf8');
    assert.equal(readdirSync(join(dir, 'objects')).length, 1);
  } finally {
    await app.stop();
  }

  ({ app, ui } = await openApp());
  try {
    await app.waitFor(async () => app.execute(`return !!document.getElementById('trelvo-section-selto')`), 'the restored session');
    await openSelto(ui);
    await app.waitFor(
      async () => app.execute(`return document.body.innerText.includes('Field notes')`),
      'the workspace in the library',
    );
    assert.equal(readFileSync(join(library, 'Field notes.qxw', '.trelvo', 'canvas.json'), 'utf8'), canvasText);
    const listing = await app.invoke('list_workspaces');
    assert.deepEqual(listing.value.files.map((f) => f.name), ['Field notes']);
  } finally {
    await app.stop();
  }
});

test('a panel carried out of the Contents panel lands on the canvas where it is let go, and is stored there', async () => {
  const carryHome = mkdtempSync(join(tmpdir(), 'trelvo-selto-carry-'));
  const app = await openAppIn(carryHome, await service.appEnv());
  const ui = new CanvasDriver(app);
  try {
    await app.command('POST', '/window/rect', { width: 1440, height: 900 });
    const user = await app.invoke('auth_register', { username: `carry_${process.pid}`, password: 'canvas password' });
    assert.equal(user.ok, true, JSON.stringify(user));
    const created = await app.invoke('create_workspace', { name: 'Carry' });
    assert.equal(created.ok, true, JSON.stringify(created));
    const panel = await app.invoke('create_object', { workspaceId: created.value.id, title: 'Carried' });
    assert.equal(panel.ok, true, JSON.stringify(panel));
    await app.execute(`location.reload(); return true;`);
    await app.waitFor(() => ui.find('#trelvo-section-selto'), 'the signed-in app');
    await openSelto(ui);
    await ui.clickFound(() => ui.find('#selto-workspace-panel .file-row'), 'the workspace row');
    const rowCentre = () =>
      app.execute(`
        const row = [...document.querySelectorAll('#selto-contents-panel button.content-node--panel')].find((b) => b.textContent.includes('Carried'));
        if (!row) return null;
        const r = row.getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
    const from = await app.waitFor(async () => {
      const at = await rowCentre();
      const toggle = at ? null : await ui.find('[aria-label="Show Contents panel"]');
      if (toggle) await ui.click(toggle).catch(() => {});
      return at;
    }, 'the panel in the Contents panel');
    const to = await app.waitFor(() => ui.emptySpot({ margin: 120 }), 'an empty spot on the canvas');
    await ui.drag(from, to, { steps: 14 });

    const canvasFile = join(carryHome, 'Documents', 'Trelvo', 'Carry.qxw', '.trelvo', 'canvas.json');
    const stored = await app.waitFor(() => {
      try {
        return JSON.parse(readFileSync(canvasFile, 'utf8')).placements?.find((p) => p.objectId === panel.value.id) ?? null;
      } catch {
        return null;
      }
    }, 'the carried panel on disk');
    // Its top-left corner is where the pointer let go.
    const corner = await app.execute(
      `const r = document.querySelector('[data-canvas-positioner-id="' + arguments[0] + '"]').getBoundingClientRect(); return { x: r.left, y: r.top };`,
      [panel.value.id],
    );
    assert.ok(Math.abs(corner.x - to.x) <= 3 && Math.abs(corner.y - to.y) <= 3, `${JSON.stringify(corner)} vs ${JSON.stringify(to)}`);
    assert.ok(Number.isInteger(stored.x) && Number.isInteger(stored.y));
    assert.equal(await app.execute(`return document.querySelector('.object-drag-card') === null`), true);
  } finally {
    await app.stop();
  }
});
