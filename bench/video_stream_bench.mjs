// What a 1 GiB chat video costs the desktop app in memory while it plays, in the real app under
// the test display: the file of the playback cache streamed through the shell's loopback listener
// (how the Morv tile plays it), beside the same file read through the asset protocol into a blob:
// address and played from there (how the tile played it before the listener, and still does in a
// shell without one), each in a fresh app. The resident size of the web process, the network
// process and the app's own process is sampled from before the video starts until it has played
// for a while, then while it is sought to its middle and plays on; the rows give the peaks, the
// growth over the idle page, the time from the start to the first frame and of the seek, and the
// ratio of the two forms.
// The video: the 3-second test clip (VP8, 480 × 270) repeated with its times moved on, a valid,
// seekable WebM of about 30 hours and 1 GiB (bench/long_webm.mjs), so no encoder is needed.
// Usage: TRELVO_BINARY=… bash scripts/with-test-env node bench/video_stream_bench.mjs
//          [--mib 1024] [--seconds 10] (how long each form plays before and after the seek)
//          [--forms stream,blob]
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { AppSession } from '../tests/desktop/webdriver.mjs';
import { machineLoad } from './app_steps.mjs';
import { writeLongWebm } from './long_webm.mjs';
import { option } from './options.mjs';

const MIB = Number(option('mib', 1024));
const SECONDS = Number(option('seconds', 10));
const FORMS = option('forms', 'stream,blob').split(',');
const binary = process.env.TRELVO_BINARY;
if (!binary) throw new Error('TRELVO_BINARY names the app to measure.');
const progress = (text) => process.stderr.write(`video stream: ${text}\n`);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const home = mkdtempSync(join(tmpdir(), 'trelvo-video-bench-'));
const cache = join(process.env.XDG_CACHE_HOME ?? join(home, '.cache'), 'io.trelvo.editor', 'morv-media');
mkdirSync(cache, { recursive: true, mode: 0o700 });
const file = join(cache, 'trelvo_media_bench.webm');
const fixture = join(dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'desktop', 'fixtures', 'tide.webm');
const made = Date.now();
const video = writeLongWebm(fixture, file, MIB * 2 ** 20);
progress(`wrote ${(video.bytes / 2 ** 20).toFixed(0)} MiB, ${(video.seconds / 3600).toFixed(1)} h, in ${Date.now() - made} ms`);

const encodedPath = (path) => path.split('/').map(encodeURIComponent).join('/');

// ── resident sizes ───────────────────────────────────────────────────────

function childrenOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};

const rssMb = (pid) => {
  try {
    const kb = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return kb ? Number(kb[1]) / 1024 : 0;
  } catch {
    return 0;
  }
};

/** The bytes the process has read so far (files and sockets alike), in MiB. */
const readMib = (pid) => {
  try {
    return Number(/rchar:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/io`, 'utf8'))[1]) / 2 ** 20;
  } catch {
    return 0;
  }
};

/** The engine's own copy of a download: the files on disk, removed from their folder, that the web process holds open, in MiB. */
function heldCopiesMib(pid) {
  let total = 0;
  let fds = [];
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return 0;
  }
  for (const fd of fds) {
    try {
      // Files on disk only: the engine's shared memory is memfds, counted in its resident size.
      const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
      if (!target.endsWith(' (deleted)') || !target.startsWith('/') || target.startsWith('/memfd:')) continue;
      const st = statSync(`/proc/${pid}/fd/${fd}`);
      if (st.isFile()) total += st.size;
    } catch {
      // gone meanwhile
    }
  }
  return total / 2 ** 20;
}

/** The app's processes by role: its own, the web process and the network process. */
function processes(app) {
  const ui = app.appPids[0];
  const kids = childrenOf(ui);
  return {
    app: ui,
    web: kids.find((pid) => comm(pid).startsWith('WebKitWebProces')),
    network: kids.find((pid) => comm(pid).startsWith('WebKitNetworkPr')),
  };
}

/** Samples every 100 ms until stopped; answers the peaks and the last reading. */
function sampler(pids) {
  const peak = { app: 0, web: 0, network: 0, total: 0 };
  const take = () => {
    const now = { app: rssMb(pids.app), web: rssMb(pids.web), network: rssMb(pids.network) };
    now.total = now.app + now.web + now.network;
    for (const k of Object.keys(peak)) peak[k] = Math.max(peak[k], now[k]);
    return now;
  };
  take();
  const timer = setInterval(take, 100);
  return {
    stop() {
      clearInterval(timer);
      take();
      return peak;
    },
  };
}

// ── one form in a fresh app ──────────────────────────────────────────────

const START = {
  stream: `const base = await (await fetch('ipc://localhost/shell:playback.base', { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } })).json();
           if (!base) throw new Error('this shell has no playback listener');
           return base + arguments[0] + '?v=bench-1';`,
  blob: `const response = await fetch('asset://localhost' + arguments[0] + '?v=bench-1');
         if (!response.ok) throw new Error('the asset protocol answered ' + response.status);
         const bytes = await response.blob();
         return URL.createObjectURL(bytes.slice(0, bytes.size, 'video/webm'));`,
};

async function measure(form) {
  const app = await AppSession.start({ binary, home });
  try {
    await app.waitFor(async () => app.execute(`return document.readyState === 'complete' && !!document.getElementById('app')`), 'the page', 60_000);
    await pause(2000);
    const pids = processes(app);
    if (!pids.web || !pids.network) throw new Error(`the app's processes were not found: ${JSON.stringify(pids)}`);
    const idleSampler = sampler(pids);
    await pause(1000);
    const idle = idleSampler.stop();
    const samples = sampler(pids);
    const readBefore = readMib(pids.app);
    // The page starts the video and keeps its progress on the window; the driver only reads it.
    await app.execute(
      `const state = (window.__bench = { started: performance.now() });
       (async () => { ${START[form]} })(arguments[0]).then((url) => {
         state.url = url;
         const v = document.createElement('video');
         v.muted = true;
         v.preload = 'metadata';
         v.addEventListener('timeupdate', () => {
           if (state.playingAt === undefined && v.currentTime > 0) state.playingAt = performance.now() - state.started;
           state.time = v.currentTime;
         });
         v.addEventListener('seeked', () => { state.seekedTo = v.currentTime; });
         v.addEventListener('error', () => { state.error = v.error?.code ?? -1; });
         document.body.append(v);
         state.video = v;
         v.src = url;
         v.play().catch((e) => { state.error = String(e); });
       }, (e) => { state.error = String(e && e.message || e); });
       return true;`,
      [encodedPath(file)],
    );
    const read = () => app.execute(`const s = window.__bench; return { url: s.url?.slice(0, 40), playingAt: s.playingAt, time: s.time, seekedTo: s.seekedTo, error: s.error, duration: s.video?.duration };`);
    const failed = (s) => {
      if (s.error != null) throw new Error(`${form}: ${s.error}`);
      return s;
    };
    const first = failed(await app.waitFor(async () => {
      const s = await read();
      return s.error != null || s.playingAt != null ? s : null;
    }, `the ${form} video playing`, 300_000));
    await pause(SECONDS * 1000);
    const before = await read();
    if (!(before.time > 1)) throw new Error(`${form}: the video did not play: ${JSON.stringify(before)}`);
    const playing = samples.stop();
    // What the app's process read meanwhile: the file, as far as the player has asked for it.
    const readWhilePlaying = readMib(pids.app) - readBefore;
    const copied = heldCopiesMib(pids.web);
    // The seek is set off from a timer of the page, so that a page it blocks cannot hold the
    // driver; each reading then gives up after 5 s, and the seek after a minute.
    const seeking = sampler(pids);
    const askedAt = Date.now();
    await app.execute(`const v = window.__bench.video; setTimeout(() => { window.__bench.seekAsked = performance.now(); v.currentTime = v.duration / 2; }, 0); return true;`);
    const readSoon = () => Promise.race([read(), pause(5000).then(() => null)]);
    let sought = null;
    while (!sought && Date.now() - askedAt < 60_000) {
      const s = await readSoon();
      if (s?.error != null) failed(s);
      if (s?.seekedTo != null) sought = s;
      else await pause(200);
    }
    const seekMs = sought ? Date.now() - askedAt : null;
    let after = null;
    if (sought) {
      await pause(SECONDS * 1000);
      after = await readSoon();
      if (!(after?.time > sought.seekedTo)) throw new Error(`${form}: the video did not play on after the seek: ${JSON.stringify(after)}`);
    }
    const seekPeak = seeking.stop();
    const peak = Object.fromEntries(Object.keys(playing).map((k) => [k, Math.max(playing[k], seekPeak[k])]));
    return { form, idle, playing, peak, readWhilePlaying, copied, playingAt: first.playingAt, played: before.time, seekMs, seekedTo: sought?.seekedTo ?? null, after: after?.time ?? null, url: first.url };
  } finally {
    await app.stop();
  }
}

// ── the run ──────────────────────────────────────────────────────────────

const rows = [];
try {
  for (const form of FORMS) {
    progress(`${form}…`);
    rows.push(await measure(form));
  }
} finally {
  rmSync(file, { force: true });
  rmSync(home, { recursive: true, force: true });
}

const mb = (n) => `${Math.round(n).toLocaleString('en')} MB`;
const stream = rows.find((r) => r.form === 'stream');
const blob = rows.find((r) => r.form === 'blob');
console.log(
  `${(video.bytes / 2 ** 20).toFixed(0)} MiB WebM (${(video.seconds / 3600).toFixed(1)} h, VP8 480 × 270), ` +
    `each form played ${SECONDS} s, then sought to the middle and played ${SECONDS} s more; load ${machineLoad().join(' ')}`,
);
console.log('form | to first frame | while playing: web process | network process | app | all three | growth over the idle page | read by the app | the engine\'s temporary copy (removed files the web process holds) | seek to the middle | peak of all three with the seek');
for (const r of rows) {
  const label = r.form === 'stream' ? 'streamed from the listener' : 'read into a blob: (baseline)';
  console.log(
    `${label} | ${(r.playingAt / 1000).toFixed(2)} s | ${mb(r.playing.web)} | ${mb(r.playing.network)} | ${mb(r.playing.app)} | ` +
      `${mb(r.playing.total)} | ${mb(r.playing.total - r.idle.total)} | ${Math.round(r.readWhilePlaying).toLocaleString('en')} MiB | ${Math.round(r.copied).toLocaleString('en')} MiB | ` +
      `${r.seekMs === null ? 'not done after 60 s (the page did not answer)' : `${(r.seekMs / 1000).toFixed(2)} s`} | ${mb(r.peak.total)}`,
  );
}
const ratio = (a, b) => `${(a / b).toFixed(3)}x`;
if (stream && blob) console.log(
  `streamed beside blob while playing: all three ${ratio(stream.playing.total, blob.playing.total)}, ` +
    `web process ${ratio(stream.playing.web, blob.playing.web)}, network process ${ratio(stream.playing.network, blob.playing.network)}, ` +
    `growth over the idle page ${ratio(stream.playing.total - stream.idle.total, blob.playing.total - blob.idle.total)}; ` +
    `time to the first frame ${ratio(stream.playingAt, blob.playingAt)}`,
);
console.log(
  JSON.stringify({
    bytes: video.bytes,
    seconds: video.seconds,
    load: machineLoad(),
    rows: rows.map((r) => ({ ...r, playingAt: Math.round(r.playingAt) })),
  }),
);
