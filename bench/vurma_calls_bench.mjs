// Calls in headless Chromium, one Chromium process per peer with fake media (a tone and the fake
// camera), beside a bare mesh of plain pages in the same run: the same fake media, one
// RTCPeerConnection per pair, signalling handed straight from page to page by this process.
//  1. Time from `join()` to the first remote sound (an analyser above a threshold) and to every
//     peer `connected`, at 3 peers, so the cost of the node's 800 ms polling shows.
//  2. CPU per peer (utime + stime of each Chromium process tree over 30 s) at 3 and 6 peers,
//     microphone and camera on.
// A benchmark: nothing fails on timing. Usage: node bench/vurma_calls_bench.mjs [--seconds 30]
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { webPackage } from './web_page_server.mjs';
import { burstWav } from '../web/e2e/fixtures/burstWav.mjs';
import { registerDesktopAccount, startAccountService } from '../services/account/testing/account_service.mjs';
import { newNodeSecret, registerNodeInstance, startNodeService } from '../services/node/testing/node_service.mjs';
import { option } from './options.mjs';
import { median } from './list_figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', 'web');
const SECONDS = Number(option('seconds', 30));
const accountBinary = process.env.TRELVO_ACCOUNT_SERVICE_BIN;
const nodeBinary = process.env.TRELVO_NODE_SERVICE_BIN;
if (!accountBinary || !nodeBinary) {
  console.log('skipped: TRELVO_ACCOUNT_SERVICE_BIN and TRELVO_NODE_SERVICE_BIN name the services');
  process.exit(0);
}

const { chromium } = createRequire(join(web, 'package.json'))('playwright-core');
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
const folder = mkdtempSync(join(tmpdir(), 'trelvo-calls-bench-'));

/** The fake microphone's file for one peer's tone. */
function wav(hz) {
  const file = join(folder, `${hz}.wav`);
  writeFileSync(file, burstWav(hz));
  return file;
}

let launched = 0;
const launch = async (hz) => {
  // A switch Chromium ignores, by which its browser process is found again for the CPU figures.
  const marker = `--trelvo-bench-peer=${process.pid}-${++launched}`;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
      `--use-file-for-fake-audio-capture=${wav(hz)}`, '--autoplay-policy=no-user-gesture-required',
      '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns', marker,
    ],
  });
  browser.marker = marker;
  return browser;
};

/** The browser process of a Chromium launched with `marker`. */
function browserPid(marker) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      if (args.includes(marker) && !args.some((a) => a.startsWith('--type='))) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  throw new Error(`no Chromium process with ${marker}`);
}

/** utime + stime in seconds of a process and all its descendants. */
function treeCpu(root) {
  const stats = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const text = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      stats.set(Number(name), { ppid: Number(fields[1]), cpu: (Number(fields[11]) + Number(fields[12])) / TICKS });
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const walk = (pid) => {
    total += stats.get(pid)?.cpu ?? 0;
    for (const [child, s] of stats) if (s.ppid === pid) walk(child);
  };
  walk(root);
  return total;
}

async function cpuPerPeer(browsers) {
  const pids = browsers.map((b) => browserPid(b.marker));
  const before = pids.map(treeCpu);
  await pause(SECONDS * 1000);
  const after = pids.map(treeCpu);
  const per = after.map((a, i) => (a - before[i]) / SECONDS);
  return per.reduce((a, b) => a + b, 0) / per.length;
}

const BARE_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>bare</title></head><body><script>
const pcs = new Map();
let local = null, started = 0, connectedMs = -1, firstAudioMs = -1, me = '', expected = 0;
const ctx = new AudioContext();
const buffer = new Uint8Array(256);
const meters = [];
let captured;
const ready = new Promise((resolve) => (captured = resolve));
function peer(id) {
  if (pcs.has(id)) return pcs.get(id);
  const pc = new RTCPeerConnection({ iceServers: [] });
  pcs.set(id, pc);
  for (const t of local.getTracks()) pc.addTrack(t, local);
  pc.onicecandidate = (e) => e.candidate && window.__send(id, JSON.stringify({ from: me, ice: e.candidate }));
  pc.ontrack = (e) => {
    const audio = new Audio(); audio.srcObject = e.streams[0]; audio.play().catch(() => {});
    if (e.track.kind === 'audio') { const a = ctx.createAnalyser(); a.fftSize = 256; ctx.createMediaStreamSource(e.streams[0]).connect(a); meters.push(a); }
  };
  pc.onconnectionstatechange = () => {
    if (connectedMs < 0 && [...pcs.values()].filter((p) => p.connectionState === 'connected').length === expected) connectedMs = performance.now() - started;
  };
  return pc;
}
window.__bare = {
  async start(id, others, video) {
    me = id; expected = others.length;
    await ctx.resume();
    local = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true }, video });
    captured();
    started = performance.now();
    for (const other of others) {
      const pc = peer(other);
      if (id < other) { await pc.setLocalDescription(); window.__send(other, JSON.stringify({ from: me, sdp: pc.localDescription })); }
    }
    (function tick() {
      for (const a of meters) { a.getByteTimeDomainData(buffer); let s = 0; for (const b of buffer) s += ((b - 128) / 128) ** 2; if (firstAudioMs < 0 && Math.sqrt(s / 256) > 0.02) firstAudioMs = performance.now() - started; }
      setTimeout(tick, 10);
    })();
  },
  async deliver(text) {
    await ready;
    const m = JSON.parse(text);
    const pc = peer(m.from);
    if (m.ice) return pc.addIceCandidate(m.ice).catch(() => {});
    await pc.setRemoteDescription(m.sdp);
    if (m.sdp.type === 'offer') { await pc.setLocalDescription(); window.__send(m.from, JSON.stringify({ from: me, sdp: pc.localDescription })); }
  },
  result: () => ({ connectedMs, firstAudioMs }),
};
document.title = 'ready';
</script></body></html>`;

async function bareMesh(count, video) {
  const browsers = [];
  const pages = [];
  for (let i = 0; i < count; i += 1) {
    const browser = await launch(440 + 110 * i);
    const page = await browser.newPage();
    await page.exposeFunction('__send', (to, text) => {
      void pages[Number(to)].evaluate((t) => window.__bare.deliver(t), text);
    });
    // A loopback address is a secure context, as capture needs; the page never reaches a server.
    await page.route('http://127.0.0.1:9/bare.html', (route) => route.fulfill({ body: BARE_PAGE, contentType: 'text/html' }));
    await page.goto('http://127.0.0.1:9/bare.html');
    await page.waitForFunction(() => document.title === 'ready');
    browsers.push(browser);
    pages.push(page);
  }
  const ids = pages.map((_, i) => String(i));
  await Promise.all(pages.map((page, i) => page.evaluate(([id, others, v]) => window.__bare.start(id, others, v), [ids[i], ids.filter((x) => x !== ids[i]), video])));
  const deadline = Date.now() + 60_000;
  let results = [];
  while (Date.now() < deadline) {
    results = await Promise.all(pages.map((p) => p.evaluate(() => window.__bare.result())));
    if (results.every((r) => r.connectedMs >= 0 && r.firstAudioMs >= 0)) break;
    await pause(200);
  }
  return { browsers, results };
}

async function appCall(setup, count, camera) {
  const { served, account, spaceId, roomId, keys } = setup;
  const browsers = [];
  const pages = [];
  for (let i = 0; i < count; i += 1) {
    const browser = await launch(440 + 110 * i);
    const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
    const key = keys[i];
    const api = async (method, path) => {
      const answer = await fetch(`${account.origin}${path}`, { method, headers: { authorization: `Bearer ${key}` } });
      return answer.json();
    };
    await page.exposeFunction('__voiceRoute', (s, r) => api('GET', `/api/vurma/spaces/${s}/rooms/${r}/route`));
    await page.exposeFunction('__voiceIce', () => api('GET', '/api/vurma/voice/ice'));
    await page.exposeFunction('__voiceAccess', (id) => api('POST', `/api/nodes/${id}/access`));
    await page.goto(`${served}/e2e/fixtures/voiceCall.html`, { timeout: 180_000 });
    await page.waitForFunction(() => document.title === 'ready', null, { timeout: 180_000 });
    browsers.push(browser);
    pages.push(page);
  }
  const results = await Promise.all(pages.map((p) => p.evaluate(([s, r, n]) => window.__voice.timedJoin(s, r, n), [spaceId, roomId, count - 1])));
  if (camera) for (const p of pages) await p.evaluate(() => window.__voice.toggleCamera());
  return { browsers, pages, results };
}

const closeAll = (browsers) => Promise.all(browsers.map((b) => b.close().catch(() => undefined)));
const ms = (v) => `${Math.round(v)} ms`;

const account = await startAccountService({ binary: accountBinary, nodeSecret: newNodeSecret() });
const node = await startNodeService({ binary: nodeBinary, name: 'Bench Dovn', secret: account.nodeSecret });
const { createServer } = await webPackage(web, 'vite');
const { svelte } = await webPackage(web, '@sveltejs/vite-plugin-svelte');
const server = await createServer({
  root: web, configFile: false, plugins: [svelte()], logLevel: 'error', appType: 'mpa',
  server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
  optimizeDeps: { noDiscovery: true, include: [] },
});
try {
  await registerNodeInstance(account, node);
  await server.listen();
  const served = `http://127.0.0.1:${server.httpServer.address().port}`;
  const suffix = Date.now().toString(36).slice(-5);
  const keys = [];
  for (let i = 0; i < 6; i += 1) keys.push(await registerDesktopAccount(account, `peer${i}_${suffix}`));
  const call = async (method, path, key, body) =>
    (await fetch(`${account.origin}${path}`, {
      method, headers: { authorization: `Bearer ${key}`, 'content-type': 'application/json' }, body: body && JSON.stringify(body),
    })).json();
  const nodes = await call('GET', '/api/nodes', keys[0]);
  const created = await call('POST', '/api/vurma/spaces', keys[0], { name: 'Bench', description: '', storage: 'private', nodeId: nodes.nodes[0].id });
  const spaceId = created.space.id;
  const roomId = (await call('GET', `/api/vurma/spaces/${spaceId}`, keys[0])).detail.rooms[0].id;
  for (const key of keys.slice(1)) await call('POST', '/api/vurma/join', key, { inviteCode: created.inviteCode });
  await pause(3000); // the node hears of the room with the service's next announcement
  const setup = { served, account, spaceId, roomId, keys };

  console.log(`load average at start: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  console.log('== join to first remote sound and to connected, 3 peers (median of the peers)');
  const bare3 = await bareMesh(3, false);
  await closeAll(bare3.browsers);
  const app3 = await appCall(setup, 3, false);
  await closeAll(app3.browsers);
  await pause(16_000); // the node drops the closed pages
  for (const [name, key] of [['first remote sound', 'firstAudioMs'], ['all connected', 'connectedMs']]) {
    const bare = median(bare3.results.map((r) => r[key]));
    const app = median(app3.results.map((r) => r[key]));
    console.log(`${name}: app ${ms(app)}, bare mesh ${ms(bare)}, ratio ${(app / bare).toFixed(2)}x`);
  }

  console.log(`== CPU per peer over ${SECONDS} s, microphone and camera on (utime + stime of each Chromium process tree)`);
  for (const count of [3, 6]) {
    const bare = await bareMesh(count, true);
    await pause(3000);
    const bareCpu = await cpuPerPeer(bare.browsers);
    await closeAll(bare.browsers);
    const app = await appCall(setup, count, true);
    await pause(3000);
    const appCpu = await cpuPerPeer(app.browsers);
    await closeAll(app.browsers);
    await pause(16_000);
    console.log(`${count} peers: app ${(appCpu * 100).toFixed(0)}% of a core per peer, bare mesh ${(bareCpu * 100).toFixed(0)}%, ratio ${(appCpu / bareCpu).toFixed(2)}x`);
  }
  console.log(`load average at end: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
} finally {
  await server.close();
  await node.close();
  await account.close();
}
