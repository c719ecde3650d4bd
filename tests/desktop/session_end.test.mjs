// A session that the account service ends reaches the screen in the real app: the next edit is
// refused (or Morv's live connection hears of it first), the app shows the sign-in screen, the
// refused edit is not on disk, and signing in again finds the workspace as it was. A refusal met
// by the page's own request signs out the same way.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { CanvasDriver, ENTER } from './canvas_driver.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing());

const home = mkdtempSync(join(tmpdir(), 'trelvo-session-end-home-'));
const workspaceDir = join(home, 'Documents', 'Trelvo', 'Before the end.qxw');
const canvasFile = join(workspaceDir, '.trelvo', 'canvas.json');
const USER = `ended_${process.pid % 100000}`;
const PASSWORD = 'session password';
const service = accountServiceForTests();

async function endSession() {
  const response = await fetch(`${service.service.controlOrigin}/sessions/revoke`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username: USER }),
  });
  assert.equal(response.status, 200, await response.text());
}

const signInShown = (app) => app.execute(`return !!document.querySelector('.auth-card form') && !document.querySelector('.app-shell');`);
const signedIn = (app) => app.execute(`return !!document.querySelector('.app-shell') && !!document.getElementById('trelvo-section-selto');`);

async function openSelto(ui) {
  await ui.app.waitFor(async () => {
    if (await ui.app.execute(`return document.getElementById('trelvo-section-selto')?.checked === true`)) return true;
    const label = await ui.find('label[for="trelvo-section-selto"]');
    if (label) await ui.click(label).catch(() => {});
    return false;
  }, 'the Selto section');
}

async function drawCard(ui) {
  await ui.clickButton(/^card tool$/i);
  const at = await ui.emptySpot({ margin: 90 });
  assert.ok(at, 'an empty spot for a card');
  await ui.drag({ x: at.x - 80, y: at.y - 50 }, { x: at.x + 80, y: at.y + 50 });
}

const storedElements = () => {
  try {
    return JSON.parse(readFileSync(canvasFile, 'utf8')).elements?.length ?? 0;
  } catch {
    return -1;
  }
};

test('an ended session shows the sign-in screen, stores no refused edit, and the workspace is there after signing in again', async (t) => {
  const app = await openAppIn(home, await service.appEnv());
  const ui = new CanvasDriver(app);
  try {
    await app.command('POST', '/window/rect', { width: 1440, height: 900 });
    const registered = await app.invoke('auth_register', { username: USER, password: PASSWORD });
    assert.equal(registered.ok, true, JSON.stringify(registered));
    await app.execute(`location.reload(); return true;`);
    await app.waitFor(() => signedIn(app), 'the signed-in app');
    await openSelto(ui);
    await ui.clickButton(/^Create Workspace$/);
    const name = await app.waitFor(() => ui.find('[role=dialog] input'), 'the workspace name field');
    await ui.sendKeys(name, 'Before the end');
    await ui.sendKeys(name, ENTER);
    await app.waitFor(async () => app.execute(`return !document.querySelector('[role=dialog]')`), 'the dialog to close');
    await drawCard(ui);
    await app.waitFor(async () => storedElements() === 1, 'the first card on disk');
    const stored = readFileSync(canvasFile, 'utf8');

    // The service ends the session; the backend meets the refusal at its next authorised request.
    await endSession();
    const presence = await app.invoke('auth_presence');
    assert.deepEqual(presence, { ok: false, value: 'Authentication is required.' });

    // The next edit is refused, and the page signs out at once. Morv's live connection, which the
    // service closes with the session, may hear of it first and sign the page out before or while
    // the card is drawn: either way the sign-in screen comes and nothing refused reaches the disk.
    await drawCard(ui).catch(async (error) => {
      if (!(await signInShown(app))) throw error;
    });
    await app.waitFor(() => signInShown(app), 'the sign-in screen after the refused edit');
    assert.equal(readFileSync(canvasFile, 'utf8'), stored, 'the refused edit is not on disk');

    await app.execute(
      `const field = (label) => [...document.querySelectorAll('label')].find((l) => l.querySelector('span')?.textContent.trim() === label)?.querySelector('input');
       const type = (el, value) => { el.value = value; el.dispatchEvent(new Event('input', { bubbles: true })); };
       type(field('Username'), arguments[0]);
       type(field('Password'), arguments[1]);
       document.querySelector('.auth-card form').requestSubmit();
       return true;`,
      [USER, PASSWORD],
    );
    await app.waitFor(() => signedIn(app), 'the app signed in again');
    await openSelto(ui);
    await ui.clickFound(
      () => ui.find('.file-row:has(.file-row__name)'),
      'the workspace in the library',
    );
    assert.deepEqual(await app.execute(`return [...document.querySelectorAll('.file-row__name')].map((e) => e.textContent.trim());`), ['Before the end.qxw']);
    const screen = await ui.waitScreen((s) => s.elements.length === 1, 'the workspace as it was before the session ended');
    assert.equal(screen.elements[0].kind, 'card');
    assert.equal(readFileSync(canvasFile, 'utf8'), stored);

    // A refusal met by the page's own request (the device list of the settings page) signs out too.
    await endSession();
    await app.execute(`document.querySelector('button.settings-action').click(); return true;`);
    await app.waitFor(() => signInShown(app), 'the sign-in screen after the refused device list');
  } finally {
    await app.stop();
  }
});
