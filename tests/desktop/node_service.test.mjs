// The node fixture end to end: an instance registered with the account service gives a new account
// its node, the account service's ticket opens it from the app's own page (a cross-origin call
// from trelvo://localhost), a tus upload lands and reads back, and a fault rule reaches the page
// as a status, not a network error.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { newNodeSecret, nodeServiceMissing, nodeServicesForTests } from './node_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing() ?? nodeServiceMissing());

const secret = newNodeSecret();
const account = accountServiceForTests({ nodeSecret: secret });
const dovns = nodeServicesForTests({ account, secret, names: ['Test Dovn A'] });
let app;
let access;

async function api(method, path, { key, body } = {}) {
  const response = await fetch(`${account.service.origin}${path}`, {
    method,
    headers: { ...(key ? { authorization: `Bearer ${key}` } : {}), ...(body ? { 'content-type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  return { status: response.status, body: await response.json() };
}

// Runs in the page: one request, answering what the page can read of it (a call without CORS
// throws instead).
const inPage = (url, init = {}) =>
  app.execute(
    `const r = await fetch(arguments[0], arguments[1]);
     const headers = {};
     for (const name of ['location', 'upload-offset']) headers[name] = r.headers.get(name);
     return { status: r.status, headers, text: await r.text() };`,
    [url, init],
  );

before(async () => {
  await dovns.ready();
  const username = `nodefix_${Date.now().toString(36).slice(-6)}`;
  const registered = await api('POST', '/api/auth/desktop/register', {
    body: { deviceName: 'Trelvo on linux', passwordProof: randomBytes(32).toString('base64url'), username },
  });
  assert.equal(registered.status, 201, JSON.stringify(registered.body));
  const key = registered.body.sessionToken;
  const nodes = await api('GET', '/api/nodes', { key });
  assert.equal(nodes.status, 200);
  assert.equal(nodes.body.nodes.length, 1, 'a new account gets one node on the one instance');
  const granted = await api('POST', `/api/nodes/${nodes.body.nodes[0].id}/access`, { key });
  assert.equal(granted.status, 200, JSON.stringify(granted.body));
  access = granted.body;
  app = await AppSession.start({ binary: process.env.TRELVO_BINARY, env: await account.appEnv() });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
});

after(async () => {
  await app?.stop();
});

test('the page reaches the node with the service ticket: status, a tus upload read back, a fault rule', async () => {
  const [node] = dovns.nodes;
  const candidate = access.candidates.find((c) => c.kind === 'lan');
  const lan = { origin: `http://${candidate?.address}:${candidate?.port}` };
  assert.equal(lan.origin, node.origin('lan'), 'the access answer names the instance listener');
  const auth = { authorization: `Bearer ${access.ticket}` };

  const status = await inPage(`${lan.origin}/v1/status`, { headers: auth });
  assert.equal(status.status, 200, status.text);
  assert.equal(JSON.parse(status.text).quotaBytes, 4 * 2 ** 30);

  const bytes = 'hello from the page';
  const created = await inPage(`${lan.origin}/files`, {
    method: 'POST',
    headers: {
      ...auth,
      'tus-resumable': '1.0.0',
      'upload-length': String(bytes.length),
      'upload-metadata': `filename ${Buffer.from('note.txt').toString('base64')}`,
    },
  });
  assert.equal(created.status, 201, created.text);
  assert.match(created.headers.location, /^\/files\/[A-Za-z0-9_-]+$/);
  const patched = await inPage(`${lan.origin}${created.headers.location}`, {
    method: 'PATCH',
    headers: {
      ...auth,
      'tus-resumable': '1.0.0',
      'content-type': 'application/offset+octet-stream',
      'upload-offset': '0',
      'x-ostemira-chunk-length': String(bytes.length),
    },
    body: bytes,
  });
  assert.equal(patched.status, 204, patched.text);
  assert.equal(patched.headers['upload-offset'], String(bytes.length));
  const id = created.headers.location.split('/').pop();
  const read = await inPage(`${lan.origin}/v1/files/${id}?access_token=${encodeURIComponent(access.ticket)}`);
  assert.deepEqual([read.status, read.text], [200, bytes]);

  await node.addFault({ method: 'GET', path: '/v1/status', status: 503, body: { error: 'Injected.' } });
  const faulted = await inPage(`${lan.origin}/v1/status`, { headers: auth });
  assert.equal(faulted.status, 503);

  const log = await node.requestLog();
  const seen = log.filter((e) => e.method !== 'OPTIONS').map((e) => `${e.method} ${e.path} ${e.status}`);
  assert.deepEqual(seen, [
    'GET /v1/status 200',
    `POST /files 201`,
    `PATCH ${created.headers.location} 204`,
    `GET /v1/files/${id} 200`,
    'GET /v1/status 503',
  ]);
  assert.deepEqual([...new Set(log.map((e) => e.headers.origin))], ['trelvo://localhost']);
  assert.equal(JSON.stringify(log).includes(access.ticket), false, 'the request log holds no ticket');
});
