// Node transfers through the app's data plane, in one run: a tus upload over a lan route (one
// PATCH) and over a relay route (8 MiB slices), a content move's file copy (streamed from node to
// node by the backend, and the older hand-off of the page's bytes as base64 over the bridge) and a
// download, in the real app (WebKitGTK under the test display) and in the browser form (headless
// Chromium). Each row stands beside the engine's own requests for the same bytes in the same page
// (no data-plane code) and beside plain curl to the same node, as MB/s with both ratios and the
// load average. The move copies go to a second node under a move the service prepared, so every
// copy is stored whole, curl's too. Then the shell's resident memory during one streamed copy of
// `--rss-mib` (512) and one base64 copy of `--rss-base64-mib` (128). A benchmark: nothing fails
// on timing.
// Usage: TRELVO_BINARY=… TRELVO_ACCOUNT_SERVICE_BIN=… TRELVO_NODE_SERVICE_BIN=… node bench/dovn_transfer_bench.mjs
//          [--mib 128 | --mib 8,32,128] [--move-mib 32 | --move-mib 8,32,128] [--runs 2]
//          [--forms app,browser] [--transfers lan,relay,move,stream,download,rss]
//          [--rss-mib 512] [--rss-base64-mib 128]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { registerDesktopAccount, startAccountService } from '../services/account/testing/account_service.mjs';
import { newNodeSecret, registerNodeInstance, startNodeService } from '../services/node/testing/node_service.mjs';
import { AppSession } from '../tests/desktop/webdriver.mjs';
import { option } from './options.mjs';

const MIB = 2 ** 20;
// Each may be a list ("8,32,128"): every transfer is measured at each size.
const sizesOf = (text) => String(text).split(',').map((n) => Number(n) * MIB);
const SIZES = sizesOf(option('mib', 128));
const MOVE_SIZES = sizesOf(option('move-mib', 32));
const RUNS = Number(option('runs', 2));
// For a look at some rows only: `--forms app` or `browser`, `--transfers lan,relay,move,download`.
const FORMS = String(option('forms', 'app,browser')).split(',');
const TRANSFERS = String(option('transfers', 'lan,relay,move,stream,download,rss')).split(',');
const RSS_MIB = Number(option('rss-mib', 512));
const RSS_BASE64_MIB = Number(option('rss-base64-mib', 128));
const wanted = (kind) =>
  TRANSFERS.includes(kind.endsWith('download') ? 'download' : kind === 'move-stream' ? 'stream' : kind.replace(/(-readback)?-upload$/, ''));
const web = join(dirname(fileURLToPath(import.meta.url)), '..', 'web');
const progress = (text) => process.stderr.write(`transfer bench: ${text}\n`);
const mbps = (bytes, ms) => bytes / MIB / (ms / 1000);
const best = (values) => Math.max(...values);
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const secret = newNodeSecret();
const service = await startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE_BIN, nodeSecret: secret });
const node = await startNodeService({
  binary: process.env.TRELVO_NODE_SERVICE_BIN,
  name: 'Bench Dovn',
  secret,
  quotaBytes: 16 * 2 ** 30,
  listeners: ['lan', 'relay'],
});
await registerNodeInstance(service, node);
// The destination of the move copies.
const destination = await startNodeService({
  binary: process.env.TRELVO_NODE_SERVICE_BIN,
  name: 'Bench Dovn B',
  secret,
  quotaBytes: 16 * 2 ** 30,
  listeners: ['lan'],
});
await registerNodeInstance(service, destination);
const scratch = mkdtempSync(join(tmpdir(), 'trelvo-transfer-bench-'));
const app = await AppSession.start({ binary: process.env.TRELVO_BINARY, env: { TRELVO_ACCOUNT_ORIGIN: service.origin } });

// ── the app's side ──────────────────────────────────────────────────────

/**
 * Runs in the page: one transfer, answering its milliseconds. The kinds that begin "plain-" are the
 * engine's own requests for the same bytes with no data-plane code: plain `fetch` and
 * `arrayBuffer` for a download, or `fetch` and `blob` ("plain-blob-download", the engine's own
 * blob beside its own array); for an upload the request the data plane would make, by hand
 * (XMLHttpRequest in the desktop form, `fetch` in the browser form), slice by slice as the route
 * asks.
 */
async function pageTransfer(kind, nodeId, size, access, move) {
  const { DovnConnection, provider, environment, uploadResumable } = window.__dovn;
  const inShell = !!window.__TRELVO_SHELL__;
  const relayRoute = kind === 'relay-upload' || kind === 'plain-relay-upload';
  const open = async (id, given) => {
    given = given ?? (await provider.accessNode(id));
    given = { ...given, candidates: given.candidates.filter((c) => c.kind === (relayRoute ? 'relay' : 'lan')) };
    return DovnConnection.open(provider, id, given, environment(inShell));
  };
  // A move copy goes to the move's destination node; everything else to the node itself.
  const conn = await open(move ? move.targetNodeId : nodeId, access);
  if (kind === 'move-stream') {
    // The file is on the source node already; the backend reads it from there.
    const source = await open(nodeId);
    const started = performance.now();
    const answer = await conn.copyFromNode(source, move.sourcePath, move.path, size, { method: 'PUT', headers: move.headers });
    if (!answer.ok) throw new Error(`streamed copy answered ${answer.status}`);
    return performance.now() - started;
  }
  const data = new Uint8Array(size);
  for (let i = 0; i < size; i += 4096) data[i] = (i >>> 12) & 0xff;
  const blob = new Blob([data]);
  // A move's file as the move holds it: the bytes read from the source node, still in the page.
  const held = kind === 'move-upload' && window.__dovn.blobOfHeldParts ? window.__dovn.blobOfHeldParts([data]) : blob;
  const auth = { authorization: `Bearer ${conn.access.ticket}` };
  const plainSend = (method, url, headers, body) =>
    inShell
      ? new Promise((resolve, reject) => {
          const xhr = new XMLHttpRequest();
          xhr.onload = () => (xhr.status >= 200 && xhr.status <= 299 ? resolve(xhr.getResponseHeader('upload-offset')) : reject(new Error(`answered ${xhr.status}`)));
          xhr.onerror = () => reject(new Error('upload failed'));
          xhr.open(method, url);
          for (const [k, v] of Object.entries(headers)) xhr.setRequestHeader(k, v);
          xhr.send(body);
        })
      : fetch(url, { method, headers, body, cache: 'no-store', credentials: 'omit' }).then(async (r) => {
          await r.arrayBuffer();
          if (!r.ok) throw new Error(`answered ${r.status}`);
          return r.headers.get('upload-offset');
        });
  if (kind.endsWith('download')) {
    const id = await uploadResumable(conn, '/files', { blob, name: 'down.bin', mimeType: 'application/octet-stream', size });
    const started = performance.now();
    const plain = () => fetch(`${conn.origin}/v1/files/${id}`, { headers: auth });
    const length =
      kind === 'download'
        ? (await conn.blob(`/v1/files/${id}`, 'application/octet-stream')).size
        : kind === 'plain-blob-download'
          ? (await (await plain()).blob()).size
          : (await (await plain()).arrayBuffer()).byteLength;
    const ms = performance.now() - started;
    if (length !== size) throw new Error(`read ${length} bytes of ${size}`);
    return ms;
  }
  const started = performance.now();
  if (kind === 'move-upload' || kind === 'move-readback-upload' || kind === 'plain-move-upload') {
    const { headers, path } = move;
    if (kind === 'plain-move-upload') {
      await plainSend('PUT', conn.origin + path, { ...auth, ...headers, 'x-trelvo-chunk-length': String(size) }, blob);
    } else {
      const answer = await conn.upload(path, held, { headers });
      if (!answer.ok) throw new Error(`move upload answered ${answer.status}`);
    }
  } else if (kind === 'plain-lan-upload' || kind === 'plain-relay-upload') {
    const tus = { 'tus-resumable': '1.0.0' };
    const created = await fetch(`${conn.origin}/files`, {
      method: 'POST',
      headers: { ...auth, ...tus, 'upload-length': String(size), 'upload-metadata': `filename ${btoa('up.bin')}` },
    });
    if (created.status !== 201) throw new Error(`tus create answered ${created.status}`);
    const location = created.headers.get('location');
    const slice = relayRoute ? 8 * 2 ** 20 : size;
    for (let at = 0; at < size; at += slice) {
      const part = slice < size ? blob.slice(at, Math.min(size, at + slice)) : blob;
      await plainSend('PATCH', conn.origin + location, { ...auth, ...tus, 'upload-offset': String(at), 'content-type': 'application/offset+octet-stream' }, part);
    }
  } else {
    await uploadResumable(conn, '/files', { blob, name: 'up.bin', mimeType: 'application/octet-stream', size });
  }
  return performance.now() - started;
}

// ── curl's side ─────────────────────────────────────────────────────────

const curl = (args) => {
  const out = execFileSync('curl', ['-sS', '-o', '/dev/null', '-w', '%{http_code} %{time_total}', ...args], { encoding: 'utf8' });
  const [code, seconds] = out.trim().split(' ');
  if (!/^2/.test(code)) throw new Error(`curl answered ${code}`);
  return Number(seconds) * 1000;
};

function curlFile(size) {
  const file = join(scratch, `body-${size}`);
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 4096) bytes[i] = (i >>> 12) & 0xff;
  writeFileSync(file, bytes);
  return file;
}

/** The same transfers by curl: POST and PATCH; PUT to a move path; GET. */
async function curlTransfer(kind, access, file, size, move) {
  const lan = access.candidates.find((c) => c.kind === (kind === 'relay-upload' ? 'relay' : 'lan'));
  const origin = lan.origin ?? `http://${lan.address}:${lan.port}`;
  const auth = ['-H', `authorization: Bearer ${access.ticket}`];
  const tus = [...auth, '-H', 'tus-resumable: 1.0.0'];
  const create = async () => {
    const r = await fetch(`${origin}/files`, {
      method: 'POST',
      headers: { authorization: `Bearer ${access.ticket}`, 'tus-resumable': '1.0.0', 'upload-length': String(size) },
    });
    if (r.status !== 201) throw new Error(`tus create answered ${r.status}`);
    return r.headers.get('location');
  };
  if (kind.endsWith('download')) {
    const location = await create();
    curl([...tus, '-X', 'PATCH', '-H', 'upload-offset: 0', '-H', 'content-type: application/offset+octet-stream', '--data-binary', `@${file}`, `${origin}${location}`]);
    return curl([...auth, `${origin}/v1/files/${location.split('/').pop()}`]);
  }
  if (kind.startsWith('move-')) {
    const headers = Object.entries({ ...move.headers, 'x-trelvo-chunk-length': String(size) }).flatMap(([k, v]) => ['-H', `${k}: ${v}`]);
    return curl([...auth, '-X', 'PUT', ...headers, '--data-binary', `@${file}`, `${origin}${move.path}`]);
  }
  const location = await create();
  let total = 0;
  // curl sends the relay's slices one by one, as the app does.
  const slice = kind === 'relay-upload' ? 8 * MIB : size;
  for (let at = 0; at < size; at += slice) {
    const part = join(scratch, 'slice');
    if (slice < size) execFileSync('dd', [`if=${file}`, `of=${part}`, 'bs=1M', `skip=${at / MIB}`, `count=${slice / MIB}`, 'status=none']);
    total += curl([...tus, '-X', 'PATCH', '-H', `upload-offset: ${at}`, '-H', 'content-type: application/offset+octet-stream',
      '--data-binary', `@${slice < size ? part : file}`, `${origin}${location}`]);
  }
  return total;
}

// ── the run ─────────────────────────────────────────────────────────────

const rows = [];
const rssRows = [];
try {
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
  const registered = await app.invoke('auth_register', { username: `transfer_${process.pid}`, password: 'bench password' });
  if (!registered.ok) throw new Error(JSON.stringify(registered.value));
  await app.execute(`location.reload(); return true;`);
  await app.waitFor(async () => app.execute(`return !!window.__dovn`), 'the test surface');
  const listed = await app.invoke('dovn_list', {});
  const nodes = Array.isArray(listed.value) ? listed.value : listed.value.nodes;
  const nodeId = nodes.find((n) => n.deviceName === 'Bench Dovn').id;
  const targetNodeId = nodes.find((n) => n.deviceName === 'Bench Dovn B').id;
  const access = (await app.invoke('dovn_access', { nodeId })).value;
  const targetAccess = (await app.invoke('dovn_access', { nodeId: targetNodeId })).value;
  const lanOrigin = (a) => {
    const lan = a.candidates.find((c) => c.kind === 'lan');
    return lan.origin ?? `http://${lan.address}:${lan.port}`;
  };

  // One move from the bench node to the second one, open for the whole run: every move copy (the
  // app's, the engine's, curl's) is a real one, stored whole on the destination.
  const prepared = await app.invoke('dovn_prepare_storage_move', { sourceNodeId: nodeId, targetNodeId });
  if (!prepared.ok) throw new Error(JSON.stringify(prepared.value));
  const moveId = prepared.value.moveId;
  const metadata = Buffer.from(JSON.stringify({ createdAt: Date.now(), mimeType: null, name: 'moved.bin', owner: 'bench' })).toString('base64url');
  const moveOf = (sourcePath = '') => ({
    targetNodeId,
    sourcePath,
    path: `/v1/storage/move/private/file/bench-${crypto.randomUUID()}`,
    headers: { 'x-trelvo-storage-move': moveId, 'x-trelvo-storage-metadata': metadata, 'content-type': 'application/octet-stream' },
  });
  // The destination learns of the move from the service's next poll.
  await app.waitFor(async () => {
    const probe = moveOf();
    const r = await fetch(lanOrigin(targetAccess) + probe.path, {
      method: 'PUT',
      headers: { authorization: `Bearer ${targetAccess.ticket}`, ...probe.headers, 'x-trelvo-chunk-length': '1' },
      body: 'x',
    });
    return r.ok || null;
  }, 'the destination to take the move');
  // A file on the bench node, put there by curl, for the backend to read: its content path.
  const sourceFile = async (file, size) => {
    const r = await fetch(`${lanOrigin(access)}/files`, {
      method: 'POST',
      headers: { authorization: `Bearer ${access.ticket}`, 'tus-resumable': '1.0.0', 'upload-length': String(size) },
    });
    if (r.status !== 201) throw new Error(`tus create answered ${r.status}`);
    const location = r.headers.get('location');
    curl(['-H', `authorization: Bearer ${access.ticket}`, '-H', 'tus-resumable: 1.0.0', '-X', 'PATCH', '-H', 'upload-offset: 0',
      '-H', 'content-type: application/offset+octet-stream', '--data-binary', `@${file}`, `${lanOrigin(access)}${location}`]);
    return `/v1/files/${location.split('/').pop()}`;
  };
  // A failure in the page comes back with its stack; the surface is waited for, as the page may
  // still be loading after a reload.
  const inApp = async (kind, size, move) => {
    await app.waitFor(async () => app.execute(`return !!window.__dovn`), 'the test surface');
    return app.execute(`try { return await (${pageTransfer})(...arguments); } catch (e) { throw new Error(String(e.stack ?? e)); }`, [kind, nodeId, size, null, move]);
  };

  // Each transfer with the engine's own request for the same bytes in the same page (null: none).
  const plan = [
    ['tus upload, lan route (one PATCH)', 'lan-upload', 'plain-lan-upload', SIZES],
    ['tus upload, relay route (8 MiB slices)', 'relay-upload', 'plain-relay-upload', SIZES],
    ['content-move copy streamed node to node by the backend', 'move-stream', 'plain-move-upload', MOVE_SIZES],
    ['content-move upload through the backend relay (base64)', 'move-upload', 'plain-move-upload', MOVE_SIZES],
    ['the same, from a blob the page reads back', 'move-readback-upload', 'plain-move-upload', MOVE_SIZES],
    ['download (blob)', 'download', 'plain-download', SIZES],
    ["the engine's own fetch and blob, no data plane", 'plain-blob-download', 'plain-download', SIZES],
  ];
  for (const [label, kind, plain, sizes] of plan) {
    if (!FORMS.includes('app') || !wanted(kind)) continue;
    for (const size of sizes) {
      const file = curlFile(size);
      const moving = kind.startsWith('move-');
      const sourcePath = kind === 'move-stream' ? await sourceFile(file, size) : '';
      const app_ = [];
      const engine_ = [];
      const curl_ = [];
      for (let run = 0; run < RUNS; run++) {
        progress(`${label}, ${size / MIB} MiB, real app, run ${run + 1}`);
        app_.push(mbps(size, await inApp(kind, size, moving ? moveOf(sourcePath) : null)));
        engine_.push(mbps(size, await inApp(plain, size, moving ? moveOf() : null)));
        curl_.push(mbps(size, await curlTransfer(kind, moving ? targetAccess : access, file, size, moving ? moveOf() : null)));
      }
      rmSync(file);
      rows.push({ form: 'real app (WebKitGTK)', label, size, app: best(app_), engine: best(engine_), curl: best(curl_), load: load() });
      await node.clearRequestLog();
      await destination.clearRequestLog();
    }
  }

  // The shell's resident memory while one large file is copied: sampled every 20 ms, its growth
  // from just before the copy to its highest.
  const shellPid = app.appPids[0];
  const residentMb = () => Number(/^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${shellPid}/status`, 'utf8'))?.[1] ?? 0) / 1024;
  const measured = async (kind, size) => {
    const file = curlFile(size);
    const move = moveOf(kind === 'move-stream' ? await sourceFile(file, size) : '');
    rmSync(file);
    const before = residentMb();
    let peak = before;
    const timer = setInterval(() => (peak = Math.max(peak, residentMb())), 20);
    const ms = await inApp(kind, size, move);
    clearInterval(timer);
    peak = Math.max(peak, residentMb());
    return { kind, size, before, peak, ms, load: load() };
  };
  if (FORMS.includes('app') && TRANSFERS.includes('rss')) {
    progress(`shell memory, streamed copy of ${RSS_MIB} MiB`);
    rssRows.push(await measured('move-stream', RSS_MIB * MIB));
    progress(`shell memory, base64 copy of ${RSS_BASE64_MIB} MiB`);
    rssRows.push(await measured('move-upload', RSS_BASE64_MIB * MIB));
  }
} finally {
  await app.stop();
}

// The browser form: the same page code in headless Chromium, tickets from the service itself.
async function webPackage(name) {
  const manifest = JSON.parse(readFileSync(join(web, 'node_modules', name, 'package.json'), 'utf8'));
  const entry = manifest.exports?.['.'];
  const file = typeof entry === 'string' ? entry : entry?.import ?? entry?.default ?? manifest.module ?? manifest.main;
  return import(pathToFileURL(join(web, 'node_modules', name, file)).href);
}
const { createServer } = await webPackage('vite');
const { chromium } = createRequire(join(web, 'package.json'))('playwright-core');
const server = await createServer({
  root: web,
  configFile: false,
  logLevel: 'error',
  appType: 'mpa',
  server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
  optimizeDeps: { noDiscovery: true, include: [] },
});
await server.listen();
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const key = await registerDesktopAccount(service, `browser_${process.pid}`);
  const headers = { authorization: `Bearer ${key}` };
  const { nodes } = await (await fetch(`${service.origin}/api/nodes`, { headers })).json();
  const nodeId = nodes[0].id;
  const accessOf = async () => (await fetch(`${service.origin}/api/nodes/${nodeId}/access`, { method: 'POST', headers })).json();
  const page = await browser.newPage();
  await page.exposeFunction('__dovnAccess', () => accessOf());
  await page.goto(`http://127.0.0.1:${server.httpServer.address().port}/e2e/fixtures/dovnDataPlane.html`);
  await page.waitForFunction(() => document.title === 'ready', null, { timeout: 120_000 });
  const access = await accessOf();
  const inPage = (kind, size) =>
    page.evaluate(([source, ...args]) => new Function(`return (${source})`)()(...args), [String(pageTransfer), kind, nodeId, size, null]);
  for (const [label, kind, plain] of [
    ['tus upload, lan route (one PATCH)', 'lan-upload', 'plain-lan-upload'],
    ['download (blob)', 'download', 'plain-download'],
    ["the engine's own fetch and blob, no data plane", 'plain-blob-download', 'plain-download'],
  ]) {
    if (!FORMS.includes('browser') || !wanted(kind)) continue;
    for (const size of SIZES) {
      const file = curlFile(size);
      const page_ = [];
      const engine_ = [];
      const curl_ = [];
      for (let run = 0; run < RUNS; run++) {
        progress(`${label}, ${size / MIB} MiB, headless Chromium, run ${run + 1}`);
        page_.push(mbps(size, await inPage(kind, size)));
        engine_.push(mbps(size, await inPage(plain, size)));
        curl_.push(mbps(size, await curlTransfer(kind, access, file, size)));
      }
      rmSync(file);
      rows.push({ form: 'browser (Chromium)', label, size, app: best(page_), engine: best(engine_), curl: best(curl_), load: load() });
    }
  }
} finally {
  await browser.close();
  await server.close();
}

await node.close();
await destination.close();
await service.close();
rmSync(scratch, { recursive: true, force: true });

const pad = (text, n) => String(text).padEnd(n);
console.log(
  `${pad('form', 22)} ${pad('transfer', 56)} ${pad('MiB', 5)} ${pad('app MB/s', 9)} ${pad('engine', 9)} ${pad('x_engine', 9)} ${pad('curl', 9)} ${pad('x_curl', 7)} load`,
);
for (const r of rows) {
  console.log(
    `${pad(r.form, 22)} ${pad(r.label, 56)} ${pad(r.size / MIB, 5)} ${pad(r.app.toFixed(1), 9)} ${pad(r.engine.toFixed(1), 9)} ${pad(`${(r.app / r.engine).toFixed(2)}x`, 9)} ${pad(r.curl.toFixed(1), 9)} ${pad(`${(r.app / r.curl).toFixed(2)}x`, 7)} ${r.load}`,
  );
}
for (const r of rssRows) {
  console.log(
    `shell RSS, ${r.kind === 'move-stream' ? 'streamed copy' : 'base64 copy'} of ${r.size / MIB} MiB: ${r.before.toFixed(0)} MiB before, ${r.peak.toFixed(0)} MiB at most, grew ${(r.peak - r.before).toFixed(0)} MiB (${(((r.peak - r.before) * MIB) / r.size).toFixed(3)} of the file), ${mbps(r.size, r.ms).toFixed(1)} MB/s, load ${r.load}`,
  );
}
