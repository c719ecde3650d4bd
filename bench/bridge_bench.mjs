// Bridge benchmarks in the real app: a small command's round trip, a 4 MiB raw body beside a plain
// copy of the same bytes in the page, and the time from launching the app to its first paint.
// Usage: TRELVO_BINARY=build/shell/trelvo node bench/bridge_bench.mjs
import { AppSession } from '../tests/desktop/webdriver.mjs';

const started = performance.now();
const app = await AppSession.start({ binary: process.env.TRELVO_BINARY });
await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
const launchToReady = performance.now() - started;

const paint = await app.execute(`
  const entries = performance.getEntriesByType('paint');
  const fcp = entries.find((e) => e.name === 'first-contentful-paint') ?? entries[0];
  return fcp ? fcp.startTime : null;`);

const results = await app.execute(`
  const call = (name, body, headers) => fetch('ipc://localhost/' + name, { method: 'POST', body, headers });
  const json = { 'content-type': 'application/json' };
  for (let i = 0; i < 20; i++) await call('open_workspace', '{}', json);
  const n = 300;
  let t = performance.now();
  for (let i = 0; i < n; i++) await (await call('open_workspace', '{}', json)).text();
  const roundTripMs = (performance.now() - t) / n;

  const bytes = new Uint8Array(4 * 1024 * 1024);
  for (let i = 0; i < bytes.length; i++) bytes[i] = i & 255;
  const raw = { 'content-type': 'application/octet-stream' };
  await call('canvas_write_media_chunk', bytes, raw);
  const m = 10;
  t = performance.now();
  for (let i = 0; i < m; i++) await (await call('canvas_write_media_chunk', bytes, raw)).text();
  const rawMs = (performance.now() - t) / m;

  t = performance.now();
  let sink = 0;
  for (let i = 0; i < m; i++) { const copy = bytes.slice(); sink += copy[i]; }
  const copyMs = (performance.now() - t) / m;
  return { roundTripMs, rawMs, copyMs, sink };`);
await app.stop();

const mib = 4;
console.log(
  JSON.stringify(
    {
      smallCommandRoundTripMs: +results.roundTripMs.toFixed(3),
      rawBody4MiBMs: +results.rawMs.toFixed(2),
      rawBodyMiBPerSecond: +(mib / (results.rawMs / 1000)).toFixed(1),
      pageCopy4MiBMs: +results.copyMs.toFixed(3),
      pageCopyMiBPerSecond: +(mib / (results.copyMs / 1000)).toFixed(1),
      launchToLoadedMs: Math.round(launchToReady),
      firstContentfulPaintAfterNavigationMs: paint === null ? null : Math.round(paint),
    },
    null,
    2,
  ),
);
