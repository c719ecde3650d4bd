// What one video frame costs the web process of the real engine (WebKitGTK under the test display,
// the bare window driven through WebDriver), the way the desktop call tile gets its frames: a JPEG
// decoded with createImageBitmap thirty times a second and then
//   decode: nothing more (the bitmap closed at once), the floor under the two below;
//   canvas: drawn into a canvas the page shows;
//   video:  drawn into a canvas off the page whose captureStream(0) gets requestFrame() after each
//           draw, played by a muted <video> the page shows, as the tile did.
// Each at the tile's 346 × 194 and at 1280 × 720, in rounds that alternate the order. The figure is
// the web process's CPU (utime + stime of all its threads, /proc) per frame drawn, less what the
// same page costs idle, and the UI process's beside it; the ratio is video over canvas in the same
// round. Nothing fails on timing.
// The bare window paints as the app does: on the CPU where the machine has no GPU render node (the
// app's choice, shell/painting_mode.cpp), else as the engine chooses. WEBKIT_DISABLE_COMPOSITING_MODE=1
// in the environment measures the same without the engine's accelerated compositing, which on a
// machine without a GPU composites the window through Mesa's llvmpipe (its threads are named).
// Usage: TRELVO_BARE_VIEW=build/bench/bare_view bash scripts/with-test-env node bench/tile_paint_bench.mjs
//        [--seconds 8] [--rounds 2] [--window 1440x900]
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession } from '../tests/desktop/webdriver.mjs';
import { machineLoad } from './app_steps.mjs';
import { median, ratio } from './list_figures.mjs';
import { option } from './options.mjs';
import { cpuSample, webProcessOf } from './web_process_cpu.mjs';

const SECONDS = Number(option('seconds', 8));
const ROUNDS = Number(option('rounds', 2));
const SIZES = [
  { width: 346, height: 194 },
  { width: 1280, height: 720 },
];
const MODES = ['decode', 'canvas', 'video'];
const [WINDOW_WIDTH, WINDOW_HEIGHT] = option('window', '1440x900').split('x').map(Number);
const XWD = (() => {
  try {
    execFileSync('which', ['xwd'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();
const NO_COMPOSITING = process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1';
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Installed in the page: eight distinct JPEGs of a size (noise under gradients, so that they
// compress about as a camera picture does) and a loop that decodes one every 33 ms.
const PAGE_SCRIPT = `
window.__tile = {
  async make(width, height) {
    const source = document.createElement('canvas');
    source.width = width;
    source.height = height;
    const g = source.getContext('2d');
    const blobs = [];
    for (let i = 0; i < 8; i += 1) {
      const grad = g.createLinearGradient(0, 0, width, height);
      grad.addColorStop(0, 'hsl(' + i * 40 + ', 50%, 40%)');
      grad.addColorStop(1, 'hsl(' + (i * 40 + 120) + ', 40%, 70%)');
      g.fillStyle = grad;
      g.fillRect(0, 0, width, height);
      for (let k = 0; k < 40; k += 1) {
        g.fillStyle = 'hsla(' + ((k * 37 + i * 11) % 360) + ', 60%, 50%, 0.5)';
        const r = ((k * 13 + i * 7) % 10 + 4) * width / 200;
        g.beginPath();
        g.arc(((k * 97 + i * 31) % 100) * width / 100, ((k * 53 + i * 17) % 100) * height / 100, r, 0, 2 * Math.PI);
        g.fill();
      }
      blobs.push(await new Promise((resolve) => source.toBlob(resolve, 'image/jpeg', 0.5)));
    }
    this.blobs = blobs;
    return blobs.map((b) => b.size);
  },
  start(mode, width, height) {
    document.body.replaceChildren();
    document.body.style.margin = '0';
    document.body.style.background = '#202522';
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    let track = null;
    const shown = { callbacks: 0 };
    if (mode === 'canvas') {
      canvas.style.cssText = 'display:block;width:346px;height:194px;object-fit:cover';
      document.body.append(canvas);
    } else if (mode === 'video') {
      const stream = canvas.captureStream(0);
      track = stream.getVideoTracks()[0];
      const video = document.createElement('video');
      video.muted = true;
      video.autoplay = true;
      video.playsInline = true;
      video.style.cssText = 'display:block;width:346px;height:194px;object-fit:cover';
      video.srcObject = stream;
      document.body.append(video);
      const counted = () => { shown.callbacks += 1; video.requestVideoFrameCallback(counted); };
      if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(counted);
      void video.play().catch(() => {});
    }
    const context = canvas.getContext('2d');
    const state = { drawn: 0, running: true, shown };
    let next = performance.now();
    const tick = async () => {
      if (!state.running) return;
      const bitmap = await createImageBitmap(this.blobs[state.drawn % this.blobs.length]);
      if (mode !== 'decode') context.drawImage(bitmap, 0, 0);
      bitmap.close();
      track?.requestFrame?.();
      state.drawn += 1;
      next += 1000 / 30;
      setTimeout(tick, Math.max(0, next - performance.now()));
    };
    if (mode !== 'idle') void tick();
    this.state = state;
  },
  stop() {
    if (this.state) this.state.running = false;
    return this.state ? { drawn: this.state.drawn, callbacks: this.state.shown.callbacks } : null;
  },
};
return true;`;

async function measure(bare, ui, web, mode, size) {
  await bare.execute(`window.__tile.start(arguments[0], arguments[1], arguments[2]); return true;`, [mode, size.width, size.height]);
  await pause(1500);
  const from = cpuSample(web);
  const before = { web: from.total, ui: cpuSample(ui).total, threads: from.byThread, at: performance.now() };
  const start = await bare.execute(`return { drawn: window.__tile.state.drawn, callbacks: window.__tile.state.shown.callbacks };`);
  await pause(SECONDS * 1000);
  const end = await bare.execute(`return { drawn: window.__tile.state.drawn, callbacks: window.__tile.state.shown.callbacks };`);
  const seconds = (performance.now() - before.at) / 1000;
  const to = cpuSample(web);
  const threads = to.byThread;
  // Whether the window shows the frames: distinct pictures among four screenshots 250 ms apart, of
  // the display where xwd is installed, else WebDriver's, whose snapshot of a window that does not
  // composite can wait for good (then not taken).
  const pictures = new Set();
  for (let i = 0; i < 4 && (XWD || !NO_COMPOSITING); i += 1) {
    const shot = XWD ? execFileSync('xwd', ['-root', '-silent'], { maxBuffer: 64 << 20 }) : await bare.screenshot();
    pictures.add(createHash('sha1').update(shot).digest('hex'));
    await pause(250);
  }
  await bare.execute(`window.__tile.stop(); document.body.replaceChildren(); return true;`);
  await pause(500);
  const byThread = Object.fromEntries(
    Object.entries(threads)
      .map(([name, ms]) => [name, Math.round((ms - (before.threads[name] ?? 0)) / seconds)])
      .filter(([, ms]) => ms >= 10)
      .sort((a, b) => b[1] - a[1]),
  );
  return {
    mode,
    size: `${size.width}x${size.height}`,
    seconds: +seconds.toFixed(1),
    framesPerSecond: +((end.drawn - start.drawn) / seconds).toFixed(1),
    callbacksPerSecond: +((end.callbacks - start.callbacks) / seconds).toFixed(1),
    webMsPerSecond: Math.round((to.total - before.web) / seconds),
    uiMsPerSecond: Math.round((cpuSample(ui).total - before.ui) / seconds),
    pictures: pictures.size || '–',
    byThread,
  };
}

async function main() {
  const binary = process.env.TRELVO_BARE_VIEW;
  if (!binary) throw new Error('TRELVO_BARE_VIEW names the bare WebKitGTK window (build/bench/bare_view)');
  const gpu = existsSync('/dev/dri') && readdirSync('/dev/dri').some((name) => name.startsWith('renderD'));
  const env = gpu || process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ? {} : { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' };
  const bare = await AppSession.start({ binary, home: mkdtempSync(join(tmpdir(), 'trelvo-tile-bench-')), env });
  try {
    console.log(`window ${WINDOW_WIDTH} x ${WINDOW_HEIGHT}, painting on the ${gpu ? 'GPU' : 'CPU'}${env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ? ' (as the app chooses without a render node)' : ''}`);
    await bare.command('POST', '/window/rect', { width: WINDOW_WIDTH, height: WINDOW_HEIGHT });
    await bare.waitFor(async () => bare.execute(`return document.readyState === 'complete'`), 'the bare page');
    const ui = bare.appPids[0];
    const web = webProcessOf(bare);
    if (!web) throw new Error('no web process under the bare window');
    const environ = readFileSync(`/proc/${web}/environ`, 'utf8').split('\0');
    console.log(`the web process ${environ.includes('WEBKIT_SKIA_ENABLE_CPU_RENDERING=1') ? 'paints on the CPU' : 'paints as the engine chooses'}, ${environ.includes('WEBKIT_DISABLE_COMPOSITING_MODE=1') ? 'without accelerated compositing' : 'with accelerated compositing'}`);
    await bare.execute(PAGE_SCRIPT);
    const runs = [];
    for (const size of SIZES) {
      const bytes = await bare.execute(`return window.__tile.make(arguments[0], arguments[1]);`, [size.width, size.height]);
      console.log(`${size.width} x ${size.height}: JPEGs of ${Math.round(median(bytes) / 102.4) / 10} KiB (median of ${bytes.length})`);
      for (let round = 0; round < ROUNDS; round += 1) {
        const order = round % 2 === 0 ? ['idle', ...MODES] : ['idle', ...[...MODES].reverse()];
        const load = machineLoad();
        const figures = {};
        for (const mode of order) {
          figures[mode] = await measure(bare, ui, web, mode, size);
          console.error(JSON.stringify(figures[mode]));
        }
        runs.push({ size, round, load, figures });
      }
    }
    console.log(`== web process CPU per frame drawn, less the idle page's; ${SECONDS} s a mode, 30 decodes a second asked`);
    console.log('| size | round | mode | frames/s (video callbacks/s) | web CPU | web ms per frame | UI CPU | pictures in 4 shots | load |');
    console.log('|---|---|---|---|---|---|---|---|---|');
    for (const { size, round, load, figures } of runs) {
      const idle = figures.idle;
      const perFrame = (f) => (f.framesPerSecond ? +((f.webMsPerSecond - idle.webMsPerSecond) / f.framesPerSecond).toFixed(1) : null);
      for (const mode of ['idle', ...MODES]) {
        const f = figures[mode];
        console.log(
          `| ${size.width} x ${size.height} | ${round + 1} | ${mode} | ${f.framesPerSecond}${mode === 'video' ? ` (${f.callbacksPerSecond})` : ''} | ${(f.webMsPerSecond / 10).toFixed(0)}% | ${mode === 'idle' ? '' : perFrame(f)} | ${(f.uiMsPerSecond / 10).toFixed(0)}% | ${f.pictures} | ${load.join(' ')} |`,
        );
      }
      const ratioFigure = ratio(perFrame(figures.video), perFrame(figures.canvas));
      console.log(`  ${size.width} x ${size.height} round ${round + 1}: video over canvas ${ratioFigure}x per frame; canvas over decode alone ${ratio(perFrame(figures.canvas), perFrame(figures.decode))}x; threads (video) ${JSON.stringify(figures.video.byThread)}; (canvas) ${JSON.stringify(figures.canvas.byThread)}`);
    }
    console.log(`load at the end ${machineLoad().join(' ')}`);
  } finally {
    await bare.stop();
  }
}

await main();
