// What the page may reach from inside the shell: a plain-HTTP storage node on a non-loopback address
// (a test host in a network namespace this test makes, since loopback hides mixed-content rules),
// and WebSockets.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { appMissing, fileNeeds, precondition } from './preconditions.mjs';
import { makeTestHost } from './test_host.mjs';
import { AppSession, freePort } from './webdriver.mjs';

fileNeeds(appMissing());

let testHost;
let app;
let nodeServer;

before(async () => {
  testHost = makeTestHost();
  if (testHost) {
    const script = fileURLToPath(new URL('./node_server.mjs', import.meta.url));
    const [command, ...prefix] = testHost.commandPrefix;
    nodeServer = spawn(command, [...prefix, process.execPath, script, testHost.address, '8420'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    await once(nodeServer.stdout, 'data');
  }
  app = await AppSession.start({ binary: process.env.TRELVO_BINARY });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
});

after(async () => {
  await app?.stop();
  nodeServer?.kill();
  testHost?.remove();
});

test('a plain-HTTP storage node on another host is reachable with a Bearer header', async (t) => {
  if (!precondition(t, !testHost && 'network namespaces are not available here')) return;
  const answer = await app.execute(
    `const r = await fetch(arguments[0], { headers: { authorization: 'Bearer ticket' } });
     return { status: r.status, body: await r.json() };`,
    [`http://${testHost.address}:8420/v1/status`],
  );
  assert.deepEqual(answer, { status: 200, body: { path: '/v1/status', authorized: true } });
});

// A build on the local account service also allows plain ws: to the loopback names its live socket
// uses (127.0.0.1, localhost, [::1]) and to nothing else.
test('secure WebSockets are allowed by the page policy, plain ws: only to the loopback names', async () => {
  const server = createServer();
  server.listen(await freePort(), '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  const result = await app.execute(
    `const violations = [];
     document.addEventListener('securitypolicyviolation', (e) => violations.push(e.blockedURI));
     const attempt = (url) => { try { new WebSocket(url).close(); return 'created'; } catch (e) { return 'threw'; } };
     const secure = attempt('wss://127.0.0.1:' + arguments[0] + '/');
     const loopback = attempt('ws://127.0.0.1:' + arguments[0] + '/');
     await new Promise((r) => setTimeout(r, 300));
     const before = violations.length;
     const other = attempt('ws://127.0.0.2:' + arguments[0] + '/');
     await new Promise((r) => setTimeout(r, 300));
     return { secure, loopback, loopbackViolations: before, other, otherViolations: violations.length - before };`,
    [port],
  );
  server.close();
  console.log('websocket facts:', JSON.stringify(result));
  assert.equal(result.secure, 'created');
  assert.deepEqual([result.loopback, result.loopbackViolations], ['created', 0], 'ws: to 127.0.0.1 is allowed');
  assert.ok(result.other === 'threw' || result.otherViolations > 0, 'ws: elsewhere must be refused by the policy');
});

test('what video the web view can play', async () => {
  const codecs = await app.execute(`const v = document.createElement('video'); return {
    h264: v.canPlayType('video/mp4; codecs="avc1.42E01E, mp4a.40.2"'),
    vp9: v.canPlayType('video/webm; codecs="vp9, opus"'),
    av1: v.canPlayType('video/mp4; codecs="av01.0.05M.08"'),
    mseH264: typeof MediaSource === 'function' && MediaSource.isTypeSupported('video/mp4; codecs="avc1.42E01E"'),
  }`);
  console.log('video facts:', JSON.stringify(codecs));
  assert.notEqual(codecs.vp9, '');
});
