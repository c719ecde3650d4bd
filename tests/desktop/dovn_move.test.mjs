// A content move of a node that holds a file of 40 MiB, through the move dialog of the real app,
// against the real account service and two node instances: the backend reads the file from the
// source itself and streams it into the destination, so the page never holds it. A first move
// whose source breaks off in the middle of the file fails with the file's sentence and leaves both
// nodes as they were, the move cancelled on the service; the second, asked again from the same
// dialog, leaves every item once on the destination, byte for byte, none on the source, no part of
// an upload on either, and the file's bytes went through no request of the page.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { CanvasDriver } from './canvas_driver.mjs';
import { hostedOf, newNodeSecret, nodeServiceMissing, nodeServicesForTests } from './node_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing() ?? nodeServiceMissing());

const home = mkdtempSync(join(tmpdir(), 'trelvo-dovn-move-home-'));
const USER = `mover_${process.pid % 100000}`;
const secret = newNodeSecret();
const account = accountServiceForTests({ nodeSecret: secret });
const hosts = nodeServicesForTests({ account, secret, names: ['Source Dovn', 'Destination Dovn'], listeners: ['lan'] });
const shots = process.env.TRELVO_SCREENSHOTS_DIR;

const SIZE = 40 * 2 ** 20 + 1234;
const bigBytes = () => {
  const bytes = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i += 1) bytes[i] = (i * 131 + (i >>> 13)) & 0xff;
  return bytes;
};
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
const DESKTOP_AGENT = /Trelvo\/0\.1 desktop/;
const agentOf = (entry) => entry.userAgent ?? entry.headers?.['user-agent'] ?? '';

/** The node API of one of the user's nodes, with a ticket the app's own `dovn_access` gave. */
async function nodeApi(app, node, nodeId) {
  const access = await app.invoke('dovn_access', { nodeId });
  assert.equal(access.ok, true, JSON.stringify(access));
  const origin = node.origin('lan');
  const call = (method, path, { headers = {}, body } = {}) =>
    fetch(origin + path, { method, headers: { authorization: `Bearer ${access.value.ticket}`, ...headers }, body });
  return {
    call,
    async items(space) {
      const answer = await call('GET', `/v1/storage/items/${space}`);
      assert.equal(answer.status, 200);
      return (await answer.json()).items;
    },
  };
}

/** Files a node keeps of uploads that did not finish, under any hosted node. */
function partsLeft(node) {
  const root = join(node.data, 'data');
  if (!existsSync(root)) return [];
  return readdirSync(root).flatMap((hosted) => {
    const incoming = join(root, hosted, 'incoming');
    return existsSync(incoming) ? readdirSync(incoming).map((f) => join(hosted, f)) : [];
  });
}

test('a node with a 40 MiB file moves whole through the backend after a first try whose source broke off', async () => {
  await hosts.ready();
  const [source, destination] = hosts.nodes;
  const app = await openAppIn(home, await account.appEnv());
  const ui = new CanvasDriver(app);
  const until = (script, what, args = []) => app.waitFor(async () => (await app.execute(script, args)) || null, what, 120_000);
  const clickSelector = (selector) => ui.clickFound(() => ui.find(selector), selector);
  const snap = async (name) => {
    if (!shots) return;
    await new Promise((r) => setTimeout(r, 700));
    writeFileSync(join(shots, `desktop-dovn-move-${name}.png`), await app.screenshot());
  };
  try {
    await app.command('POST', '/window/rect', { width: 1440, height: 960 });
    const registered = await app.invoke('auth_register', { username: USER, password: 'move desktop secret' });
    assert.equal(registered.ok, true, JSON.stringify(registered));
    const sourceId = (await hostedOf(source, USER)).id;
    const destinationId = (await hostedOf(destination, USER)).id;
    const from = await nodeApi(app, source, sourceId);
    const to = await nodeApi(app, destination, destinationId);

    // The source's content: the large file by a resumable upload, a small public file beside it.
    const big = bigBytes();
    const created = await from.call('POST', '/files', {
      headers: { 'tus-resumable': '1.0.0', 'upload-length': String(SIZE), 'upload-metadata': `filename ${Buffer.from('large.bin').toString('base64')}` },
    });
    assert.equal(created.status, 201);
    const patched = await from.call('PATCH', created.headers.get('location'), {
      headers: { 'tus-resumable': '1.0.0', 'upload-offset': '0', 'content-type': 'application/offset+octet-stream' },
      body: big,
    });
    assert.equal(patched.status, 204);
    await source.control('POST', '/items', { nodeId: sourceId, space: 'public', kind: 'file', storageKey: 'note-1', name: 'note.txt', owner: USER, bodyText: 'a small public note', mimeType: 'text/plain' });
    const before = [...(await from.items('private')), ...(await from.items('public'))];
    assert.deepEqual(before.map((i) => [i.kind, i.sizeBytes]).sort(), [['file', 19], ['file', SIZE]]);
    const bigItem = before.find((i) => i.sizeBytes === SIZE);
    const bigPath = `/v1/files/${encodeURIComponent(bigItem.id)}`;
    const service = await account.ready();
    const moveCalls = async () =>
      (await service.control('GET', '/requests')).requests
        .filter((e) => e.path.includes('/storage-moves'))
        .map((e) => `${e.method} ${e.path.replace(/^\/api\/nodes\/[^/]+\/storage-moves/, '').replace(/^\/[0-9a-f-]{36}/, '/{move}')}`);
    const bothAsBefore = async (why) => {
      assert.deepEqual([...(await from.items('private')), ...(await from.items('public'))], before, why);
      assert.deepEqual([...(await to.items('private')), ...(await to.items('public'))], [], why);
      assert.equal(sha(Buffer.from(await (await from.call('GET', bigPath)).arrayBuffer())), sha(big), why);
      assert.deepEqual(partsLeft(source), [], why);
      assert.deepEqual(partsLeft(destination), [], why);
    };

    // The dialog, up to its confirm view.
    await app.execute(`location.reload(); return true;`);
    await until(`return !!document.querySelector('.app-shell')`, 'the signed-in app');
    await clickSelector('label[for="trelvo-section-dovn"]');
    await until(`return document.querySelectorAll('.dovn-node-button').length === 2`, 'both nodes');
    await ui.clickFound(
      () => app.execute(`return [...document.querySelectorAll('.dovn-node-button')].find((b) => b.querySelector('strong').textContent.startsWith('Source Dovn')) ?? null`),
      'the source node',
    );
    await clickSelector('.dovn-header button');
    await ui.clickButton(/^Move content…$/);
    await until(`return document.querySelector('#dovn-move-title')?.textContent === 'Move all content'`, 'the move dialog');
    await ui.clickFound(() => app.execute(`return document.querySelector('.dovn-destination:not([disabled])')`), 'the destination');
    await until(`return document.querySelector('#dovn-move-title')?.textContent === 'Confirm content move'`, 'the confirm view');

    // A first move whose source stops sending after 16 MiB of the large file.
    await service.control('DELETE', '/requests');
    await source.addFault({ method: 'GET', path: bigPath, cutBodyAfter: 16 * 2 ** 20, times: 1 });
    await ui.clickButton(/^Move content$/);
    const failed = await until(`return document.querySelector('.dovn-dialog .dovn-alert')?.textContent.trim()`, 'the failed move');
    assert.equal(failed, 'Copying file “large.bin” to the destination Dovn failed. Dovn returned incomplete file data for “large.bin”.');
    await snap('failed');
    await bothAsBefore('after the move that failed');
    assert.deepEqual(await moveCalls(), ['POST ', 'DELETE /{move}'], 'the move was prepared and cancelled, never completed');
    assert.deepEqual((await destination.requestLog()).filter((e) => e.method === 'PUT').map((e) => e.bodyBytes < SIZE), [true], 'the one PUT broke off');
    await source.clearRequestLog();
    await destination.clearRequestLog();
    await service.control('DELETE', '/requests');

    // The same move asked again.
    await until(`return document.querySelector('#dovn-move-title')?.textContent === 'Confirm content move'`, 'the confirm view again');
    await ui.clickButton(/^Move content$/);
    await until(`return !document.querySelector('.dovn-dialog')`, 'the finished move');
    await snap('done');
    assert.equal(await app.execute(`return document.querySelector('.dovn-alert')?.textContent ?? null`), null);
    assert.deepEqual(await moveCalls(), ['POST ', 'POST /{move}/complete', 'DELETE /{move}'], 'prepared, completed, closed');

    // The destination holds every item once, the large file byte for byte.
    const after = [...(await to.items('private')), ...(await to.items('public'))];
    assert.deepEqual(after.map((i) => [i.name, i.sizeBytes, i.completed]).sort(), [['large.bin', SIZE, true], ['note.txt', 19, true]]);
    const moved = after.find((i) => i.sizeBytes === SIZE);
    const copy = await to.call('GET', `/v1/files/${encodeURIComponent(moved.id)}`);
    assert.equal(copy.status, 200);
    const copied = Buffer.from(await copy.arrayBuffer());
    assert.equal(copied.length, SIZE);
    assert.equal(sha(copied), sha(big), 'the destination holds the very bytes of the source');
    const note = after.find((i) => i.name === 'note.txt');
    assert.equal(await (await to.call('GET', `/v1/spaces/public/content/${encodeURIComponent(note.id)}`)).text(), 'a small public note');

    // The source holds nothing; no node keeps a part of an upload.
    assert.deepEqual([...(await from.items('private')), ...(await from.items('public'))], []);
    assert.deepEqual(partsLeft(source), []);
    assert.deepEqual(partsLeft(destination), []);

    // Each file was read from the source once and written to the destination once, both by the
    // backend: the page asked neither node for the bytes.
    const sourceLog = (await source.requestLog()).filter((e) => e.method === 'GET' && /^\/v1\/(files|spaces\/public\/content)\//.test(e.path));
    assert.equal(sourceLog.length, 2, JSON.stringify(sourceLog.map((e) => e.path)));
    assert.ok(sourceLog.every((e) => DESKTOP_AGENT.test(agentOf(e)) && e.status === 200), 'the backend read the files');
    const puts = (await destination.requestLog()).filter((e) => e.method === 'PUT');
    assert.deepEqual(puts.map((e) => e.bodyBytes).sort((a, b) => a - b), [19, SIZE], 'one PUT per file, each whole');
    assert.ok(puts.every((e) => e.path.startsWith('/v1/storage/move/') && DESKTOP_AGENT.test(agentOf(e)) && e.status === 200));
  } finally {
    await app.stop();
  }
});
