// Authentication end to end in the real app: the sign-in screen and the account panel drive the
// auth_* commands against the local account service, with the session key in the real keyring of
// the test environment.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { pbkdf2Sync } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { CanvasDriver, CONTROL } from './canvas_driver.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing());

const binary = process.env.TRELVO_BINARY;
const shots = process.env.TRELVO_SCREENSHOT_DIR ?? '/tmp';
const account = accountServiceForTests();
let app;
const home = mkdtempSync(join(tmpdir(), 'trelvo-home-'));
const startApp = async () => AppSession.start({ binary, home, env: await account.appEnv() });

// A second device talking to the service directly, in the desktop form.
const proof = (username, password) =>
  pbkdf2Sync(password, `ternobaulta:quiltmark:k7:${username.trim().toLowerCase()}`, 600_000, 32, 'sha256').toString('base64url');

// Each call on a connection of its own: the service closes idle ones after five seconds, and a proof
// computed on this thread on a loaded machine can take longer, so a kept connection may already be
// closed by the time the call is written to it.
async function api(method, path, { key, body } = {}) {
  const response = await fetch(`${account.service.origin}${path}`, {
    method,
    headers: {
      connection: 'close',
      ...(key ? { authorization: `Bearer ${key}` } : {}),
      ...(body ? { 'content-type': 'application/json' } : {}),
    },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null };
}

async function otherDevice(username, password) {
  const answer = await api('POST', '/api/auth/desktop/login', {
    body: { deviceName: 'Second device', passwordProof: proof(username, password), username },
  });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body.sessionToken;
}

// Page helpers, run inside the app. Values go in through input events so the components see them.
const PAGE = `
  const q = (s) => document.querySelector(s);
  const byText = (sel, text) => [...document.querySelectorAll(sel)].find((el) => el.textContent.trim().includes(text));
  const type = (el, value) => { el.value = value; el.dispatchEvent(new Event('input', { bubbles: true })); };
  const field = (label) => [...document.querySelectorAll('label')].find((l) => l.querySelector('span')?.textContent.trim() === label)?.querySelector('input, textarea');
`;

const run = (script, args = []) => app.execute(`${PAGE}\n${script}`, args);
const waitFor = (script, what, timeoutMs = 30_000) => app.waitFor(() => run(script), what, timeoutMs);

async function waitSignInForm() {
  await waitFor(`return !!q('.auth-card form');`, 'the sign-in form');
}

async function waitSignedIn() {
  await waitFor(`return !!q('.app-shell');`, 'the signed-in shell');
}

async function openSettings() {
  await run(`q('button.settings-action').click(); return true;`);
  await waitFor(`return !!q('.account-settings');`, 'the account panel');
}

async function signIn(username, password, mode = 'login') {
  await waitSignInForm();
  await run(
    `if (arguments[2] === 'register') byText('[role=tab]', 'Register').click();
     await new Promise((r) => requestAnimationFrame(r));
     type(field('Username'), arguments[0]);
     type(field('Password'), arguments[1]);
     if (arguments[2] === 'register') type(field('Confirm password'), arguments[1]);
     q('.auth-card form').requestSubmit();
     return true;`,
    [username, password, mode],
  );
}

async function alertText() {
  return waitFor(`const a = q('.auth-card [role=alert]'); return a && a.textContent.trim();`, 'the sign-in message');
}

async function logOut() {
  await run(`byText('button', 'Log out').click(); return true;`);
  await waitSignInForm();
}

async function shownUser() {
  return waitFor(`const u = q('.account-username'); return u && u.textContent.trim();`, 'the user name');
}

async function sessionCount() {
  return run(`return document.querySelectorAll('.session-item').length;`);
}

async function reloadSessions() {
  // Leaving the section and coming back loads the list again.
  await run(`document.querySelector('input[aria-label="Pirn"]').click(); return true;`);
  await new Promise((r) => setTimeout(r, 200));
  await openSettings();
}

async function screenshot(name) {
  // Let the entry animations finish and a fresh frame be painted.
  await new Promise((r) => setTimeout(r, 1200));
  const path = join(shots, name);
  writeFileSync(path, await app.screenshot());
  console.log(`screenshot: ${path}`);
}

const suffix = Date.now().toString(36).slice(-6);
const name = `dora_${suffix}`;
const renamed = `Dora_N_${suffix}`;
const password = 'first secret';
const newPassword = 'second secret ✓';

before(async () => {
  app = await startApp();
});

// Never let a stuck shut-down hold the run: each step gets a bounded wait.
const bounded = (promise, ms) => Promise.race([promise, new Promise((r) => setTimeout(r, ms).unref())]);

after(async () => {
  await bounded(app?.stop(), 15_000);
});

test('authentication in the desktop app', async (t) => {
  await t.test('registers after the session check', async () => {
    await waitSignInForm();
    // A fresh home has no session key: the shell may say so, or nothing when its read came late.
    assert.notEqual(await run(`return window.__TRELVO_SHELL__.sessionStored ?? null;`), true);
    // The style sheet is applied: the card is drawn from the design tokens, not as bare HTML.
    assert.ok(await run(`return document.querySelector('link[rel=stylesheet]').sheet.cssRules.length;`) > 0);
    assert.equal(await run(`return getComputedStyle(q('.auth-card')).borderTopLeftRadius;`), '25px');
    assert.match(await run(`return q('.security-note').textContent;`), /Your session key stays in secure system storage\./);
    // Nothing to scroll into: the ambient shapes past the bottom edge are clipped to the screen.
    assert.equal(await run(`const s = q('.auth-screen'); return s.scrollHeight - s.clientHeight;`), 0);
    await screenshot('trelvo-sign-in.png');
    await signIn(name, password, 'register');
    await waitSignedIn();
    await openSettings();
    assert.equal(await shownUser(), name);
    await waitFor(`return document.querySelectorAll('.session-item').length === 1;`, 'the sessions list');
    assert.match(await run(`return q('.session-item--current').textContent;`), /Active on this device/);
    await screenshot('trelvo-account-settings.png');
    await run(`q('.sessions-card').scrollIntoView({ block: 'start' }); return true;`);
    await screenshot('trelvo-account-sessions.png');
  });

  await t.test('a reload after signing in shows the signed-in shell, not what the start found', async () => {
    // The window's first document was told that no session was stored; a later one must ask.
    await run(`window.__beforeReload = true; location.reload(); return true;`);
    await waitFor(`return !window.__beforeReload && document.readyState === 'complete' && !!q('.app-shell');`, 'the signed-in shell after the reload');
    assert.equal(await run(`return !!q('.auth-card');`), false);
    assert.equal(await run(`return window.__TRELVO_SHELL__.sessionStored ?? null;`), null);
  });

  await t.test('a restart finds the session restored from the keyring', async () => {
    await app.stop();
    app = await startApp();
    await waitSignedIn();
    assert.notEqual(await run(`return window.__TRELVO_SHELL__.sessionStored ?? null;`), false);
    await openSettings();
    assert.equal(await shownUser(), name);
  });

  await t.test('a stored session whose check fails shows the sign-in screen with the reason, and is kept', async () => {
    await app.stop();
    await account.service.stop();
    try {
      app = await startApp();
      await waitSignInForm();
      assert.equal(await alertText(), 'The authentication service could not be reached.');
    } finally {
      await account.service.start();
    }
    await app.stop();
    app = await startApp();
    await waitSignedIn();
    await openSettings();
    assert.equal(await shownUser(), name);
  });

  await t.test('a wrong password shows the service sentence', async () => {
    await logOut();
    await signIn(name, 'not the password');
    assert.equal(await alertText(), 'Invalid username or password.');
    await signIn(name, password);
    await waitSignedIn();
  });

  await t.test('changes the name and signs in with the new one', async () => {
    await openSettings();
    await run(`byText('button', 'Change username').click(); return true;`);
    await waitFor(`return !!q('#new-username');`, 'the change dialog');
    await run(
      `type(q('#new-username'), arguments[0]); type(q('#current-account-password'), arguments[1]);
       q('.softui-dialog form').requestSubmit(); return true;`,
      [renamed, password],
    );
    await waitFor(`return !q('#new-username');`, 'the dialog to close');
    assert.equal(await shownUser(), renamed.toLowerCase());
    await logOut();
    await signIn(renamed, password);
    await waitSignedIn();
    await openSettings();
    assert.equal(await shownUser(), renamed.toLowerCase());
  });

  await t.test('a password change signs the other session out at its next request', async () => {
    const other = await otherDevice(renamed, password);
    await reloadSessions();
    await waitFor(`return document.querySelectorAll('.session-item').length === 2;`, 'two sessions');
    await run(`byText('button', 'Change password').click(); return true;`);
    await waitFor(`return !!q('#new-account-password');`, 'the password dialog');
    await run(
      `type(q('#current-account-password'), arguments[0]); type(q('#new-account-password'), arguments[1]);
       type(q('#confirm-account-password'), arguments[1]); q('.softui-dialog form').requestSubmit(); return true;`,
      [password, newPassword],
    );
    await waitFor(`return !q('#new-account-password');`, 'the dialog to close', 60_000);
    await waitFor(`return document.querySelectorAll('.session-item').length === 1;`, 'one session left');
    assert.equal((await api('GET', '/api/auth/me', { key: other })).status, 401);

    // And the other way round: this app is the session that the change ends.
    const changer = await otherDevice(renamed, newPassword);
    const back = await api('PATCH', '/api/auth/account/password', {
      key: changer,
      body: { currentPasswordProof: proof(renamed, newPassword), newPasswordProof: proof(renamed, password) },
    });
    assert.equal(back.status, 200);
    // The device list is this app's next request; its refusal shows the sign-in screen at once.
    await run(`document.querySelector('input[aria-label="Pirn"]').click(); return true;`);
    await new Promise((r) => setTimeout(r, 200));
    await run(`q('button.settings-action').click(); return true;`);
    await waitSignInForm();
    await signIn(renamed, password);
    await waitSignedIn();
    await api('POST', '/api/auth/logout', { key: changer });
  });

  await t.test('reveals the seed once and signs in with it in capitals over two lines', async () => {
    await openSettings();
    await run(`q('.seed-reveal-button').click(); return true;`);
    const seed = await waitFor(`const c = q('code.account-seed'); return c && c.textContent.trim();`, 'the seed');
    assert.match(seed, /^[0-9a-f]{8}( [0-9a-f]{8}){7}$/);
    // The copy goes through the shell, which takes the seed off the clipboard again after a while.
    const ui = new CanvasDriver(app);
    await ui.clickSelector('.seed-copy-button');
    assert.equal(
      await waitFor(`const n = q('.seed-clipboard-note'); return n && n.textContent.trim();`, 'the clipboard note'),
      'The clipboard is cleared in 60 seconds if it still holds the seed.',
    );
    await run(`q('.seed-hide-button').click(); return true;`);
    await waitFor(`return !!q('.seed-issued');`, 'the revealed mark');
    await logOut();
    await run(`q('.seed-entry').click(); return true;`);
    await waitFor(`return !!q('#seed-input');`, 'the seed form');
    // A real paste shows what the system clipboard holds.
    await ui.sendKeys(await ui.found('#seed-input'), `${CONTROL}v${CONTROL}`);
    assert.equal(await run(`return q('#seed-input').value;`), seed);
    const groups = seed.toUpperCase().split(' ');
    await run(`type(q('#seed-input'), arguments[0]); q('.auth-card form').requestSubmit(); return true;`, [
      `${groups.slice(0, 4).join('  ')}\n${groups.slice(4).join('   ')}`,
    ]);
    await waitSignedIn();
    await openSettings();
    assert.equal(await shownUser(), renamed.toLowerCase());
    assert.equal(await run(`return !!q('.seed-issued') && !q('.seed-reveal-button');`), true);
  });

  await t.test('terminates another session, then the current one', async () => {
    const other = await otherDevice(renamed, password);
    await reloadSessions();
    await waitFor(`return document.querySelectorAll('.session-item').length === 2;`, 'two sessions');
    assert.equal(await run(`return q('.session-item:not(.session-item--current) .session-name').textContent.trim();`), 'Second device');
    await run(`q('.session-item:not(.session-item--current) .terminate-session').click(); return true;`);
    await waitFor(`return document.querySelectorAll('.session-item').length === 1;`, 'the other session to go');
    assert.equal((await api('GET', '/api/auth/me', { key: other })).status, 401);
    await run(`q('.session-item--current .terminate-session').click(); return true;`);
    await waitSignInForm();
  });

  await t.test('signing out with the service stopped still signs out and forgets the key', async () => {
    await signIn(renamed, password);
    await waitSignedIn();
    await openSettings();
    await account.service.stop();
    await logOut();
    await account.service.start();
    await app.stop();
    app = await startApp();
    await waitSignInForm();
  });
});
