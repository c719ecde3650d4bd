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
