// What the page may reach from inside the shell: a plain-HTTP storage node on a non-loopback address
// (a test host in a network namespace this test makes, since loopback hides mixed-content rules),
// and WebSockets.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { appMissing, fileNeeds, precondition } from './preconditions.mjs';
import { AppSession, freePort } from './webdriver.mjs';

fileNeeds(appMissing());

const suffix = String(process.pid % 100000);
const ns = `trelvo-t${suffix}`;
const hostIf = `trh${suffix}`;
const nsIf = `trn${suffix}`;
const hostAddress = '10.231.7.1';
const nodeAddress = '10.231.7.2';
let app;
let nodeServer;
let namespaceReady = false;

function ip(...args) {
  execFileSync('ip', args, { stdio: 'pipe' });
}

function makeTestHost() {
  try {
    ip('netns', 'add', ns);
  } catch {
    return false;
  }
  ip('link', 'add', hostIf, 'type', 'veth', 'peer', 'name', nsIf);
  ip('link', 'set', nsIf, 'netns', ns);
  ip('addr', 'add', `${hostAddress}/24`, 'dev', hostIf);
  ip('link', 'set', hostIf, 'up');
  ip('netns', 'exec', ns, 'ip', 'addr', 'add', `${nodeAddress}/24`, 'dev', nsIf);
  ip('netns', 'exec', ns, 'ip', 'link', 'set', nsIf, 'up');
  ip('netns', 'exec', ns, 'ip', 'link', 'set', 'lo', 'up');
  return true;
}

function removeTestHost() {
  try {
    ip('link', 'del', hostIf);
  } catch {}
  try {
    ip('netns', 'del', ns);
  } catch {}
}

before(async () => {
  namespaceReady = makeTestHost();
  if (namespaceReady) {
    const script = fileURLToPath(new URL('./node_server.mjs', import.meta.url));
    nodeServer = spawn('ip', ['netns', 'exec', ns, process.execPath, script, nodeAddress, '8420'], {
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
  if (namespaceReady) removeTestHost();
});

test('a plain-HTTP storage node on another host is reachable with a Bearer header', async (t) => {
  if (!precondition(t, !namespaceReady && 'network namespaces are not available here')) return;
  const answer = await app.execute(
    `const r = await fetch(arguments[0], { headers: { authorization: 'Bearer ticket' } });
     return { status: r.status, body: await r.json() };`,
    [`http://${nodeAddress}:8420/v1/status`],
  );
  assert.deepEqual(answer, { status: 200, body: { path: '/v1/status', authorized: true } });
});

test('secure WebSockets are allowed by the page policy, plain ws: is not', async () => {
  const server = createServer();
  server.listen(await freePort(), '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  const result = await app.execute(
    `const violations = [];
     document.addEventListener('securitypolicyviolation', (e) => violations.push(e.blockedURI));
     let plain = 'opened';
     try { new WebSocket('ws://127.0.0.1:' + arguments[0] + '/'); } catch (e) { plain = 'threw'; }
     let secure = 'created';
     try { new WebSocket('wss://127.0.0.1:' + arguments[0] + '/').close(); } catch (e) { secure = 'threw'; }
     await new Promise((r) => setTimeout(r, 300));
     return { plain, secure, violations: violations.length };`,
    [port],
  );
  server.close();
  console.log('websocket facts:', JSON.stringify(result));
  assert.equal(result.secure, 'created');
  assert.ok(result.plain === 'threw' || result.violations > 0, 'ws: must be refused by the policy');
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
