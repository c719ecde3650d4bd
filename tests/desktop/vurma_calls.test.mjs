// A call in the desktop form, against the real account service and a node: two browser peers
// (headless Chromium with fake media, the real call engine) are in a room's call; the real app,
// whose web view has no WebRTC, shows "Join 2 in voice" from the room's preview, and pressing it
// answers the WebRTC sentence without a join reaching the node.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { test } from 'node:test';
import { accountServiceForTests, registerDesktopAccount, serviceMissing } from './account_service.mjs';
import { CanvasDriver } from './canvas_driver.mjs';
import { newNodeSecret, nodeServiceMissing, nodeServicesForTests } from './node_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';

const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
fileNeeds(appMissing() ?? serviceMissing() ?? nodeServiceMissing() ?? (existsSync(CHROMIUM) ? null : `no Chromium at ${CHROMIUM}`));

const NO_WEBRTC = 'This device does not provide WebRTC media access.';
const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');
const suffix = `${process.pid % 100000}`;
const secret = newNodeSecret();
const account = accountServiceForTests({ nodeSecret: secret });
const dovns = nodeServicesForTests({ account, secret, names: ['Call Dovn'] });
const shots = process.env.TRELVO_SCREENSHOTS_DIR;

/** A package of the web project, by its own module entry. */
async function webPackage(name) {
  const manifest = JSON.parse(readFileSync(join(web, 'node_modules', name, 'package.json'), 'utf8'));
  const entry = manifest.exports?.['.'];
  const file = typeof entry === 'string' ? entry : entry?.import ?? entry?.default ?? manifest.module ?? manifest.main;
  return import(pathToFileURL(join(web, 'node_modules', name, file)).href);
}

test('the desktop app previews a call of two browser peers, and a join answers the WebRTC sentence', async () => {
  const [node] = await dovns.ready();
  const service = await account.ready();
  const api = async (key, method, path, body) => {
    const answer = await fetch(`${service.origin}${path}`, {
      method,
      headers: { authorization: `Bearer ${key}`, ...(body ? { 'content-type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await answer.json();
    assert.equal(answer.ok, true, `${method} ${path}: ${JSON.stringify(json)}`);
    return json;
  };
  const keys = { bob: await registerDesktopAccount(service, `bob_${suffix}`), cy: await registerDesktopAccount(service, `cy_${suffix}`) };
  const nodes = await api(keys.bob, 'GET', '/api/nodes');
  const created = await api(keys.bob, 'POST', '/api/vurma/spaces', { name: 'Calls', description: '', storage: 'private', nodeId: nodes.nodes[0].id });
  const spaceId = created.space.id;
  const roomId = (await api(keys.bob, 'GET', `/api/vurma/spaces/${spaceId}`)).detail.rooms[0].id;
  await api(keys.cy, 'POST', '/api/vurma/join', { inviteCode: created.inviteCode });

  const { createServer } = await webPackage('vite');
  const { svelte } = await webPackage('@sveltejs/vite-plugin-svelte');
  const { chromium } = createRequire(join(web, 'package.json'))('playwright-core');
  const server = await createServer({
    root: web,
    configFile: false,
    plugins: [svelte()],
    logLevel: 'error',
    appType: 'mpa',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  await server.listen();
  const browsers = [];
  const home = mkdtempSync(join(tmpdir(), 'trelvo-calls-home-'));
  let app = null;
  try {
    for (const who of ['bob', 'cy']) {
      const browser = await chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: [
          '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
          '--disable-component-update', '--disable-sync', '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
          '--autoplay-policy=no-user-gesture-required', '--allow-loopback-in-peer-connection',
          '--disable-features=WebRtcHideLocalIpsWithMdns',
        ],
      });
      browsers.push(browser);
      const page = await browser.newPage();
      const key = keys[who];
      await page.exposeFunction('__voiceRoute', (s, r) => api(key, 'GET', `/api/vurma/spaces/${s}/rooms/${r}/route`));
      await page.exposeFunction('__voiceIce', () => api(key, 'GET', '/api/vurma/voice/ice'));
      await page.exposeFunction('__voiceAccess', (id) => api(key, 'POST', `/api/nodes/${id}/access`));
      await page.goto(`http://127.0.0.1:${server.httpServer.address().port}/e2e/fixtures/voiceCall.html`, { timeout: 120_000 });
      await page.waitForFunction(() => document.title === 'ready', null, { timeout: 120_000 });
      // The node learns of the room with the service's next announcement.
      const deadline = Date.now() + 20_000;
      while (!(await page.evaluate(([s, r]) => window.__voice.join(s, r), [spaceId, roomId]))) {
        assert.ok(Date.now() < deadline, `${who} could not join the call`);
        await new Promise((r) => setTimeout(r, 500));
      }
    }

    app = await openAppIn(home, await account.appEnv());
    const ui = new CanvasDriver(app);
    const until = (script, what, args = []) => app.waitFor(async () => (await app.execute(script, args)) || null, what);
    await app.command('POST', '/window/rect', { width: 1280, height: 860 });
    const registered = await app.invoke('auth_register', { username: `ann_${suffix}`, password: 'calls desktop secret' });
    assert.equal(registered.ok, true, JSON.stringify(registered));
    await app.invoke('vurma_join_space', { inviteCode: created.inviteCode });
    await app.execute(`location.reload(); return true;`);
    await until(`return !!document.querySelector('.app-shell')`, 'the signed-in app');
    await ui.clickFound(() => ui.find('label[for="trelvo-communication-vurma"]'), 'the Vurma section');
    await ui.clickFound(() => ui.find('button[aria-label="Open Calls"]'), 'the space in the rail');
    const joinButton = `return [...document.querySelectorAll('button.vurma-join-voice')].find((b) => b.textContent.trim() === arguments[0]) ?? null`;
    await until(joinButton, 'the room preview of two in voice', ['Join 2 in voice']);
    if (shots) {
      mkdirSync(shots, { recursive: true });
      writeFileSync(join(shots, 'desktop-vurma-calls-preview.png'), await app.screenshot());
    }

    await node.clearRequestLog();
    await ui.clickFound(() => app.execute(joinButton, ['Join 2 in voice']), 'the join button');
    await until(`return document.querySelector('button.vurma-join-voice')?.title === arguments[0]`, 'the WebRTC sentence', [NO_WEBRTC]);
    await new Promise((r) => setTimeout(r, 1500));
    const joins = (await node.requestLog()).filter((r) => r.method === 'POST' && r.path.endsWith('/voice/join'));
    assert.deepEqual(joins, [], 'no join reached the node');
    if (shots) writeFileSync(join(shots, 'desktop-vurma-calls-refused.png'), await app.screenshot());
  } finally {
    await app?.stop();
    for (const browser of browsers) await browser.close().catch(() => undefined);
    await server.close();
  }
});
