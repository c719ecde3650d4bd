// The node code inside the real app: WebKitGTK's XMLHttpRequest and fetch against a node instance
// on a test host (a network namespace, so the route is a lan address, not loopback), with tickets
// from the app's own `dovn_access` and the content-move relay through the backend.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { nodeOnTestHost, nodeServiceMissing } from './node_service.mjs';
import { appMissing, fileNeeds, precondition } from './preconditions.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing() ?? nodeServiceMissing());

const here = dirname(fileURLToPath(import.meta.url));
const { testHost, account, dovns } = nodeOnTestHost('Dovn on a test host');
const node = () => dovns.nodes[0];
let app;
let nodeId;

before(async () => {
  if (!testHost) return;
  await dovns.ready();
  app = await AppSession.start({ binary: process.env.TRELVO_BINARY, env: await account.appEnv() });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
  const user = `plane_${Date.now().toString(36).slice(-6)}`;
  const registered = await app.invoke('auth_register', { username: user, password: 'plane password' });
  assert.equal(registered.ok, true, JSON.stringify(registered));
  const listed = await app.invoke('dovn_list', {});
  assert.equal(listed.ok, true, JSON.stringify(listed));
  const nodes = Array.isArray(listed.value) ? listed.value : listed.value.nodes;
  assert.equal(nodes.length, 1, 'a new account gets one node on the one instance');
  nodeId = nodes[0].id;
  await app.waitFor(async () => app.execute(`return !!window.__dovn`), 'the test surface of the automated window');
});

after(async () => {
  await app?.stop();
});


/** Runs `script` in the page with `conn` (a connection opened through the app's own provider). */
const inPage = (script, args = []) =>
  app.execute(
    `const { DovnConnection, provider, environment, uploadResumable } = window.__dovn;
     const conn = await DovnConnection.open(provider, arguments[0], undefined, environment(true));
     const started = performance.now();
     try {
       const value = await (async (conn, uploadResumable, args) => { ${script} })(conn, uploadResumable, arguments[1]);
       return { value, error: '', ms: performance.now() - started, origin: conn.origin };
     } catch (error) {
       return { value: null, error: String(error && error.message || error), ms: performance.now() - started };
     }`,
    [nodeId, args],
  );

const tusLog = async () =>
  (await node().requestLog()).filter((e) => e.path.startsWith('/files') && e.method !== 'OPTIONS').map((e) => ({ method: e.method, status: e.status, bytes: e.bodyBytes }));

test('the app reaches its node at the lan address with a ticket of its own', async (t) => {
  if (!precondition(t, !testHost && 'network namespaces are not available here')) return;
  const opened = await inPage('return conn.usesRelay();');
  assert.equal(opened.error, '');
  assert.equal(opened.value, false);
  assert.equal(opened.origin, `http://${testHost.address}:${node().port('lan')}`);
});

test('a 24 MiB upload goes over XMLHttpRequest in one slice with progress on the way', async (t) => {
  if (!precondition(t, !testHost && 'network namespaces are not available here')) return;
  await node().clearRequestLog();
  const size = 24 * 2 ** 20;
  const result = await inPage(
    `const data = new Uint8Array(args.size);
     for (let i = 0; i < data.length; i += 4096) data[i] = i & 0xff;
     const seen = [];
     const id = await uploadResumable(conn, '/files', { blob: new Blob([data]), name: 'big.bin', mimeType: 'application/octet-stream', size: data.length }, (n) => seen.push(n));
     const back = await conn.fetch('/v1/files/' + id, { method: 'GET' });
     return { id, seen, length: (await back.arrayBuffer()).byteLength };`,
    { size },
  );
  assert.equal(result.error, '');
  assert.equal(result.value.length, size);
  const { seen } = result.value;
  assert.ok(seen.length >= 3, `progress reached the callback while the slice was sent: ${JSON.stringify(seen)}`);
  assert.ok(seen.some((n) => n > 0 && n < size), 'a progress value inside the upload');
  assert.deepEqual([...seen].sort((a, b) => a - b), seen, 'progress never goes back');
  assert.equal(seen.at(-1), size);
  assert.deepEqual((await tusLog()).map((e) => `${e.method} ${e.status}`), ['POST 201', 'PATCH 204']);
});

test('a download comes whole into a blob of the type asked for; a longer body than expected and a missing file fail', async (t) => {
  if (!precondition(t, !testHost && 'network namespaces are not available here')) return;
  const result = await inPage(
    `const data = new Uint8Array(3 * 2 ** 20 + 5);
     for (let i = 0; i < data.length; i++) data[i] = (i * 7) & 0xff;
     const id = await uploadResumable(conn, '/files', { blob: new Blob([data]), name: 'down.bin', mimeType: 'application/octet-stream', size: data.length });
     const blob = await conn.blob('/v1/files/' + id, 'image/png');
     const back = new Uint8Array(await blob.arrayBuffer());
     let same = back.length === data.length;
     for (let i = 0; same && i < data.length; i++) same = back[i] === data[i];
     const failure = (e) => ({ name: e.name, status: e.status ?? null, message: e.message });
     const tooLong = await conn.blob('/v1/files/' + id, 'image/png', 60000, 1000).then(() => null, failure);
     const missing = await conn.blob('/v1/files/' + crypto.randomUUID(), 'image/png').then(() => null, failure);
     return { type: blob.type, same, tooLong, missing };`,
  );
  assert.equal(result.error, '');
  assert.equal(result.value.type, 'image/png');
  assert.equal(result.value.same, true, 'the bytes read back are the bytes sent');
  assert.deepEqual(result.value.tooLong, { name: 'Error', status: null, message: 'Dovn sent more data than expected.' });
  assert.equal(result.value.missing?.name, 'DovnHttpError');
  assert.equal(result.value.missing?.status, 404);
});

test('a PATCH the node leaves unanswered is given up after its stall time and resumed from the offset a HEAD reports', async (t) => {
  if (!precondition(t, !testHost && 'network namespaces are not available here')) return;
  await node().clearRequestLog();
  await node().addFault({ method: 'PATCH', pathPrefix: '/files/', stallAfterRequestBodyMs: 4_000, times: 1 });
  const result = await inPage(
    `const data = new Uint8Array(300000).fill(7);
     return uploadResumable(conn, '/files', { blob: new Blob([data]), name: 'held.bin', mimeType: 'application/octet-stream', size: data.length });`,
  );
  assert.equal(result.error, '');
  // One second after the last byte with no answer, the slice is given up; the HEAD comes before
  // the node lets the held PATCH go.
  assert.ok(result.ms > 900 && result.ms < 4_000, `${result.ms} ms`);
  assert.deepEqual((await tusLog()).map((e) => e.method).slice(0, 2), ['POST', 'HEAD']);
  await app.waitFor(async () => (await tusLog()).some((e) => e.method === 'PATCH'), 'the held PATCH to end');
  await node().clearFaults();
  const stored = await inPage(`return (await (await conn.fetch('/v1/files/' + args.id, { method: 'GET' })).arrayBuffer()).byteLength;`, { id: result.value });
  assert.deepEqual(stored.value, 300000);
});

test('a content-move upload goes through the backend relay, and the node never sees the page send it', async (t) => {
  if (!precondition(t, !testHost && 'network namespaces are not available here')) return;
  await node().clearRequestLog();
  const path = '/v1/storage/move/private/file/relayed-key';
  const move = crypto.randomUUID();
  const metadata = Buffer.from(JSON.stringify({ name: 'moved.txt' })).toString('base64url');
  await node().addFault({ method: 'PUT', path, status: 200, body: { ok: true }, times: 1 });
  const result = await inPage(
    `const r = await conn.upload(args.path, new Blob(['moved bytes']), {
       headers: { 'x-trelvo-storage-move': args.move, 'x-trelvo-storage-metadata': args.metadata, 'content-type': 'text/plain' },
     });
     return r.status;`,
    { path, move, metadata },
  );
  await node().clearFaults();
  assert.equal(result.error, '');
  assert.equal(result.value, 200);
  const puts = (await node().requestLog()).filter((e) => e.method === 'PUT');
  assert.equal(puts.length, 1);
  assert.equal(puts[0].bodyBytes, 'moved bytes'.length);
  assert.equal(puts[0].headers['x-trelvo-storage-move'], move);
  assert.equal(puts[0].headers['x-trelvo-storage-metadata'], metadata);
  // The backend sends it: the web view would have asked the node's leave first.
  assert.deepEqual((await node().requestLog()).filter((e) => e.method === 'OPTIONS' && e.path === path), []);
});

test('a video plays from its stream URL, read by Range, with the ticket kept out of the node log', async (t) => {
  if (!precondition(t, !testHost && 'network namespaces are not available here')) return;
  const clip = readFileSync(join(here, 'fixtures', 'clip.webm'));
  const uploaded = await inPage(
    `const bytes = Uint8Array.from(atob(args.clip), (c) => c.charCodeAt(0));
     return uploadResumable(conn, '/files', { blob: new Blob([bytes], { type: 'video/webm' }), name: 'clip.webm', mimeType: 'video/webm', size: bytes.length });`,
    { clip: clip.toString('base64') },
  );
  assert.equal(uploaded.error, '');
  await node().clearRequestLog();
  const played = await inPage(
    `const url = await conn.streamUrl('/v1/files/' + args.id);
     const video = document.createElement('video');
     video.muted = true;
     video.style.cssText = 'position:fixed;left:0;top:0;width:160px;height:90px';
     document.body.append(video);
     const outcome = await new Promise((resolve) => {
       const timer = setTimeout(() => resolve('no frame within 20 s'), 20_000);
       video.addEventListener('timeupdate', () => { if (video.currentTime > 0) { clearTimeout(timer); resolve('played'); } });
       video.addEventListener('error', () => { clearTimeout(timer); resolve('error ' + (video.error && video.error.code)); });
       video.src = url;
       video.play().catch(() => {});
     });
     const duration = video.duration;
     video.remove();
     return { outcome, duration, ticket: conn.access.ticket };`,
    { id: uploaded.value },
  );
  assert.equal(played.error, '');
  assert.equal(played.value.outcome, 'played');
  const reads = (await node().requestLog()).filter((e) => e.method === 'GET' && e.path === `/v1/files/${uploaded.value}`);
  assert.ok(reads.length >= 1, 'the video read its content from the node');
  // A range, when the player asks for one, must be one the node can answer.
  for (const e of reads) if (e.headers.range) assert.match(e.headers.range, /^bytes=\d+-\d*$/);
  for (const e of reads) assert.equal(e.query.access_token, '[redacted]', 'the ticket is redacted in the log');
  assert.ok(!JSON.stringify(reads).includes(played.value.ticket), 'no ticket anywhere in the log');
});
