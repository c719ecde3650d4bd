// The Sefa section in the real app under WebKitGTK, through WebDriver input, against the real
// account service and two node instances: a new user's unpublished profile, a save through the
// editor with every text, a bare-host website, an avatar and a banner from the file chooser, the
// same profile read back from its node after a restart, markup shown as text, and the page after
// the Dovn page has deleted the content of the node that held the profile. Ben, a second user in
// the browser form, sees the saved nickname and avatar on the chip of Ann's public post. With
// TRELVO_SCREENSHOTS_DIR set, the page and the editor are pictured there, light and dark.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { browserFormMissing, builtWebRoot, launchBrowserForm } from './browser_form.mjs';
import { CanvasDriver } from './canvas_driver.mjs';
import { newNodeSecret, nodeServiceMissing, nodeServicesForTests } from './node_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing() ?? nodeServiceMissing() ?? browserFormMissing());

const home = mkdtempSync(join(tmpdir(), 'trelvo-sefa-home-'));
const files = mkdtempSync(join(tmpdir(), 'trelvo-sefa-files-'));
const USER = `sefa_${process.pid % 100000}`;
const BEN = `sefb_${process.pid % 100000}`;
const PASSWORD = 'sefa desktop secret';
const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const secret = newNodeSecret();
const account = accountServiceForTests({ nodeSecret: secret, webRoot: builtWebRoot });
const hosts = nodeServicesForTests({ account, secret, names: ['Alpha Dovn', 'Beta Dovn'], listeners: ['lan'] });
const shots = process.env.TRELVO_SCREENSHOTS_DIR;

/** Draws a PNG with the page's canvas (a gradient with rings) and writes it where the chooser can take it. */
async function drawnPng(app, name, width, height, from, to) {
  const base64 = await app.execute(
    `const [w, h, a, b] = arguments;
     const canvas = document.createElement('canvas');
     canvas.width = w; canvas.height = h;
     const g = canvas.getContext('2d');
     const fill = g.createLinearGradient(0, 0, w, h);
     fill.addColorStop(0, a); fill.addColorStop(1, b);
     g.fillStyle = fill; g.fillRect(0, 0, w, h);
     g.strokeStyle = '#ffffff55'; g.lineWidth = Math.max(2, h / 40);
     for (let i = 1; i <= 4; i++) { g.beginPath(); g.arc(w * 0.78, h * 0.3, (h / 5) * i, 0, Math.PI * 2); g.stroke(); }
     return canvas.toDataURL('image/png').slice('data:image/png;base64,'.length);`,
    [width, height, from, to],
  );
  const path = join(files, name);
  writeFileSync(path, Buffer.from(base64, 'base64'));
  return path;
}

function helpers(app) {
  const ui = new CanvasDriver(app);
  const text = (selector) => app.execute(`return document.querySelector(arguments[0])?.textContent.trim() ?? null;`, [selector]);
  const until = (script, what, args = []) => app.waitFor(async () => (await app.execute(script, args)) || null, what);
  const found = (selector) => app.waitFor(() => ui.find(selector), selector);
  const detail = (term) =>
    app.execute(
      `const row = [...document.querySelectorAll('.sefa-details div')].find((r) => r.querySelector('dt')?.textContent === arguments[0]);
       return row ? row.querySelector('dd').textContent : null;`,
      [term],
    );
  const loaded = (selector) => app.execute(`const i = document.querySelector(arguments[0]); return !!i && i.complete && i.naturalWidth > 0;`, [selector]);
  const openSefa = async () => {
    await until(`return !!document.querySelector('.app-shell')`, 'the signed-in app');
    await ui.clickButton(/^Sefa$/, 'the Sefa button');
    await until(`return !!document.querySelector('.sefa-page')`, 'the Sefa page');
  };
  /** Replaces a field's text through real key input. */
  const typeInto = async (name, value) => {
    const field = await found(`[role=dialog] [name="${name}"]`);
    await app.execute(`document.querySelector(arguments[0]).select(); return true;`, [`[role=dialog] [name="${name}"]`]);
    await ui.sendKeys(field, value);
  };
  const snap = async (name) => {
    if (!shots) return;
    for (const theme of ['light', 'dark']) {
      await app.execute(`document.documentElement.setAttribute('data-theme', arguments[0]); return true;`, [theme]);
      await new Promise((r) => setTimeout(r, 600));
      writeFileSync(join(shots, `desktop-sefa-${name}-${theme}.png`), await app.screenshot());
    }
    await app.execute(`document.documentElement.setAttribute('data-theme', 'light'); return true;`);
  };
  return { ui, text, until, found, detail, loaded, openSefa, typeInto, snap };
}

const pointerOf = (app) => app.invoke('profile_get').then((r) => r.value?.profile ?? null);

/** Ben in the browser form, signed up on the page the test's service serves. */
async function benInTheBrowser(browser, service) {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 860 } })).newPage();
  page.setDefaultTimeout(30_000);
  await page.goto(`${service.origin}/index.html`, { waitUntil: 'domcontentloaded', timeout: 60_000 });
  await page.getByRole('tab', { name: 'Register' }).click();
  await page.getByLabel('Username').fill(BEN);
  await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
  await page.getByLabel('Confirm password').fill(PASSWORD);
  await page.locator('button.submit').click();
  await page.getByRole('heading', { name: 'Global timeline' }).waitFor();
  return page;
}

test('Sefa in the real app: an unpublished profile, a save through the editor, a restart and a cleared node', async () => {
  await hosts.ready();
  let app = await openAppIn(home, await account.appEnv());
  let pointer;
  const browser = await launchBrowserForm();
  try {
    await app.command('POST', '/window/rect', { width: 1360, height: 900 });
    const registered = await app.invoke('auth_register', { username: USER, password: PASSWORD });
    assert.equal(registered.ok, true, JSON.stringify(registered));
    await app.execute(`location.reload(); return true;`);
    const h = helpers(app);

    // Ann's public post, seen by Ben under her user name while nothing is published.
    await h.until(`return document.title === 'Pirn · Trelvo'`, 'the Pirn page');
    await h.ui.clickButton(/^New post: Create a post$/);
    await h.ui.clickButton(/^Choose storage Dovn, currently /);
    await h.ui.clickButton(/^Public Dovn, shared 1 GB reserve$/);
    await h.ui.clickButton(/^Save$/);
    await h.until(`return !document.querySelector('.pirn-picker')`, 'the picker to close');
    await h.ui.sendKeys(await h.found('textarea[aria-label="Post text"]'), 'Before the profile');
    await h.ui.clickButton(/^Post$/);
    await h.until(`return !document.querySelector('.pirn-composer')`, 'the post to be made', []);
    const ben = await benInTheBrowser(browser, await account.ready());
    const annsCard = ben.locator('.pirn-card', { has: ben.locator('.pirn-card__body', { hasText: 'Before the profile' }) });
    await annsCard.locator('.pirn-card__name', { hasText: USER }).waitFor();
    await annsCard.getByRole('button', { name: `Open ${USER}'s public profile` }).waitFor();
    assert.equal(await annsCard.locator('.pirn-chip__avatar img').count(), 0);

    await h.openSefa();
    await h.until(`return document.querySelector('.sefa-name')?.textContent === arguments[0]`, 'the user name as display name', [USER]);
    assert.equal(await h.detail('Last updated'), 'Not published yet');

    const avatar = await drawnPng(app, 'avatar.png', 256, 256, '#3c71b8', '#85b6e2');
    const banner = await drawnPng(app, 'banner.png', 1200, 360, '#2f5f9e', '#7fc3c9');
    await h.ui.clickButton(/^Edit profile$/);
    await h.found('[role=dialog]');
    assert.equal(await app.execute(`return document.querySelector('[role=dialog] [name="nickname"]').value`), USER);
    await h.typeInto('nickname', 'Ann Example');
    await h.typeInto('headline', 'Mapping quiet corners of the city');
    await h.typeInto('pronouns', 'she / her');
    await h.typeInto('website', 'https://example.org');
    // Enter as a key: WebDriver types no line feed character.
    await h.typeInto('description', `${HOSTILE}\uE007Drawing maps by hand.`);
    await h.ui.clickButton(/^Ocean$/);
    await h.ui.sendKeys(await app.execute(`return document.querySelector('[aria-label="Avatar image file"]')`), avatar);
    await h.ui.sendKeys(await app.execute(`return document.querySelector('[aria-label="Banner image file"]')`), banner);
    await h.until(`return !!document.querySelector('img[alt="New avatar preview"]') && !!document.querySelector('img[alt="New banner preview"]')`, 'both previews');
    await app.execute(`document.querySelector('[role=dialog] fieldset').scrollTo(0, 0); return true;`);
    await h.snap('editor');
    await h.ui.clickButton(/^Save profile$/);
    await h.until(`return !document.querySelector('[role=dialog]')`, 'the editor to close after the save', []);

    assert.equal(await h.text('.sefa-name'), 'Ann Example');
    assert.equal(await h.text('.sefa-headline'), 'Mapping quiet corners of the city');
    assert.equal(await h.detail('Website'), 'example.org');
    assert.equal(await app.execute(`return document.querySelector('.sefa-details a').getAttribute('href')`), 'https://example.org/');
    assert.equal(await app.execute(`return document.querySelector('.sefa-details a').rel`), 'noopener noreferrer');
    await h.until(`const i = document.querySelector('.sefa-avatar img'); return !!i && i.complete && i.naturalWidth === 256;`, 'the avatar');
    await h.until(`const i = document.querySelector('.sefa-banner img'); return !!i && i.complete && i.naturalWidth === 1200;`, 'the banner');
    const shown = await app.execute(`const e = document.querySelector('.sefa-hero .sefa-description'); return [e.textContent.trim(), getComputedStyle(e).whiteSpace, e.getClientRects().length, e.innerText];`);
    assert.deepEqual(shown.slice(0, 2), [`${HOSTILE}\nDrawing maps by hand.`, 'pre-line'], JSON.stringify(shown));
    assert.equal(await app.execute(`return document.querySelectorAll('.sefa-page img[src="x"]').length`), 0);
    assert.equal(await app.execute(`return window.__pwned ?? null`), null);
    pointer = await pointerOf(app);
    assert.ok(pointer?.avatarFileId && pointer.bannerFileId && pointer.profileFileId, JSON.stringify(pointer));
    await h.snap('page');

    // Ben's next look at the timeline reads Ann's new profile: her nickname and avatar on her chip.
    await ben.reload();
    await annsCard.locator('.pirn-card__name', { hasText: 'Ann Example' }).waitFor();
    await annsCard.getByRole('button', { name: "Open Ann Example's public profile" }).waitFor();
    await ben.waitForFunction(() => {
      const card = [...document.querySelectorAll('.pirn-card')].find((c) => c.querySelector('.pirn-card__body')?.textContent === 'Before the profile');
      const img = card?.querySelector('.pirn-chip__avatar img');
      return !!img && img.complete && img.naturalWidth === 256;
    });
    if (shots) await ben.screenshot({ path: join(shots, 'desktop-sefa-second-user-chip.png') });
  } finally {
    await browser.close();
    await app.stop();
  }

  // A restart reads the profile and both images back from the node the pointer names.
  for (const node of hosts.nodes) await node.clearRequestLog();
  app = await openAppIn(home, await account.appEnv());
  try {
    const h = helpers(app);
    await app.command('POST', '/window/rect', { width: 1360, height: 900 });
    await h.openSefa();
    await h.until(`return document.querySelector('.sefa-name')?.textContent === 'Ann Example'`, 'the stored nickname');
    await h.until(`const i = document.querySelector('.sefa-avatar img'); return !!i && i.complete && i.naturalWidth === 256;`, 'the stored avatar');
    await h.until(`const i = document.querySelector('.sefa-banner img'); return !!i && i.complete && i.naturalWidth === 1200;`, 'the stored banner');
    assert.equal(await h.detail('Pronouns'), 'she / her');
    assert.equal(await h.detail('Website'), 'example.org');
    const reads = (await Promise.all(hosts.nodes.map((n) => n.requestLog()))).flat().filter((r) => r.method === 'GET').map((r) => r.path);
    for (const id of [pointer.profileFileId, pointer.avatarFileId, pointer.bannerFileId]) assert.ok(reads.some((path) => path.includes(id)), `${id} read from the node`);

    // The Dovn page deletes the content of the node that held the profile.
    const nodes = (await app.invoke('dovn_list')).value;
    const holder = (Array.isArray(nodes) ? nodes : nodes?.nodes ?? []).find((n) => n.id === pointer.nodeId);
    assert.ok(holder, JSON.stringify(nodes));
    await h.ui.clickFound(() => h.ui.find('label[for="trelvo-section-dovn"]'), 'the Dovn tab');
    await h.ui.clickFound(
      () => app.execute(`return [...document.querySelectorAll('.dovn-node-button')].find((b) => b.querySelector('strong').textContent.startsWith(arguments[0])) ?? null`, [holder.deviceName ?? holder.name]),
      'the node that holds the profile',
    );
    await h.ui.clickButton(/^Delete content…$/);
    await h.ui.clickButton(/^Delete everything$/);
    await h.ui.button(/^Delete content…$/, 'the finished deletion');
    await app.execute(`location.reload(); return true;`);
    await h.openSefa();
    const alert = await h.until(`return document.querySelector('.sefa-page [role=alert]')?.textContent.trim() || null`, 'the load failure');
    assert.ok(!/ticket|access_token|https?:\/\//i.test(alert), alert);
    assert.equal(await h.text('.sefa-name'), USER);
  } finally {
    await app.stop();
  }
});
