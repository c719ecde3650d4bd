// Calls in the desktop app (its native engine: webrtcbin, JPEG frames to the page) beside calls
// between headless Chromium peers, in one run, against the real account service and node. Each
// Chromium peer is a Chromium process of its own with a continuous tone for a microphone and the
// fake camera at 1280x720 and 30 fps; the app has its test tone and SMPTE bars.
//  1. join() (the click) to the first remote sound: the app joining a Chromium peer, heard when the
//     engine's level of the remote track passes 0.02 (linear RMS, every 100 ms); beside a Chromium
//     peer joining the same peer, heard when its analyser passes 0.02 (every 10 ms). Then the same
//     with 2 and 5 Chromium peers already in the call (3 and 6 participants, the calls of 2.),
//     to the first peer heard and to every peer heard, beside a sixth Chromium peer joining them.
//  2. The app in a call with 1, 2 and 5 Chromium peers (3 and 6 participants; --peers 1,2,5),
//     every camera on: CPU (utime + stime from /proc) of the app's UI process and web process per
//     remote peer, beside each Chromium peer's process tree in the same call per its remote peers
//     (as many); the threads of the UI and web processes that spent it.
//  3. Frames drawn per second in each of the app's tiles of a Chromium peer's camera, and the time
//     from the engine's decoder to the canvas (the test build stamps each frame), beside the next
//     Chromium peer's own tile of the same sender in the same call (requestVideoFrameCallback: its
//     rate, and presentation time after receive time plus decoding); with one peer, beside two
//     Chromium peers alone a stage earlier.
//  4. What the Chromium sender sends the app 20 s after its video started (its outbound-rtp bytes,
//     which loopback delivers whole), beside what it sends a Chromium receiver.
// A benchmark: nothing fails on timing; a stage that fails prints why and the run goes on.
// Usage: TRELVO_BINARY=… TRELVO_ACCOUNT_SERVICE_BIN=… TRELVO_NODE_SERVICE_BIN=… \
//          scripts/with-test-env node bench/vurma_desktop_call_bench.mjs [--seconds 30] [--rounds 3]
//          [--peers 1,2,5] [--shots dir]: the app's screen in each call, and screenshots and the Chromium
//          peers' connections of a stage that fails
//          [--same-camera 1]: the Chromium peers' camera plays the app's test camera's picture (the
//          engine's SMPTE bars with their noise block, 1280x720 at 30 fps, made once a run with
//          gst-launch-1.0) in place of Chromium's own moving pattern, so both sides' encoders start from the same picture
//          [--peer-cameras-first 1]: the peers' cameras on before the app joins its calls with
//          cameras, where they come after the app's camera otherwise; for trials, [--page-css text]
//          a style sheet and [--page-script text] a WebDriver script put into the app's page before
//          it opens the section
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { monoWav } from '../web/e2e/fixtures/burstWav.mjs';
import { registerDesktopAccount, startAccountService } from '../services/account/testing/account_service.mjs';
import { newNodeSecret, registerNodeInstance, startNodeService } from '../services/node/testing/node_service.mjs';
import { serviceApi } from '../tests/desktop/call_checks.mjs';
import { AppSession } from '../tests/desktop/webdriver.mjs';
import { median } from './list_figures.mjs';
import { option } from './options.mjs';
import { webPackage } from './web_page_server.mjs';
import { cpuSample } from './web_process_cpu.mjs';

const SECONDS = Number(option('seconds', 30));
const ROUNDS = Number(option('rounds', 3));
const SAME_CAMERA = option('same-camera', '') === '1';
const PEER_CAMERAS_FIRST = option('peer-cameras-first', '') === '1';
const PAGE_CSS = option('page-css', '');
const PAGE_SCRIPT = option('page-script', '');
const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const missing = ['TRELVO_BINARY', 'TRELVO_ACCOUNT_SERVICE_BIN', 'TRELVO_NODE_SERVICE_BIN', 'DISPLAY'].filter((name) => !process.env[name]);
if (missing.length || !existsSync(CHROMIUM)) {
  console.log(`skipped: ${missing.length ? `${missing.join(', ')} not set` : `no Chromium at ${CHROMIUM}`}`);
  process.exit(0);
}

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', 'web');
const { chromium } = createRequire(join(web, 'package.json'))('playwright-core');
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const progress = (text) => process.stderr.write(`desktop call bench: ${text}\n`);
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
const folder = mkdtempSync(join(tmpdir(), 'trelvo-desktop-call-bench-'));
const THRESHOLD = 0.02;

/**
 * The app's test camera as a file for Chromium's fake camera: the same source and pattern as the
 * engine's (videotestsrc, smpte) at the engine's default camera format. Its noise block is new in
 * every frame and the bars never move, so any whole number of frames loops without a seam; two
 * seconds keep the file at 83 MB. Chromium reads the frame rate from the file's header.
 */
function sameCameraFile() {
  const file = join(folder, 'test-camera.y4m');
  execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'pattern=smpte', 'num-buffers=60', '!',
    'video/x-raw,format=I420,width=1280,height=720,framerate=30/1,pixel-aspect-ratio=1/1', '!', 'y4menc', '!',
    'filesink', `location=${file}`], { stdio: ['ignore', 'ignore', 'inherit'] });
  return file;
}
let CAMERA_FILE = null;
if (SAME_CAMERA) {
  try {
    CAMERA_FILE = sameCameraFile();
  } catch (error) {
    console.log(`--same-camera 1 needs gst-launch-1.0 with y4menc: ${error.message.split('\n')[0]}`);
    rmSync(folder, { recursive: true, force: true });
    process.exit(1);
  }
}
// Each Chromium peer's tone, so the app's engine can tell whose track it hears: 160 Hz apart, as
// the engine's bands are 50 Hz wide and a Chromium peer's tone reaches it up to 4% higher.
const TONES = { bob: 660, cai: 820, dee: 980, eli: 1140, fay: 1300 };
const NAMES = Object.keys(TONES);
// The Chromium peer that joins the calls of 2 and 5 peers beside the app; never in a call with it.
const JOINER = 'gus';
TONES[JOINER] = 1460;
// The calls measured: the app with this many Chromium peers.
const COUNTS = option('peers', '1,2,5').split(',').map(Number).filter((n) => n >= 1 && n <= NAMES.length);

// ── processes ───────────────────────────────────────────────────────────

function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const text = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      const comm = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'));
      table.set(Number(name), { ppid: Number(fields[1]), comm, cpu: (Number(fields[11]) + Number(fields[12])) / TICKS });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

/** utime + stime in seconds of a process and every descendant. */
function treeCpu(table, root) {
  let total = table.get(root)?.cpu ?? 0;
  for (const [pid, p] of table) if (p.ppid === root) total += treeCpu(table, pid);
  return total;
}

/** The app's UI process, and its web and network processes (their names cut to 15 characters). */
function appProcesses(app) {
  const table = processTable();
  const ui = app.appPids.find((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === process.env.TRELVO_BINARY;
    } catch {
      return false;
    }
  }) ?? app.appPids[0];
  const child = (prefix) => [...table].find(([, p]) => p.ppid === ui && p.comm.startsWith(prefix))?.[0] ?? null;
  return { ui, web: child('WebKitWebProces'), network: child('WebKitNetworkPr') };
}

let launched = 0;
async function launchChromium(hz) {
  const tone = join(folder, `tone-${hz}.wav`);
  writeFileSync(tone, monoWav(4, (i, rate) => Math.sin((2 * Math.PI * hz * i) / rate) * 0.37));
  // A switch Chromium ignores, by which its browser process is found for the CPU figures.
  const marker = `--trelvo-desktop-bench-peer=${process.pid}-${++launched}`;
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--use-fake-device-for-media-stream=fps=30', '--use-fake-ui-for-media-stream',
      ...(CAMERA_FILE ? [`--use-file-for-fake-video-capture=${CAMERA_FILE}`] : []),
      `--use-file-for-fake-audio-capture=${tone}`, '--autoplay-policy=no-user-gesture-required',
      // The app's engine gathers on loopback only, and webrtcbin cannot resolve .local names here.
      '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns', marker,
    ],
  });
  const table = processTable();
  for (const pid of table.keys()) {
    try {
      // With its crash reporter on (as under the test environment) Chromium writes its whole
      // command line into one string, so the switches are looked for as text.
      const line = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
      if (line.includes(`${marker} `) && !line.includes(' --type=')) browser.rootPid = pid;
    } catch {
      // gone meanwhile
    }
  }
  if (!browser.rootPid) throw new Error(`no Chromium browser process with ${marker}`);
  progress(`Chromium for ${hz} Hz is process ${browser.rootPid}`);
  return browser;
}

// ── the run's people ────────────────────────────────────────────────────

const secret = newNodeSecret();
const account = await startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE_BIN, nodeSecret: secret });
const node = await startNodeService({ binary: process.env.TRELVO_NODE_SERVICE_BIN, name: 'Bench Dovn', secret });
const { createServer } = await webPackage(web, 'vite');
const { svelte } = await webPackage(web, '@sveltejs/vite-plugin-svelte');
const server = await createServer({
  root: web, configFile: false, plugins: [svelte()], logLevel: 'error', appType: 'mpa',
  server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
  optimizeDeps: { noDiscovery: true, include: [] },
});
const browsers = [];
let app = null;
const figures = { load: {}, failed: {} };

const api = serviceApi(account);

/** A Chromium peer on the call page, signed in as `key`; `listed` ones are the calls' peers. */
async function chromiumPeer(name, key, listed = true) {
  const browser = await launchChromium(TONES[name]);
  browsers.push(browser);
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  await page.exposeFunction('__voiceRoute', (s, r) => api(key, 'GET', `/api/vurma/spaces/${s}/rooms/${r}/route`));
  await page.exposeFunction('__voiceIce', () => api(key, 'GET', '/api/vurma/voice/ice'));
  await page.exposeFunction('__voiceAccess', (id) => api(key, 'POST', `/api/nodes/${id}/access`));
  await page.goto(`http://127.0.0.1:${server.httpServer.address().port}/e2e/fixtures/voiceCall.html`, { timeout: 180_000 });
  await page.waitForFunction(() => document.title === 'ready', null, { timeout: 180_000 });
  const peer = { name, browser, page, voice: (fn, arg) => page.evaluate(fn, arg) };
  if (listed) chromiumPeers.push(peer);
  return peer;
}

async function until(check, what, timeoutMs = 60_000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error.message;
    }
    await pause(250);
  }
  throw new Error(`timed out waiting for ${what}; last seen ${JSON.stringify(last)?.slice(0, 300)}`);
}

const remoteNames = (peer) => peer.voice(() => window.__voice.state().participants.filter((p) => !p.local && p.connection === 'connected').map((p) => p.username));
const alone = async (peer) => (await peer.voice(() => window.__voice.state())).participants.every((p) => p.local);

// ── the app ─────────────────────────────────────────────────────────────

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** Clicks the first visible element `selector` finds (WebDriver's click), again while it re-renders. */
async function clickIn(selector, what) {
  await until(async () => {
    const ref = await app.execute(`return [...document.querySelectorAll(arguments[0])].find((e) => e.checkVisibility()) ?? null`, [selector]);
    if (!ref) return false;
    try {
      await app.command('POST', `/element/${ref[ELEMENT]}/click`, {});
      return true;
    } catch (error) {
      if (/stale element/.test(error.message)) return false;
      throw error;
    }
  }, what);
}

const engine = async (operation) => {
  const answer = await app.invoke(`call:${operation}`, {});
  if (!answer.ok) throw new Error(`${operation}: ${JSON.stringify(answer.value)}`);
  return answer.value;
};

/** The engine's peer whose tone is `hz`: its remote audio track names it. */
async function enginePeerOf(hz) {
  const tracks = (await engine('heard')).tracks;
  return tracks.find((t) => typeof t.frequency === 'number' && Math.abs(t.frequency - hz) < 80 && t.peakDb > -60)?.peer ?? null;
}

/**
 * From the click on the room's join button, in the page, to the first remote track whose level
 * passes the threshold, and to a track of each of `peers` remote peers past it once; the engine's
 * test endpoint is asked every 20 ms. Times in ms, -1 for one not reached in 60 s.
 */
async function appJoinToSound(inCall, peers = 1) {
  return app.execute(
    `const [label, threshold, peers] = arguments;
     const button = [...document.querySelectorAll('button.vurma-join-voice')].find((b) => b.textContent.trim() === label);
     if (!button) throw new Error('no join button ' + label);
     const heard = async () => {
       const r = await fetch('ipc://localhost/call%3Aheard', { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } });
       return r.ok ? (await r.json()).tracks : [];
     };
     const loud = new Set();
     let first = -1;
     const started = performance.now();
     button.click();
     while (performance.now() - started < 60000) {
       for (const t of await heard()) if (t.level > threshold) loud.add(t.peer);
       if (loud.size && first < 0) first = performance.now() - started;
       if (loud.size >= peers) return { first, all: performance.now() - started };
       await new Promise((r) => setTimeout(r, 20));
     }
     return { first, all: -1 };`,
    [`Join ${inCall} in voice`, THRESHOLD, peers],
  );
}

async function appLeave() {
  await app.execute(`document.querySelector('button[aria-label="Leave voice"]')?.click(); return true;`);
  await until(async () => (await engine('resources')).pipelines === 0, 'no pipeline after leaving');
}

const appCameraFrames = async (peer, ann) => (await peer.voice(() => window.__voice.videos())).find((v) => v.username.startsWith(ann))?.frames ?? 0;

/**
 * Joins the app into the call and starts its camera; answers once it hears every peer and each
 * peer's tile of the app's camera shows frames. A camera a peer does not get within 20 s is
 * stopped and started again, at most three times; the answer is how many starts it took.
 */
async function appJoinWithCamera(peers, ann) {
  if (PEER_CAMERAS_FIRST) await peerCamerasOn(peers);
  await clickIn(`button.vurma-join-voice`, 'the join button');
  let heard = [];
  await until(async () => {
    heard = (await engine('heard')).tracks.map((t) => `${t.peer} ${t.frequency} Hz ${t.peakDb} dB`);
    for (const p of peers) if (!(await enginePeerOf(TONES[p.name]))) return false;
    return true;
  }, `the app hearing ${peers.map((p) => p.name).join(' and ')}`, 30_000 * peers.length).catch((error) => {
    throw new Error(`${error.message}; heard ${heard.join(', ')}`);
  });
  let starts = 1;
  for (; ; starts += 1) {
    await clickIn('button[aria-label="Start camera"]', 'the camera button');
    try {
      for (const p of peers) await until(async () => (await appCameraFrames(p, ann)) > 10, `${p.name}'s tile of the app's camera`, 20_000);
      break;
    } catch (error) {
      if (starts === 3) throw error;
      progress(`${error.message}; the camera again`);
      await clickIn('button[aria-label="Stop camera"]', 'the camera button');
      await pause(2000);
    }
  }
  // The peers' cameras come after the app's unless --peer-cameras-first, so that the figures
  // compare with the runs before, which took this order while an app camera started beside a
  // peer's did not reach that peer.
  await peerCamerasOn(peers);
  return starts;
}

async function peerCamerasOn(peers) {
  for (const p of peers) if (!(await p.voice(() => window.__voice.state())).cameraOn) await p.voice(() => window.__voice.toggleCamera());
}

/** Leaves the call if the app is in one. */
async function appOut(peers) {
  if ((await engine('resources').catch(() => ({ pipelines: 0 }))).pipelines === 0) return;
  await appLeave();
  for (const p of peers) await until(async () => !(await remoteNames(p)).some((n) => n.startsWith('ann_')), `${p.name} without the app`);
}

// The app's tile of a peer, by requestVideoFrameCallback where the engine has it.
const APP_TILE_WATCH = `
  const [name, start] = arguments;
  const card = [...document.querySelectorAll('.voice-card')].find((c) => c.querySelector('.voice-name')?.textContent?.startsWith(name));
  const video = card?.querySelector('.voice-tile video');
  window.__benchTiles ??= {};
  const previous = window.__benchTiles[name];
  if (previous) previous.stopped = true;
  if (!start) return previous ? { frames: previous.frames, ms: performance.now() - previous.from, width: video?.videoWidth ?? 0, height: video?.videoHeight ?? 0 } : null;
  if (!video || typeof video.requestVideoFrameCallback !== 'function') return false;
  const watch = { frames: 0, from: performance.now(), stopped: false };
  window.__benchTiles[name] = watch;
  const tick = () => { if (watch.stopped) return; watch.frames += 1; video.requestVideoFrameCallback(tick); };
  video.requestVideoFrameCallback(tick);
  return true;`;

// The pictures a peer's tile <video> shows over a few seconds: at each animation frame a 32 x 18
// copy of it is compared with the one before (the fake camera's picture moves every frame).
const APP_TILE_PICTURES = `
  const [name, ms] = arguments;
  const card = [...document.querySelectorAll('.voice-card')].find((c) => c.querySelector('.voice-name')?.textContent?.startsWith(name));
  const video = card?.querySelector('.voice-tile video, .voice-tile canvas');
  if (!video) return null;
  const canvas = document.createElement('canvas');
  canvas.width = 32;
  canvas.height = 18;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  let last = '', changes = 0, frames = 0;
  const end = performance.now() + ms;
  while (performance.now() < end) {
    await new Promise((r) => requestAnimationFrame(r));
    frames += 1;
    context.drawImage(video, 0, 0, 32, 18);
    const picture = context.getImageData(0, 0, 32, 18).data.join(',');
    if (picture !== last) changes += 1;
    last = picture;
  }
  return { picturesPerSecond: +((changes * 1000) / ms).toFixed(1), animationFramesPerSecond: +((frames * 1000) / ms).toFixed(1) };`;

/**
 * What reaches the screen: ten WebDriver screenshots of a peer's tile <video>, one after another,
 * and how many differ from the one before (each takes a few hundred milliseconds).
 */
async function appTileScreenshots(name) {
  const video = await app.execute(
    `const card = [...document.querySelectorAll('.voice-card')].find((c) => c.querySelector('.voice-name')?.textContent?.startsWith(arguments[0]));
     return card?.querySelector('.voice-tile video, .voice-tile canvas') ?? null;`,
    [name],
  );
  if (!video) return null;
  const started = Date.now();
  let last = null;
  let changed = 0;
  for (let i = 0; i < 10; i += 1) {
    const shot = await app.command('GET', `/element/${video[ELEMENT]}/screenshot`);
    if (last !== null && shot !== last) changed += 1;
    last = shot;
  }
  return { changed, of: 9, ms: Date.now() - started };
}

/** Frames drawn per second of every track the page paints (the own camera's tile too), between two moments. */
const appDrawnRates = async (from, to) =>
  app.execute(
    `const [from, to] = arguments;
     return Object.fromEntries(Object.entries(window.__trelvoFrameTimings ?? {}).map(([track, list]) =>
       [track, +((list.filter((t) => t.drawnAt >= from && t.drawnAt < to).length * 1000) / (to - from)).toFixed(1)]).filter(([, rate]) => rate > 0));`,
    [from, to],
  );

/** The painter's drawn frames of a peer's video tracks between two moments (epoch ms). */
async function appFrames(peer, from, to) {
  const timings = await app.execute(
    `const [prefix, from, to] = arguments;
     const all = window.__trelvoFrameTimings ?? {};
     return Object.entries(all).filter(([track]) => track.startsWith(prefix)).flatMap(([, list]) => list.filter((t) => t.drawnAt >= from && t.drawnAt < to));`,
    [`${peer}-r`, from, to],
  );
  if (!timings.length) return null;
  const q = (values, at) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(at * sorted.length))];
  };
  const part = (f) => ({ p50: +q(timings.map(f), 0.5).toFixed(1), p95: +q(timings.map(f), 0.95).toFixed(1) });
  return {
    drawnPerSecond: +((timings.length * 1000) / (to - from)).toFixed(1),
    size: `${timings.at(-1).width}x${timings.at(-1).height}`,
    jpegKb: +(median(timings.map((t) => t.bytes)) / 1024).toFixed(1),
    decoderToCanvasMs: part((t) => t.drawnAt - t.decodedAt),
    jpegEncodeMs: part((t) => t.encodedAt - t.decodedAt),
    waitForRequestMs: part((t) => t.answeredAt - t.encodedAt),
    bridgeMs: part((t) => t.receivedAt - t.answeredAt),
    decodeAndDrawMs: part((t) => t.drawnAt - t.receivedAt),
  };
}

// ── the measurements ────────────────────────────────────────────────────

const quantile = (values, at) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? +sorted[Math.min(sorted.length - 1, Math.floor(at * sorted.length))].toFixed(1) : null;
};

/** A Chromium tile's watch: its frames, and the median and 95th percentile from decoded to shown. */
const tileFigures = (tile) =>
  tile && { ...tile, shownAfterDecodeMs: { p50: quantile(tile.shownAfterDecodeMs, 0.5), p95: quantile(tile.shownAfterDecodeMs, 0.95) } };

/** The sender's video to `to`, sampled every second until `seconds` after it first sent a byte. */
async function sentVideo(sender, to, seconds = 25) {
  const samples = [];
  let first = null;
  const end = Date.now() + (seconds + 40) * 1000;
  while (Date.now() < end) {
    const entry = (await sender.voice(() => window.__voice.rtp())).find((e) => e.username.startsWith(to) && e.sent);
    if (entry && entry.sent.bytes > 0) {
      first ??= entry.at;
      samples.push({ t: (entry.at - first) / 1000, ...entry.sent, available: entry.available, capture: entry.capture });
      if (samples.at(-1).t >= seconds) break;
    }
    await pause(1000);
  }
  // kbit/s over the window 18 to 22 s after the first byte, between the samples nearest its ends.
  const near = (t) => samples.reduce((best, s) => (Math.abs(s.t - t) < Math.abs(best.t - t) ? s : best), samples[0]);
  const a = samples.length ? near(18) : null;
  const b = samples.length ? near(22) : null;
  const rate = a && b && b.t > a.t ? ((b.bytes - a.bytes) * 8) / (b.t - a.t) / 1000 : null;
  const last = samples.at(-1);
  return {
    kbps20s: rate === null ? null : Math.round(rate),
    available20sKbps: b?.available ? Math.round(b.available / 1000) : null,
    frame: last ? `${last.width}x${last.height} at ${last.fps ?? '?'} fps` : null,
    capture: last?.capture ? `${last.capture.width}x${last.capture.height} at ${last.capture.fps} fps` : null,
    limitation: last?.limitation ?? null,
    keyFrameAsks: last ? { nacks: last.nacks, plis: last.plis, firs: last.firs } : null,
    // The rate over each 5 s up to the last sample: [seconds, kbit/s].
    curveKbps: [5, 10, 15, 20, 25].filter((t) => last && last.t >= t - 0.5).map((t) => {
      const [from, to] = [near(t - 5), near(t)];
      return [t, to.t > from.t ? Math.round(((to.bytes - from.bytes) * 8) / (to.t - from.t) / 1000) : null];
    }),
  };
}

/** Per second of the window, the threads (by name, numbers cut off) that spent at least 1% of a core, largest first. */
function threadShares(before, after, seconds) {
  return Object.fromEntries(
    Object.entries(after.byThread)
      .map(([name, ms]) => [name, +((ms - (before.byThread[name] ?? 0)) / seconds / 1000).toFixed(3)])
      .filter(([, share]) => share >= 0.01)
      .sort((x1, x2) => x2[1] - x1[1]),
  );
}

/**
 * CPU seconds per second over `seconds`: the app's processes (the UI and web processes also by
 * thread) and each Chromium peer's tree.
 */
async function cpuWindow(peers, seconds = SECONDS) {
  const processes = appProcesses(app);
  const threads = (pid) => {
    try {
      return pid ? cpuSample(pid) : { byThread: {} };
    } catch {
      return { byThread: {} };
    }
  };
  const read = () => {
    const table = processTable();
    return {
      ui: table.get(processes.ui)?.cpu ?? 0,
      web: processes.web ? table.get(processes.web)?.cpu ?? 0 : 0,
      network: processes.network ? table.get(processes.network)?.cpu ?? 0 : 0,
      peers: peers.map((p) => treeCpu(table, p.browser.rootPid)),
      uiThreads: threads(processes.ui),
      webThreads: threads(processes.web),
    };
  };
  const before = read();
  await pause(seconds * 1000);
  const after = read();
  const per = (a, b) => +((a - b) / seconds).toFixed(3);
  return {
    ui: per(after.ui, before.ui),
    web: per(after.web, before.web),
    network: per(after.network, before.network),
    peers: Object.fromEntries(peers.map((p, i) => [p.name, per(after.peers[i], before.peers[i])])),
    uiThreads: threadShares(before.uiThreads, after.uiThreads, seconds),
    webThreads: threadShares(before.webThreads, after.webThreads, seconds),
  };
}

const SHOTS = option('shots', '');
const joinStageName = (n) => `join to the remote sound with ${n} Chromium peers in the call`;
const chromiumPeers = [];

async function stage(name, run) {
  progress(`${name} (load ${load()})`);
  figures.load[name] = load();
  try {
    return await run();
  } catch (error) {
    progress(`${name} failed: ${error.message}`);
    figures.failed[name] = String(error.message).slice(0, 400);
    if (SHOTS) {
      const file = name.replace(/[^a-z0-9]+/gi, '-');
      await app?.screenshot().then((png) => writeFileSync(join(SHOTS, `${file}-app.png`), png)).catch(() => undefined);
      for (const p of chromiumPeers) {
        await p.page.screenshot({ path: join(SHOTS, `${file}-${p.name}.png`) }).catch(() => undefined);
        const diagnosis = await p.voice(() => window.__voice.diagnose()).catch((e) => String(e));
        writeFileSync(join(SHOTS, `${file}-${p.name}.json`), JSON.stringify(diagnosis, null, 1));
      }
    }
    return null;
  }
}

const pct = (v) => (v === null || v === undefined ? '?' : `${Math.round(v * 100)}%`);
const x = (a, b) => (a === null || b === null || a === undefined || b === undefined || !b ? '?' : `${(a / b).toFixed(2)}x`);

// The size a tile <video> of `name` takes on the page in device pixels, and the size of its picture.
const TILE_SIZE = `
  const [name] = arguments;
  const card = [...document.querySelectorAll('.voice-card')].find((c) => c.querySelector('.voice-name')?.textContent?.startsWith(name));
  const video = card?.querySelector('.voice-tile video, .voice-tile canvas');
  if (!video) return null;
  const scale = window.devicePixelRatio || 1;
  return { shown: Math.round(video.clientWidth * scale) + 'x' + Math.round(video.clientHeight * scale), picture: (video.videoWidth ?? video.width) + 'x' + (video.videoHeight ?? video.height) };`;

try {
  await registerNodeInstance(account, node);
  await server.listen();
  const suffix = Date.now().toString(36).slice(-5);
  const keys = {};
  for (const name of [...NAMES, JOINER]) keys[name] = await registerDesktopAccount(account, `${name}_${suffix}`);
  const nodes = await api(keys.bob, 'GET', '/api/nodes');
  const created = await api(keys.bob, 'POST', '/api/vurma/spaces', { name: 'Calls', description: '', storage: 'private', nodeId: nodes.nodes[0].id });
  const spaceId = created.space.id;
  const roomId = (await api(keys.bob, 'GET', `/api/vurma/spaces/${spaceId}`)).detail.rooms[0].id;
  for (const name of [...NAMES.slice(1), JOINER]) await api(keys[name], 'POST', '/api/vurma/join', { inviteCode: created.inviteCode });

  progress('starting the Chromium peers and the app');
  const bob = await chromiumPeer('bob', keys.bob);
  const cai = await chromiumPeer('cai', keys.cai);
  app = await AppSession.start({
    binary: process.env.TRELVO_BINARY,
    home: mkdtempSync(join(folder, 'home-')),
    env: { TRELVO_ACCOUNT_ORIGIN: account.origin, TRELVO_CALL_TEST_TONE_HZ: '523', TRELVO_CALL_ICE_ADDRESSES: '127.0.0.1' },
  });
  await app.command('POST', '/window/rect', { width: 1280, height: 860 });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete' && !!document.querySelector('.app-bar')`), 'the app', 120_000);
  const ann = `ann_${suffix}`;
  const registered = await app.invoke('auth_register', { username: ann, password: 'desktop call bench secret' });
  if (!registered.ok) throw new Error(`auth_register: ${JSON.stringify(registered.value)}`);
  await app.invoke('vurma_join_space', { inviteCode: created.inviteCode });
  await app.execute(`location.reload(); return true;`);
  await app.waitFor(async () => app.execute(`return !!document.querySelector('.app-shell')`), 'the signed-in app', 120_000);
  if (PAGE_CSS) await app.execute(`const s = document.createElement('style'); s.textContent = arguments[0]; document.head.append(s); return true;`, [PAGE_CSS]);
  if (PAGE_SCRIPT) await app.execute(PAGE_SCRIPT);
  await clickIn('label[for="trelvo-communication-vurma"]', 'the Vurma section');
  await clickIn('button[aria-label="Open Calls"]', 'the space in the rail');
  // The node learns of the room with the service's next announcement.
  await until(() => bob.voice(([s, r]) => window.__voice.join(s, r), [spaceId, roomId]).then(() => true), 'bob in the call');
  await until(() => app.execute(`return [...document.querySelectorAll('button.vurma-join-voice')].some((b) => b.textContent.trim() === 'Join 1 in voice')`), 'the app seeing bob in the call');

  console.log(`load average at start: ${load()}`);

  // 1. join() to the first remote sound, the app and a Chromium peer in turn joining bob.
  const joins = { app: [], chromium: [] };
  await stage('join to first remote sound', async () => {
    for (let round = 0; round < ROUNDS; round += 1) {
      await until(() => app.execute(`return [...document.querySelectorAll('button.vurma-join-voice')].some((b) => b.textContent.trim() === 'Join 1 in voice')`), 'the room preview of bob alone');
      const appMs = (await appJoinToSound(1)).first;
      await appLeave();
      await until(() => alone(bob), 'bob alone after the app left');
      const chromiumMs = (await cai.voice(([s, r]) => window.__voice.timedJoin(s, r, 1), [spaceId, roomId])).firstAudioMs;
      await cai.voice(() => window.__voice.leave());
      await until(() => alone(bob), 'bob alone after cai left');
      joins.app.push(Math.round(appMs));
      joins.chromium.push(Math.round(chromiumMs));
      progress(`round ${round + 1}: app ${Math.round(appMs)} ms, Chromium ${Math.round(chromiumMs)} ms (load ${load()})`);
    }
  });

  const quietly = (promise) => promise.catch((error) => ({ error: error.message }));
  const cameraOff = async (p) => {
    if ((await p.voice(() => window.__voice.state())).cameraOn) await p.voice(() => window.__voice.toggleCamera());
  };
  // 2. Two Chromium peers alone, cameras on: the baseline of one remote peer's tile and sending.
  const pair = await stage('two Chromium peers alone, cameras on', async () => {
    const sending = quietly(sentVideo(bob, 'cai'));
    await cai.voice(([s, r]) => window.__voice.join(s, r), [spaceId, roomId]);
    await bob.voice(() => window.__voice.toggleCamera());
    await cai.voice(() => window.__voice.toggleCamera());
    await until(async () => (await cai.voice(() => window.__voice.videos())).find((v) => v.username.startsWith('bob'))?.frames > 10, "cai's tile of bob");
    await pause(3000);
    await cai.voice((name) => window.__voice.watchTile(name), 'bob');
    const cpu = await cpuWindow([bob, cai]);
    const tile = tileFigures(await cai.voice((name) => window.__voice.readTile(name), 'bob'));
    const sent = await sending;
    for (const p of [bob, cai]) await cameraOff(p);
    await cai.voice(() => window.__voice.leave());
    await until(() => alone(bob), 'bob alone after cai left');
    return { cpu, tile, sent };
  });

  // 3. The app with 1, 2 and 5 Chromium peers, every camera on. The peers are in the call first
  // with their cameras off; the app joins and starts its camera, then the peers start theirs (with
  // --peer-cameras-first the peers' cameras are on before the app joins). Each sender's tile is
  // watched in the app and in the next Chromium peer along.
  // Before each call of 2 or more, the app and then the joining Chromium peer in turn join the
  // peers there (cameras off), as in 1. with one.
  const calls = {};
  const joinsOf = {};
  const peersInCall = async (n) => {
    while (chromiumPeers.length < n) {
      const next = NAMES[chromiumPeers.length];
      await chromiumPeer(next, keys[next]);
    }
    const peers = chromiumPeers.slice(0, n);
    for (const p of peers) {
      await cameraOff(p);
      if ((await p.voice(() => window.__voice.state())).phase !== 'connected') {
        await until(() => p.voice(([s, r]) => window.__voice.join(s, r), [spaceId, roomId]).then(() => true), `${p.name} in the call`);
      }
    }
    for (const p of peers) await until(async () => (await remoteNames(p)).length === n - 1, `${p.name} connected to the other ${n - 1}`);
    return peers;
  };
  const previewOf = (n) => app.execute(`return [...document.querySelectorAll('button.vurma-join-voice')].some((b) => b.textContent.trim() === arguments[0])`, [`Join ${n} in voice`]);
  let joiner = null;
  for (const n of COUNTS) {
    if (n > 1) {
      joinsOf[n] = await stage(joinStageName(n), async () => {
        const peers = await peersInCall(n);
        // A Chromium process of its own for each call, closed after it so that it adds nothing to
        // the CPU figures.
        joiner = await chromiumPeer(JOINER, keys[JOINER], false);
        const rounds = { app: [], appAll: [], chromium: [], chromiumAll: [], chromiumConnected: [] };
        const without = (prefix) => Promise.all(peers.map((p) => until(async () => !(await remoteNames(p)).some((u) => u.startsWith(prefix)), `${p.name} without ${prefix}`)));
        for (let round = 0; round < ROUNDS; round += 1) {
          await until(() => previewOf(n), `the room preview of ${n} in the call`);
          const heard = await appJoinToSound(n, n);
          await appOut(peers);
          const chromiumHeard = await joiner.voice(([s, r, k]) => window.__voice.timedJoin(s, r, k), [spaceId, roomId, n]);
          await joiner.voice(() => window.__voice.leave());
          await without(`${JOINER}_`);
          if (heard.all < 0 || chromiumHeard.allAudioMs < 0) {
            throw new Error(`not every peer heard in 60 s: the app ${JSON.stringify(heard)}, ${JOINER} ${JSON.stringify(chromiumHeard)}`);
          }
          rounds.app.push(Math.round(heard.first));
          rounds.appAll.push(Math.round(heard.all));
          rounds.chromium.push(Math.round(chromiumHeard.firstAudioMs));
          rounds.chromiumAll.push(Math.round(chromiumHeard.allAudioMs));
          rounds.chromiumConnected.push(Math.round(chromiumHeard.connectedMs));
          progress(`${n} peers, round ${round + 1}: app ${rounds.app.at(-1)} / ${rounds.appAll.at(-1)} ms, Chromium ${rounds.chromium.at(-1)} / ${rounds.chromiumAll.at(-1)} ms, all connected at ${rounds.chromiumConnected.at(-1)} ms (load ${load()})`);
        }
        rounds.loadAtEnd = load();
        return rounds;
      });
      if (joiner) {
        await joiner.voice(() => window.__voice.leave()).catch(() => undefined);
        await joiner.browser.close().catch(() => undefined);
        browsers.splice(browsers.indexOf(joiner.browser), 1);
        joiner = null;
      }
      if (!joinsOf[n]) await stage('the app out of the call', () => appOut(chromiumPeers.slice(0, n)));
    }
    const name = `the app with ${n} Chromium peer${n === 1 ? '' : 's'}, cameras on`;
    calls[n] = await stage(name, async () => {
      const peers = await peersInCall(n);
      const sending = n === 1 ? quietly(sentVideo(bob, ann)) : null;
      const cameraStarts = await appJoinWithCamera(peers, ann);
      for (const p of peers) await until(async () => (await remoteNames(p)).length === n, `${p.name} connected to all ${n}`);
      const enginePeers = {};
      for (const p of peers) enginePeers[p.name] = await enginePeerOf(TONES[p.name]);
      for (const p of peers) await until(async () => appFrames(enginePeers[p.name], Date.now() - 2000, Date.now()), `the app's tile of ${p.name} drawing frames`);
      if (n > 1) {
        for (const [i, p] of peers.entries()) {
          await until(async () => (await peers[(i + 1) % n].voice(() => window.__voice.videos())).find((v) => v.username.startsWith(p.name))?.frames > 10, `${peers[(i + 1) % n].name}'s tile of ${p.name}`);
        }
      }
      await pause(3000);
      for (const p of peers) await app.execute(APP_TILE_WATCH, [p.name, true]);
      if (n > 1) for (const [i, p] of peers.entries()) await peers[(i + 1) % n].voice((who) => window.__voice.watchTile(who), p.name);
      // What a peer sees of the app's camera, beside that peer's tile of a Chromium sender.
      await bob.voice((who) => window.__voice.watchTile(who), ann);
      const from = Date.now();
      const cpu = await cpuWindow(peers);
      const to = Date.now();
      const tiles = {};
      for (const [i, p] of peers.entries()) {
        const watcher = n > 1 ? peers[(i + 1) % n] : null;
        tiles[p.name] = {
          frames: await appFrames(enginePeers[p.name], from, to),
          shown: await app.execute(APP_TILE_WATCH, [p.name, false]),
          size: await app.execute(TILE_SIZE, [p.name]),
          watcher: watcher?.name ?? null,
          chromium: watcher ? tileFigures(await watcher.voice((who) => window.__voice.readTile(who), p.name)) : null,
          chromiumSize: watcher ? await watcher.page.evaluate(`(async () => { const args = [${JSON.stringify(p.name)}]; ${TILE_SIZE.replace('const [name] = arguments;', 'const [name] = args;')} })()`) : null,
        };
      }
      const appSeen = tileFigures(await bob.voice((who) => window.__voice.readTile(who), ann));
      const drawn = await appDrawnRates(from, to);
      if (SHOTS) writeFileSync(join(SHOTS, `call-of-${n + 1}-app.png`), await app.screenshot());
      const pictures = await app.execute(APP_TILE_PICTURES, ['bob', 5000]);
      const screenshots = await appTileScreenshots('bob');
      const sent = sending ? await sending : null;
      await appOut(peers);
      return { cpu, tiles, appSeen, drawn, pictures, screenshots, sent, cameraStarts };
    });
    if (!calls[n]) await stage('the app out of the call', () => appOut(chromiumPeers.slice(0, n)));
  }
  figures.stages = { joins, joinsOf, pair, calls };

  // ── the figures ─────────────────────────────────────────────────────
  const notMeasured = (name) => `not measured: ${figures.failed[name] ?? 'the stage did not run'}`;
  console.log('== join() to the first remote sound, joining one Chromium peer');
  if (joins.app.length) {
    const a = median(joins.app);
    const c = median(joins.chromium);
    console.log(`app ${a} ms (rounds ${joins.app.join(' / ')}), Chromium ${c} ms (rounds ${joins.chromium.join(' / ')}), ratio ${x(a, c)}  [load ${figures.load['join to first remote sound']}]`);
  }
  if (COUNTS.some((n) => n > 1)) {
    console.log(`== join() to the first remote sound and to every remote peer heard, joining a call of Chromium peers: the app beside ${JOINER}, a Chromium peer, joining the same call in turn`);
  }
  for (const n of COUNTS.filter((k) => k > 1)) {
    const j = joinsOf[n];
    if (!j) {
      console.log(`${n + 1} participants: ${notMeasured(joinStageName(n))}`);
      continue;
    }
    const [a, aAll, c, cAll] = [j.app, j.appAll, j.chromium, j.chromiumAll].map(median);
    console.log(`${n + 1} participants (${n} Chromium peers there): app ${a} ms to the first, ${aAll} ms to all (rounds ${j.app.join(' / ')}; ${j.appAll.join(' / ')}), ` +
      `Chromium ${c} ms to the first, ${cAll} ms to all (rounds ${j.chromium.join(' / ')}; ${j.chromiumAll.join(' / ')}; all connected at ${j.chromiumConnected.join(' / ')} ms), ratio ${x(a, c)} to the first, ${x(aAll, cAll)} to all  [load ${figures.load[joinStageName(n)]} to ${j.loadAtEnd}]`);
  }
  const stageName = (n) => `the app with ${n} Chromium peer${n === 1 ? '' : 's'}, cameras on`;
  const shares = (threads) => Object.entries(threads).slice(0, 8).map(([name, share]) => `${name} ${pct(share)}`).join(', ');
  console.log(`== CPU per remote peer over ${SECONDS} s, every camera on, share of one core: the app (UI + web process) beside each Chromium peer in the same call`);
  for (const n of COUNTS) {
    const call = calls[n];
    if (!call) {
      console.log(`${n} remote peer${n === 1 ? '' : 's'}: ${notMeasured(stageName(n))}`);
      continue;
    }
    const appCpu = call.cpu.ui + call.cpu.web;
    const each = Object.values(call.cpu.peers);
    const chromium = each.reduce((sum, v) => sum + v, 0) / each.length;
    console.log(`${n} remote peer${n === 1 ? '' : 's'} (${n + 1} participants): app ${pct(appCpu / n)} per remote peer (together ${pct(appCpu)}: UI ${pct(call.cpu.ui)}, web ${pct(call.cpu.web)}; network ${pct(call.cpu.network)}), ` +
      `Chromium peer ${pct(chromium / n)} per remote peer (each ${each.map(pct).join(' / ')}), ratio ${x(appCpu, chromium)}  [load ${figures.load[stageName(n)]}]`);
    const drawnRate = Object.values(call.drawn ?? {}).reduce((sum, rate) => sum + rate, 0);
    console.log(`  web process ${drawnRate ? Math.round((call.cpu.web * 1000) / drawnRate) : '?'} ms a frame drawn (${drawnRate.toFixed(1)} frames a second in all its tiles, the own camera's too)`);
    console.log(`  UI threads: ${shares(call.cpu.uiThreads)}`);
    console.log(`  web threads: ${shares(call.cpu.webThreads)}`);
  }
  if (pair) console.log(`beside: two Chromium peers alone, ${pct(pair.cpu.peers.bob)} and ${pct(pair.cpu.peers.cai)} each (one remote peer)  [load ${figures.load['two Chromium peers alone, cameras on']}]`);

  console.log('== frames drawn a second in each tile of a Chromium peer\'s camera (720p30 sent): the app beside a Chromium peer\'s tile of the same sender');
  const chromiumRate = (tile) => (tile ? +((tile.frames * 1000) / tile.ms).toFixed(1) : null);
  for (const n of COUNTS) {
    const call = calls[n];
    if (!call) continue;
    const ratios = [];
    console.log(`${n} remote peer${n === 1 ? '' : 's'}  [load ${figures.load[stageName(n)]}]`);
    for (const [name, tile] of Object.entries(call.tiles)) {
      const base = tile.chromium ?? (n === 1 ? pair?.tile : null);
      const baseSize = tile.chromiumSize ?? null;
      const drawnRate = tile.frames?.drawnPerSecond ?? 0;
      const shownRate = tile.shown ? +((tile.shown.frames * 1000) / tile.shown.ms).toFixed(1) : null;
      if (base) ratios.push(drawnRate / chromiumRate(base));
      console.log(`  ${name}: app ${drawnRate} fps at ${tile.frames?.size ?? '?'} (tile ${tile.size?.shown ?? '?'}; the <video>'s frame callbacks ${shownRate ?? 'n/a'} fps; decoder to canvas ${tile.frames?.decoderToCanvasMs.p50 ?? '?'} ms), ` +
        `${tile.watcher ? `${tile.watcher}'s tile` : "cai's tile with two Chromium peers alone"} ${chromiumRate(base) ?? '?'} fps at ${base ? `${base.width}x${base.height}` : '?'}${baseSize ? ` (tile ${baseSize.shown})` : ''}, decoded to shown ${base?.shownAfterDecodeMs?.p50 ?? '?'} ms; ratio ${x(drawnRate, chromiumRate(base))}`);
    }
    const seen = call.appSeen;
    const [other, bobsTile] = Object.entries(call.tiles).find(([, tile]) => tile.watcher === 'bob') ?? [];
    if (seen) console.log(`  the app's camera in bob's tile: ${chromiumRate(seen)} fps at ${seen.width}x${seen.height}${bobsTile?.chromium ? `, beside bob's tile of ${other} ${chromiumRate(bobsTile.chromium)} fps; ratio ${x(chromiumRate(seen), chromiumRate(bobsTile.chromium))}` : ''}`);
    if (ratios.length) console.log(`  median rate ratio ${median(ratios).toFixed(2)}x; every tile the app paints (own camera too): ${JSON.stringify(call.drawn)}`);
    console.log(`  bob's tile on screen: new pictures in it over 5 s ${call.pictures?.picturesPerSecond ?? '?'} a second at ${call.pictures?.animationFramesPerSecond ?? '?'} animation frames; ` +
      `screenshots that differ from the one before ${call.screenshots ? `${call.screenshots.changed} of ${call.screenshots.of} in ${call.screenshots.ms} ms` : '?'}; the app's camera reached the peers at start ${call.cameraStarts}`);
  }
  console.log('== bob\'s video sent, 18 to 22 s after its first byte (kbit/s)');
  const sent = calls[1]?.sent;
  if (sent?.error) console.log(`1 remote peer: not measured: ${sent.error}`);
  else if (sent) {
    const base = pair?.sent;
    console.log(`1 remote peer: to the app ${sent.kbps20s} kbit/s (estimate ${sent.available20sKbps}, sent ${sent.frame} of ${sent.capture}, limited by ${sent.limitation}), ` +
      `to a Chromium receiver ${base?.kbps20s ?? '?'} kbit/s (estimate ${base?.available20sKbps ?? '?'}, ${base?.frame ?? '?'}), ratio ${x(sent.kbps20s, base?.kbps20s)}`);
  }
  console.log(`load average at end: ${load()}`);
  console.log(JSON.stringify(figures));
} finally {
  if (CAMERA_FILE) rmSync(CAMERA_FILE, { force: true });
  await app?.stop();
  await Promise.all(browsers.map((b) => b.close().catch(() => undefined)));
  await server.close();
  await node.close();
  await account.close();
}
