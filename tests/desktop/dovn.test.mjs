// The Dovn section in the real app under WebKitGTK, through WebDriver input, against the real
// account service and two node instances (lan and relay listeners): the list with usage, rename,
// policy and split, the quick test, a partial item in the storage browser, a content move through
// the dialog whose file copies go through the backend relay, deletions, removal and a second user.
// Node B runs in a network namespace of its own where the machine allows one (its routes are then
// a lan address, not loopback); elsewhere on loopback. With TRELVO_SCREENSHOTS_DIR set, each
// screen is pictured there.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { CanvasDriver } from './canvas_driver.mjs';
import { newNodeSecret, nodeServiceMissing, nodeServicesForTests } from './node_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { makeTestHost } from './test_host.mjs';
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing() ?? nodeServiceMissing());

const home = mkdtempSync(join(tmpdir(), 'trelvo-dovn-home-'));
const USER = `dovn_${process.pid % 100000}`;
const PASSWORD = 'dovn desktop secret';
const HOSTILE = '<img src=x onerror="window.__hostile=1">';
const secret = newNodeSecret();
const account = accountServiceForTests({ nodeSecret: secret });
const testHost = makeTestHost();
after(() => testHost?.remove());
const alphaHost = nodeServicesForTests({ account, secret, names: ['Alpha Dovn'], listeners: ['lan', 'relay'] });
const betaHost = nodeServicesForTests({
  account,
  secret,
  names: ['Beta Dovn'],
  listeners: ['lan', 'relay'],
  ...(testHost ? { address: testHost.address, commandPrefix: testHost.commandPrefix } : {}),
});
const shots = process.env.TRELVO_SCREENSHOTS_DIR;

const hostedId = async (node, owner) => {
  for (let tries = 0; tries < 100; tries += 1) {
    const hosted = (await node.control('GET', '/hosting')).nodes.find((n) => n.ownerName === owner);
    if (hosted) return hosted.id;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no node of ${owner} on ${node.name}`);
};

test('Dovn in the real app: nodes, the quick test, the storage browser and a content move', async () => {
  await alphaHost.ready();
  await betaHost.ready();
  const [alpha] = alphaHost.nodes;
  const [beta] = betaHost.nodes;
  if (testHost) assert.notEqual(beta.address, '127.0.0.1');
  const app = await openAppIn(home, await account.appEnv());
  const ui = new CanvasDriver(app);
  const text = (selector) => app.execute(`return document.querySelector(arguments[0])?.textContent.replace(/\\s+/g, ' ').trim() ?? null;`, [selector]);
  const snap = async (name) => {
    if (!shots) return;
    await new Promise((r) => setTimeout(r, 700));
    writeFileSync(join(shots, `desktop-dovn-${name}.png`), await app.screenshot());
  };
  const found = (selector, what = selector) => app.waitFor(() => ui.find(selector), what);
  const clickSelector = (selector) => ui.clickFound(() => ui.find(selector), selector);
  const until = (script, what, args = []) => app.waitFor(async () => (await app.execute(script, args)) || null, what);
  const selectNode = (name) =>
    ui.clickFound(
      () => app.execute(`return [...document.querySelectorAll('.dovn-node-button')].find((b) => b.querySelector('strong').textContent.startsWith(arguments[0])) ?? null`, [name]),
      `the node ${name}`,
    );
  try {
    await app.command('POST', '/window/rect', { width: 1440, height: 960 });
    const registered = await app.invoke('auth_register', { username: USER, password: PASSWORD });
    assert.equal(registered.ok, true, JSON.stringify(registered));
    const alphaId = await hostedId(alpha, USER);
    const betaId = await hostedId(beta, USER);
    await app.execute(`location.reload(); return true;`);
    await until(`return !!document.querySelector('.app-shell')`, 'the signed-in app');
    await clickSelector('label[for="trelvo-section-dovn"]');
    await until(`return document.querySelectorAll('.dovn-node-button').length === 2`, 'both nodes');
    await until(`return document.querySelector('[aria-label="Node fleet summary"]')?.textContent.includes('2 online now')`, 'the fleet summary');
    assert.ok((await alpha.requestLog()).some((r) => r.method === 'GET' && r.path === '/v1/status'), 'the usage was read from the node');
    await snap('page');

    // Rename, through real key input, to markup that must stay text.
    await selectNode('Alpha Dovn');
    await ui.clickButton(/^Rename Alpha Dovn$/);
    const field = await found('#dovn-name', 'the name field');
    await app.execute(`document.querySelector('#dovn-name').select(); return true;`);
    await ui.sendKeys(field, `Alpha ${HOSTILE}`);
    await ui.clickButton(/^Save Dovn name$/);
    await until(`return document.querySelector('.dovn-detail h2')?.textContent === arguments[0]`, 'the new name', [`Alpha ${HOSTILE}`]);
    assert.equal(await app.execute(`return document.querySelectorAll('.dovn-page img').length`), 0);
    await snap('detail');

    // A policy switch and a split.
    await clickSelector('[role=switch][aria-label="Wi-Fi only"]');
    await until(`return document.querySelector('[role=switch][aria-label="Wi-Fi only"]').getAttribute('aria-checked') === 'true'`, 'the saved policy');
    await ui.clickButton(/^Public$/);
    await snap('split');
    await ui.clickButton(/^Apply split$/);
    await until(`return document.querySelector('.dovn-slider-labels strong')?.textContent === 'Public' && [...document.querySelectorAll('.dovn-actions button')].some((b) => b.textContent.trim() === 'Apply split' && b.disabled)`, 'the saved split');
    await ui.clickButton(/^Public \+ Private$/);
    await ui.clickButton(/^Apply split$/);
    await until(`return document.querySelector('.dovn-slider-labels strong')?.textContent === 'Public + Private' && [...document.querySelectorAll('.dovn-actions button')].some((b) => b.textContent.trim() === 'Apply split' && b.disabled)`, 'the split back');

    // The quick test fills the tiles one by one.
    await alpha.control('PUT', '/diagnostics/disk', { delayMs: 700 });
    await ui.clickButton(/^Run test$/);
    await until(`return document.querySelectorAll('.dovn-tile[aria-busy="true"]').length > 0`, 'tiles loading');
    await snap('quick-test');
    await until(`return document.querySelectorAll('.dovn-tile[aria-busy="true"]').length === 0 && !document.querySelector('.dovn-alert')`, 'every tile');
    assert.match(await text('.dovn-tile[data-kind="read"] .dovn-tile-value'), /\/s$/);
    await alpha.control('POST', '/reset');

    // A partial upload shows in the storage browser as Partial; Delete arms the row, Confirm deletes.
    await alpha.control('POST', '/items', { nodeId: alphaId, space: 'private', kind: 'file', storageKey: 'partial-1', name: `half ${HOSTILE}.bin`, owner: 'me', sizeBytes: 25_165_824, completed: false });
    await clickSelector('button[aria-label^="List Private data on Alpha"]');
    await until(`return document.querySelector('.dovn-row.partial .dovn-tag--partial')?.textContent === 'Partial'`, 'the partial row');
    assert.equal(await text('.dovn-row-name'), `half ${HOSTILE}.bin`);
    assert.match(await text('.dovn-row-meta'), /\b24 MB\b/);
    await snap('browser-partial');
    await ui.clickButton(/^Delete$/);
    await ui.clickButton(/^Confirm$/);
    await until(`return document.querySelector('.dovn-browser-state')?.textContent.includes('No stored data yet')`, 'the emptied space');
    await ui.clickButton(/^Back to Dovn$/);

    // Content moves from Alpha to Beta; the file copies go through the backend's relay.
    await alpha.control('POST', '/items', { nodeId: alphaId, space: 'private', kind: 'file', storageKey: 'p-1', name: 'private one.bin', owner: 'me', bodyText: 'private bytes one' });
    await alpha.control('POST', '/items', { nodeId: alphaId, space: 'public', kind: 'file', storageKey: 'q-1', name: `public ${HOSTILE}.txt`, owner: 'me', bodyText: 'public bytes', mimeType: 'text/plain' });
    await beta.clearRequestLog();
    await beta.setListener('lan', 'refuse');
    await clickSelector('.dovn-header button');
    await ui.clickButton(/^Move content…$/);
    await until(`return document.querySelector('#dovn-move-title')?.textContent === 'Move all content'`, 'the move dialog');
    await snap('move-choose');
    await ui.clickFound(() => app.execute(`return document.querySelector('.dovn-destination:not([disabled])')`), 'the destination');
    await until(`return document.querySelector('#dovn-move-title')?.textContent === 'Confirm content move'`, 'the confirm view');
    await snap('move-confirm');
    await ui.clickButton(/^Move content$/);
    await until(`return !document.querySelector('.dovn-dialog')`, 'the finished move', []);
    await beta.setListener('lan', 'open');
    assert.equal(await app.execute(`return document.querySelector('.dovn-alert')?.textContent ?? null`), null);
    const puts = (await beta.requestLog()).filter((r) => r.method === 'PUT' && r.path.startsWith('/v1/storage/move/'));
    assert.ok(puts.length >= 2, 'both files were written to the destination');
    assert.ok(puts.every((r) => /Trelvo\/0\.1 desktop/.test(r.userAgent ?? r.headers?.['user-agent'] ?? '')), `the copies came from the backend relay: ${JSON.stringify(puts[0])}`);

    await selectNode('Beta Dovn');
    await clickSelector('button[aria-label="List Public data on Beta Dovn"]');
    await until(`return document.querySelector('.dovn-browser-summary')?.textContent.includes('1 item')`, 'the moved public item');
    assert.equal(await text('.dovn-row-name'), `public ${HOSTILE}.txt`);
    await snap('browser');
    await ui.clickButton(/^Back to Dovn$/);

    // Clear the private space, then remove the node.
    await clickSelector('.dovn-header button');
    await ui.clickButton(/^Delete Private…$/);
    await ui.clickButton(/^Delete Private$/);
    await until(`return [...document.querySelectorAll('.dovn-danger button')].some((b) => b.textContent.trim() === 'Delete Private…' && b.disabled)`, 'the cleared private space');
    await ui.clickButton(/^Remove…$/);
    await ui.clickButton(/^Remove node$/);
    await until(`return document.querySelectorAll('.dovn-node-button').length === 1`, 'the removed node');
    assert.equal(await app.execute(`return window.__hostile ?? null`), null);

    // Another user sees nothing of the first.
    const out = await app.invoke('auth_logout', {});
    assert.equal(out.ok, true, JSON.stringify(out));
    const second = await app.invoke('auth_register', { username: `${USER}b`, password: PASSWORD });
    assert.equal(second.ok, true, JSON.stringify(second));
    await app.execute(`location.reload(); return true;`);
    await until(`return !!document.querySelector('.app-shell')`, 'the second user');
    await clickSelector('label[for="trelvo-section-dovn"]');
    await until(`return document.querySelectorAll('.dovn-node-button').length === 2`, 'the second user’s nodes');
    assert.ok(!(await text('.dovn-page')).includes('Alpha <img'), 'nothing of the first user shows');
    void betaId;
  } finally {
    await app.stop();
  }
});
