// What the desktop call tests share: a check polled until it holds, the UDP sockets a process
// holds (for the release checks), the web project's packages and its page server, a headless
// Chromium peer running the real call code, and the app signed in and shown a space's room.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { CanvasDriver } from './canvas_driver.mjs';
import { openAppIn } from './webdriver.mjs';
import { monoWav } from '../../web/e2e/fixtures/burstWav.mjs';

export const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');

/** The process's socket descriptors matched against /proc/net/udp and /proc/net/udp6. */
export function udpSockets(pid) {
  const inodes = new Set();
  for (const table of ['/proc/net/udp', '/proc/net/udp6']) {
    for (const line of readFileSync(table, 'utf8').split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields[9]) inodes.add(fields[9]);
    }
  }
  let count = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m && inodes.has(m[1])) count += 1;
    } catch {
      // closed meanwhile
    }
  }
  return count;
}

/** Polls `check` until it answers something truthy, which it returns; fails naming what it saw last. */
export async function until(check, what, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}; last seen ${JSON.stringify(last)}`);
}

/** Reads until `accept` takes what `read` answers, which it returns; fails naming the last read. */
export async function untilRead(read, accept, what, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await read();
    if (accept(last)) return last;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}; last read ${JSON.stringify(last)}`);
}

/** A tone heard at `hz` (within 30 Hz) and loud enough. */
export const near = (probe, hz) => typeof probe?.hz === 'number' && Math.abs(probe.hz - hz) < 30 && probe.db > -60;

/** A package of the web project, by its own module entry. */
export async function webPackage(name) {
  const manifest = JSON.parse(readFileSync(join(web, 'node_modules', name, 'package.json'), 'utf8'));
  const entry = manifest.exports?.['.'];
  const file = typeof entry === 'string' ? entry : entry?.import ?? entry?.default ?? manifest.module ?? manifest.main;
  return import(pathToFileURL(join(web, 'node_modules', name, file)).href);
}

/** The web project's pages on a free loopback port, for the browser peers' call page. */
export async function servePages() {
  const { createServer } = await webPackage('vite');
  const { svelte } = await webPackage('@sveltejs/vite-plugin-svelte');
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
  return server;
}

/** The account service's API as one signed-in user calls it. */
export function serviceApi(service) {
  return async (key, method, path, body) => {
    const answer = await fetch(`${service.origin}${path}`, {
      method,
      headers: { authorization: `Bearer ${key}`, ...(body ? { 'content-type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await answer.json();
    assert.equal(answer.ok, true, `${method} ${path}: ${JSON.stringify(json)}`);
    return json;
  };
}

/**
 * A headless Chromium on the call page of the web project (the real call code), signed in with
 * `key`, its microphone a file of a `hz` sine. Each peer is a browser of its own: the fake
 * microphone is the browser's.
 */
export async function browserPeer({ server, api, key, hz, scratch }) {
  const { chromium } = createRequire(join(web, 'package.json'))('playwright-core');
  const tone = join(scratch, `tone-${hz}.wav`);
  writeFileSync(tone, monoWav(4, (i, rate) => Math.sin((2 * Math.PI * hz * i) / rate) * 0.37));
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
      `--use-file-for-fake-audio-capture=${tone}`, '--autoplay-policy=no-user-gesture-required',
      // The app's engine gathers on loopback only; webrtcbin hands .local names to a resolver
      // that has no mDNS here.
      '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
    ],
  });
  const page = await browser.newPage();
  await page.exposeFunction('__voiceRoute', (s, r) => api(key, 'GET', `/api/vurma/spaces/${s}/rooms/${r}/route`));
  await page.exposeFunction('__voiceIce', () => api(key, 'GET', '/api/vurma/voice/ice'));
  await page.exposeFunction('__voiceAccess', (id) => api(key, 'POST', `/api/nodes/${id}/access`));
  await page.goto(`http://127.0.0.1:${server.httpServer.address().port}/e2e/fixtures/voiceCall.html`, { timeout: 120_000 });
  await page.waitForFunction(() => document.title === 'ready', null, { timeout: 120_000 });
  return { browser, page };
}

/** The app's own process (not its web or network process), or undefined. */
export function appPidOf(app) {
  return app.appPids?.find((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === process.env.TRELVO_BINARY;
    } catch {
      return false;
    }
  });
}

/** Opens the Vurma section and the space "Calls" in the rail. */
export async function showTheSpace(app, ui) {
  await app.waitFor(async () => app.execute(`return !!document.querySelector('.app-shell')`), 'the signed-in app');
  await ui.clickFound(() => ui.find('label[for="trelvo-communication-vurma"]'), 'the Vurma section');
  await ui.clickFound(() => ui.find('button[aria-label="Open Calls"]'), 'the space in the rail');
}

/** The real app signed in as `name`, in the space of `inviteCode`, showing the room's preview. */
export async function appInTheRoom({ account, scratch, inviteCode, name, env, binary }) {
  const app = await openAppIn(mkdtempSync(join(scratch, 'home-')), { ...(await account.appEnv()), ...env }, binary);
  const ui = new CanvasDriver(app);
  await app.command('POST', '/window/rect', { width: 1280, height: 860 });
  const registered = await app.invoke('auth_register', { username: name, password: 'calls desktop secret' });
  assert.equal(registered.ok, true, JSON.stringify(registered));
  await app.invoke('vurma_join_space', { inviteCode });
  await app.execute(`location.reload(); return true;`);
  await showTheSpace(app, ui);
  return { app, ui };
}

/** The colour at the second of seven bars, in a card's video tile whose name starts with `name`. */
export const barColour = (name) => {
  const card = [...document.querySelectorAll('.voice-card')].find((c) => c.querySelector('.voice-name')?.textContent?.startsWith(name));
  // The tile shows its picture on a canvas (the desktop app) or in a video (a browser).
  const picture = card?.querySelector('.voice-tile video, .voice-tile canvas');
  if (!picture || (picture.videoWidth ?? picture.width) < 16) return null;
  const canvas = document.createElement('canvas');
  canvas.width = 70;
  canvas.height = 40;
  const context = canvas.getContext('2d');
  context.drawImage(picture, 0, 0, 70, 40);
  return [...context.getImageData(15, 10, 1, 1).data.slice(0, 3)];
};

/** The SMPTE bars' second bar from the left. */
export const yellow = (rgb) => rgb && rgb[0] > 150 && rgb[1] > 150 && rgb[2] < 90;

/** The script that finds the room preview's join button of the given text. */
export const joinButton = `return [...document.querySelectorAll('button.vurma-join-voice')].find((b) => b.textContent.trim() === arguments[0]) ?? null`;
