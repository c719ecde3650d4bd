// Vurma in the real app under WebKitGTK, through WebDriver pointer and key input, against the real
// account service and a node instance, with a second user in the browser form (headless Chromium)
// beside it: the empty page, a space on a private node and its invite code, the second user
// joining with it, chat both ways within one poll, the owner deleting the member's message, the
// four settings tabs, narrow windows and sign-out. With TRELVO_SCREENSHOTS_DIR set, each screen is
// pictured there.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { browserFormMissing, builtWebRoot, launchBrowserForm } from './browser_form.mjs';
import { CanvasDriver, pictures, ENTER } from './canvas_driver.mjs';
import { newNodeSecret, nodeServiceMissing, nodeServicesForTests } from './node_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing() ?? nodeServiceMissing() ?? browserFormMissing());

const home = mkdtempSync(join(tmpdir(), 'trelvo-vurma-home-'));
const suffix = String(process.pid % 100000);
const OWNER = `vurma_${suffix}`;
const MEMBER = `vurmb_${suffix}`;
const PASSWORD = 'vurma desktop secret';
const HOSTILE = '<img src=x onerror="window.__hostile=1">';
const secret = newNodeSecret();
const account = accountServiceForTests({ webRoot: builtWebRoot, nodeSecret: secret });
const nodes = nodeServicesForTests({ account, secret, names: ['Alpha Dovn'] });
const shots = process.env.TRELVO_SCREENSHOTS_DIR;
let browser = null;
after(() => browser?.close());

test('Vurma in the real app with a second user in the browser form', async () => {
  await nodes.ready();
  const service = await account.ready();
  const app = await openAppIn(home, await account.appEnv());
  const ui = new CanvasDriver(app);
  const snap = pictures(shots, 'desktop-vurma', () => app);
  const until = (...args) => ui.until(...args);
  const found = (...args) => ui.found(...args);
  const clickSelector = (selector) => ui.clickSelector(selector);
  const typeInto = (selector, text) => ui.typeInto(selector, text);
  const chatHas = (text) => `return [...document.querySelectorAll('.vurma-message-body')].some((b) => b.textContent === ${JSON.stringify(text)})`;
  try {
    await app.command('POST', '/window/rect', { width: 1440, height: 900 });
    const registered = await app.invoke('auth_register', { username: OWNER, password: PASSWORD });
    assert.equal(registered.ok, true, JSON.stringify(registered));
    await app.execute(`location.reload(); return true;`);
    await until(`return !!document.querySelector('.app-shell')`, 'the signed-in app');
    await ui.watchErrors();

    // The empty page, then a space on the private node.
    await clickSelector('label[for="trelvo-communication-vurma"]');
    await until(`return document.querySelector('.vurma-empty h2')?.textContent === 'Your circles, in one place'`, 'the empty page');
    await snap('empty');
    await ui.clickButton(/^Create a Space$/);
    await typeInto('input[placeholder="Design circle"]', 'Design circle');
    await typeInto('textarea[placeholder="What brings everyone together?"]', HOSTILE);
    await ui.clickFound(
      () => app.execute(`return [...document.querySelectorAll('.vurma-storage-card')].find((c) => c.textContent.includes('Alpha Dovn')) ?? null`),
      'the Alpha Dovn card',
    );
    await until(`return document.querySelector('.vurma-storage-card.chosen')?.textContent.includes('Alpha Dovn')`, 'the private choice');
    await snap('create');
    await ui.clickButton(/^Create Space$/);
    await until(`return !!document.querySelector('nav[aria-label="Design circle rooms"]')`, 'the new space');
    await until(`return document.querySelector('.vurma-chat-empty h3')?.textContent === 'Start #general'`, 'the empty room');

    // Its invite code in the settings, copied.
    await ui.clickButton(/^Space settings$/);
    await until(`return document.querySelector('.vurma-settings-main .vurma-toolbar-title')?.textContent === 'General'`, 'the settings');
    await snap('settings-general');
    await ui.clickButton(/^Invites$/);
    const code = await until(`return document.querySelector('.vurma-invite-code')?.textContent.trim()`, 'the invite code');
    assert.match(code, /^VRM-[A-Z0-9]{5}-[A-Z0-9]{5}$/);
    await ui.clickButton(/^Copy$/);
    await until(`return [...document.querySelectorAll('.vurma-row button')].some((b) => b.textContent.trim() === 'Copied')`, 'the copied mark');
    await snap('settings-invites');
    // The expiry choice, the number and the button sit on one line in this engine too.
    const line = await app.execute(
      `const form = document.querySelector('.vurma-invite-builder');
       return ['select', 'input[type=number]', 'button[type=submit]'].map((s) => {
         const r = form.querySelector(s).getBoundingClientRect();
         return { top: Math.round(r.top), bottom: Math.round(r.bottom) };
       });`,
    );
    const bottoms = line.map((b) => b.bottom);
    assert.ok(Math.max(...bottoms) - Math.min(...bottoms) <= 1, JSON.stringify(line));
    assert.equal(line[0].top, line[1].top, JSON.stringify(line));
    await ui.clickButton(/^Rooms$/);
    await snap('settings-rooms');
    await ui.clickButton(/^Dovn hierarchy$/);
    await until(`return document.querySelector('.vurma-row-title')?.textContent === 'Alpha Dovn'`, 'the private tier');
    await snap('settings-nodes');
    await ui.clickButton(/^Close settings$/);

    // The second user, in the browser form beside the app, joins with the code.
    browser = await launchBrowserForm();
    const page = await (await browser.newContext({ viewport: { width: 1280, height: 860 } })).newPage();
    page.setDefaultTimeout(20_000);
    await page.goto(`${service.origin}/index.html`);
    await page.locator('.auth-card form').waitFor();
    await page.getByRole('tab', { name: 'Register' }).click();
    await page.getByLabel('Username').fill(MEMBER);
    await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
    await page.getByLabel('Confirm password').fill(PASSWORD);
    await page.locator('button.submit').click();
    await page.locator('.app-shell').waitFor({ timeout: 30_000 });
    await page.locator('label[for="trelvo-communication-vurma"]').click();
    await page.getByRole('button', { name: 'Join with code' }).click();
    await page.getByPlaceholder('VRM-XXXXX-XXXXX').fill(code);
    await page.getByRole('button', { name: 'Join Space' }).click();
    await page.getByRole('button', { name: 'Space info' }).waitFor();

    // Both chat; each side sees the other's message within one poll.
    await typeInto('textarea[placeholder="Message #general"]', 'hello from the app');
    await ui.press(ENTER);
    await until(chatHas('hello from the app'), 'the sent message');
    await page.getByRole('log', { name: '#general messages' }).getByText('hello from the app').waitFor({ timeout: 8_000 });
    const composer = page.getByRole('textbox', { name: 'Message #general' });
    await composer.fill(`member ${HOSTILE}`);
    await composer.press('Enter');
    await until(chatHas(`member ${HOSTILE}`), 'the member’s message', [], 8_000);
    assert.equal(await app.execute(`return document.querySelectorAll('.vurma-page img').length`), 0);
    await snap('chat-owner');
    if (shots) await page.screenshot({ path: join(shots, 'desktop-vurma-chat-member.png') });

    // The owner deletes the member's message through the message menu.
    const bubble = await app.execute(
      `const m = [...document.querySelectorAll('.vurma-message')].find((e) => e.querySelector('.vurma-message-body').textContent === arguments[0]);
       const r = m.querySelector('.vurma-message-author').getBoundingClientRect();
       return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`,
      [`member ${HOSTILE}`],
    );
    await ui.clickAt(bubble, { button: 2 });
    await ui.clickButton(/^Delete message$/);
    await until(`return ![...document.querySelectorAll('.vurma-message-body')].some((b) => b.textContent.startsWith('member '))`, 'the deleted message');

    // Narrow windows: the members panel goes first, then the toolbar's subtitle and labels.
    await app.command('POST', '/window/rect', { width: 1100, height: 800 });
    await until(`return getComputedStyle(document.querySelector('.vurma-members')).display === 'none'`, 'the hidden members panel');
    await snap('width-1100');
    await app.command('POST', '/window/rect', { width: 700, height: 800 });
    await snap('width-700');
    await app.command('POST', '/window/rect', { width: 1440, height: 900 });

    // Sign-out leaves nothing of the user on screen.
    await ui.clickButton(/^Femrila: Open application settings$/);
    await ui.clickButton(/^Log out$/);
    await until(`return !!document.querySelector('.auth-card')`, 'the sign-in screen', [], 30_000);
    const text = await app.execute(`return document.body.textContent`);
    for (const gone of ['Design circle', 'hello from the app', code]) assert.ok(!text.includes(gone), `${gone} is gone`);
    assert.equal(await app.execute(`return window.__hostile ?? null`), null);
  } finally {
    await app.stop();
  }
});
