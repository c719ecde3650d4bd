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
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing());

const home = mkdtempSync(join(tmpdir(), 'trelvo-selto-home-'));
const library = join(home, 'Documents', 'Trelvo');
const service = accountServiceForTests();
const openApp = async () => openAppIn(home, await service.appEnv());

// Buttons are matched by their text or accessible name, case-insensitively, so that "New workspace"
// and "Create Workspace", "New panel" and "New Panel" all match.
const clickButton = (app, pattern) =>
  app.execute(
    `const pattern = new RegExp(arguments[0], 'i');
     const b = [...document.querySelectorAll('button')].find((b) =>
       (pattern.test(b.textContent.trim()) || pattern.test((b.getAttribute('aria-label') ?? '').trim())) && !b.disabled && b.checkVisibility());
     if (!b) return false; b.click(); return true;`,
    [pattern.source],
  );

async function fillDialog(app, value) {
  await app.waitFor(async () => app.execute(`return !!document.querySelector('[role=dialog] input')`), 'the dialog');
  await app.execute(
    `const input = document.querySelector('[role=dialog] input');
     input.value = arguments[0];
     input.dispatchEvent(new Event('input', { bubbles: true }));
     document.querySelector('[role=dialog] form').requestSubmit();
     return true;`,
    [value],
  );
  await app.waitFor(async () => app.execute(`return !document.querySelector('[role=dialog]')`), 'the dialog to close');
}

const openSelto = (app) => app.execute(`document.getElementById('trelvo-section-selto').click(); return true;`);

test('a workspace and a panel made on the Selto screens survive a restart', async () => {
  let app = await openApp();
  let canvasText;
  try {
    const user = await app.invoke('auth_register', { username: `selto_${process.pid}`, password: 'canvas password' });
    assert.equal(user.ok, true, JSON.stringify(user));
    await app.execute(`location.reload(); return true;`);
    await app.waitFor(async () => app.execute(`return !!document.getElementById('trelvo-section-selto')`), 'the signed-in app');
    await openSelto(app);
    await app.waitFor(async () => clickButton(app, /^Create Workspace$/), 'the create workspace button');
    await fillDialog(app, 'Field notes');
    await app.waitFor(async () => clickButton(app, /^New Panel$/), 'the open workspace');
    await fillDialog(app, 'Sources');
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

  app = await openApp();
  try {
    await app.waitFor(async () => app.execute(`return !!document.getElementById('trelvo-section-selto')`), 'the restored session');
    await openSelto(app);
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
