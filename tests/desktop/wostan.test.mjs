// Wostan in the real app (WebKitGTK under Xvfb, WebDriver input) against the local account
// service: a superadmin opens the section from the title bar, bans a second account through the
// dialog (its session ends at once) and unbans it; a member's app shows no Wostan section. The
// dialog keeps the keys in this engine too: the focus is in it, Tab goes round inside, and Escape
// gives the focus back to the Ban button. A title shows in the page's own tooltip under a real
// pointer, and goes when a dialog covers its button.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { accountServiceForTests, registerDesktopAccount, serviceMissing } from './account_service.mjs';
import { CanvasDriver, ESCAPE } from './canvas_driver.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing());

const account = accountServiceForTests();
const suffix = `${process.pid}`.slice(-5);
const shots = process.env.TRELVO_SCREENSHOTS_DIR;

async function control(path, body) {
  const answer = await fetch(`${account.service.controlOrigin}${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(answer.ok, true, `${path}: ${await answer.text()}`);
}

const me = async (key) =>
  (await fetch(`${account.service.origin}/api/auth/me`, { headers: { authorization: `Bearer ${key}` } })).status;

async function signedInApp(username) {
  const app = await AppSession.start({ binary: process.env.TRELVO_BINARY, env: await account.appEnv() });
  await app.command('POST', '/window/rect', { width: 1440, height: 900 });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
  const user = await app.invoke('auth_register', { username, password: 'operator password' });
  assert.equal(user.ok, true, JSON.stringify(user));
  return app;
}

// The title bar's section tabs and its account buttons (Wostan sits among the latter).
const sections = (app) =>
  app.execute(`return [
    ...[...document.querySelectorAll('input[id^="trelvo-section-"]')].map((i) => i.id.slice(15)),
    ...[...document.querySelectorAll('.header-actions button.header-action')].map((b) => b.textContent.trim().toLowerCase()),
  ];`);

test('a superadmin bans and unbans an account from the Wostan section', async () => {
  const root = `root_${suffix}`;
  const member = `member_${suffix}`;
  const memberKey = await registerDesktopAccount(account.service, member);
  const app = await signedInApp(root);
  const ui = new CanvasDriver(app);
  try {
    await control('/users/role', { username: root, role: 'superadmin' });
    await app.execute(`location.reload(); return true;`);
    await app.waitFor(async () => (await sections(app)).includes('wostan'), 'the Wostan section in the title bar');
    await ui.clickButton(/^Wostan$/, 'the Wostan button');
    const rowButton = (label) =>
      app.execute(
        `const row = [...document.querySelectorAll('tr')].find((r) => r.textContent.includes(arguments[0]));
         return row ? [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[1] && !b.disabled) ?? null : null;`,
        [member, label],
      );
    const focusInDialog = () => app.execute(`return !!document.querySelector('[role=dialog]')?.contains(document.activeElement)`);
    const focusOnBan = () =>
      app.execute(
        `const el = document.activeElement;
         return !!el && el.textContent.trim() === 'Ban' && !!el.closest('tr')?.textContent.includes(arguments[0]);`,
        [member],
      );
    await ui.clickFound(() => rowButton('Ban'), "the member's Ban button");
    await app.waitFor(() => ui.find('[role=dialog]'), 'the ban dialog');
    await app.waitFor(focusInDialog, 'the focus in the ban dialog');
    for (let i = 0; i < 5; i += 1) {
      await ui.press('\uE004', { shift: i % 2 === 1 });
      const at = await app.execute(`const el = document.activeElement; return el ? el.tagName + ' ' + (el.getAttribute('aria-label') ?? el.textContent.trim().slice(0, 30)) : 'none'`);
      assert.equal(await focusInDialog(), true, `Tab ${i + 1} stays in the dialog, not on ${at}`);
    }
    await ui.press(ESCAPE);
    await app.waitFor(async () => (await app.execute(`return document.querySelector('[role=dialog]') === null`)) === true, 'the dialog closed');
    await app.waitFor(focusOnBan, 'the focus back on the Ban button');
    // The page's own tooltip, with no title left for the engine to draw one from.
    await app.waitFor(async () => (await rowButton('Ban')) !== null, 'the row back');
    const refresh = await ui.rect('.wostan button[aria-label="Refresh users"]');
    await ui.hover({ x: refresh.cx, y: refresh.cy });
    const tip = () =>
      app.execute(`const t = document.querySelector('.app-tooltip'); return t && !t.hidden ? t.textContent : null;`);
    assert.equal(await app.waitFor(tip, 'the tooltip of Refresh users'), 'Refresh users');
    assert.equal(await app.execute(`return document.querySelector('.wostan button[aria-label="Refresh users"]').getAttribute('title')`), null);
    if (shots) writeFileSync(join(shots, 'desktop-wostan-tooltip.png'), await app.screenshot());
    await app.execute(`arguments[0].click(); return true;`, [await rowButton('Reset seed')]);
    await app.waitFor(() => ui.find('[role=dialog]'), 'the reset dialog');
    await app.waitFor(async () => (await tip()) === null, 'the tooltip gone under the dialog');
    await ui.press(ESCAPE);
    await app.waitFor(async () => (await app.execute(`return document.querySelector('[role=dialog]') === null`)) === true, 'the reset dialog closed');

    await ui.clickFound(() => rowButton('Ban'), "the member's Ban button");
    await app.waitFor(() => ui.find('[role=dialog]'), 'the ban dialog');
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await new Promise((r) => setTimeout(r, 400));
      writeFileSync(join(shots, 'desktop-wostan-ban.png'), await app.screenshot());
    }
    await ui.clickButton(/^Ban user$/);
    await app.waitFor(async () => (await rowButton('Unban')) !== null, 'the member shown banned');
    assert.equal(await me(memberKey), 401, "the member's session ended at once");
    if (shots) writeFileSync(join(shots, 'desktop-wostan-banned.png'), await app.screenshot());
    await ui.clickFound(() => rowButton('Unban'), "the member's Unban button");
    await app.waitFor(async () => (await rowButton('Ban')) !== null, 'the member shown active again');
  } finally {
    await app.stop();
  }
});

test("a member's app has no Wostan section", async () => {
  const app = await signedInApp(`plain_${suffix}`);
  try {
    // The document before the reload may still show another account (the tests share one keyring,
    // and an app signs in at start with the session key an earlier app stored there), so the
    // title bar is read only once the reloaded document is up.
    await app.execute(`window.__beforeReload = true; location.reload(); return true;`);
    await app.waitFor(
      async () => (await app.execute(`return !window.__beforeReload`)) && (await sections(app)).includes('selto'),
      'the signed-in app after the reload',
    );
    assert.equal((await sections(app)).includes('wostan'), false);
  } finally {
    await app.stop();
  }
});
