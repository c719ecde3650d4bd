// Node transfers through the app's data plane beside plain curl to the same node, in one run:
// a 128 MiB tus upload over a lan route (one PATCH) and over a relay route (8 MiB slices), a 32 MiB
// content-move upload through the backend relay (base64 over the bridge), and a 128 MiB download,
// in the real app (WebKitGTK under the test display) and in the browser form (headless Chromium).
// Each figure is MB/s with its ratio to curl's. A benchmark: nothing fails on timing.
// Usage: TRELVO_BINARY=… TRELVO_ACCOUNT_SERVICE_BIN=… TRELVO_NODE_SERVICE_BIN=… node bench/dovn_transfer_bench.mjs
//          [--mib 128] [--move-mib 32] [--runs 2]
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
const SIZE = Number(option('mib', 128)) * MIB;
const MOVE_SIZE = Number(option('move-mib', 32)) * MIB;
const RUNS = Number(option('runs', 2));
const web = join(dirname(fileURLToPath(import.meta.url)), '..', 'web');
const progress = (text) => process.stderr.write(`transfer bench: ${text}\n`);
const mbps = (bytes, ms) => bytes / MIB / (ms / 1000);
const best = (values) => Math.max(...values);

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
const scratch = mkdtempSync(join(tmpdir(), 'trelvo-transfer-bench-'));
const app = await AppSession.start({ binary: process.env.TRELVO_BINARY, env: { TRELVO_ACCOUNT_ORIGIN: service.origin } });

// ── the app's side ──────────────────────────────────────────────────────

/** Runs in the page: one of the four transfers, answering its milliseconds. */
async function pageTransfer(kind, nodeId, size, access) {
  const { DovnConnection, provider, environment, uploadResumable } = window.__dovn;
  const inShell = !!window.__TRELVO_SHELL__;
  let given = access ?? (await provider.accessNode(nodeId));
  if (kind === 'relay-upload') given = { ...given, candidates: given.candidates.filter((c) => c.kind === 'relay') };
  else given = { ...given, candidates: given.candidates.filter((c) => c.kind === 'lan') };
  const conn = await DovnConnection.open(provider, nodeId, given, environment(inShell));
  const data = new Uint8Array(size);
  for (let i = 0; i < size; i += 4096) data[i] = (i >>> 12) & 0xff;
  const blob = new Blob([data]);
  if (kind === 'download' || kind === 'plain-download') {
    const id = await uploadResumable(conn, '/files', { blob, name: 'down.bin', mimeType: 'application/octet-stream', size });
    const started = performance.now();
    // The engine's own fetch of the same bytes, with no data-plane code around it.
    const length =
      kind === 'download'
        ? (await conn.blob(`/v1/files/${id}`, 'application/octet-stream')).size
        : (await (await fetch(`${conn.origin}/v1/files/${id}`, { headers: { authorization: `Bearer ${conn.access.ticket}` } })).arrayBuffer()).byteLength;
    const ms = performance.now() - started;
    if (length !== size) throw new Error(`read ${length} bytes of ${size}`);
    return ms;
  }
  const started = performance.now();
  if (kind === 'move-upload') {
    const move = crypto.randomUUID();
    const metadata = btoa(JSON.stringify({ name: 'moved.bin' })).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
    const answer = await conn.upload(`/v1/storage/move/private/file/bench-${move}`, blob, {
      headers: { 'x-trelvo-storage-move': move, 'x-trelvo-storage-metadata': metadata, 'content-type': 'application/octet-stream' },
    });
    if (!answer.ok) throw new Error(`move upload answered ${answer.status}`);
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
async function curlTransfer(kind, access, file, size) {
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
  if (kind === 'download' || kind === 'plain-download') {
    const location = await create();
    curl([...tus, '-X', 'PATCH', '-H', 'upload-offset: 0', '-H', 'content-type: application/offset+octet-stream', '--data-binary', `@${file}`, `${origin}${location}`]);
    return curl([...auth, `${origin}/v1/files/${location.split('/').pop()}`]);
  }
  if (kind === 'move-upload') {
    const move = crypto.randomUUID();
    return curl([...auth, '-X', 'PUT', '-H', `x-trelvo-storage-move: ${move}`, '-H', 'x-trelvo-storage-metadata: e30',
      '-H', 'content-type: application/octet-stream', '--data-binary', `@${file}`, `${origin}/v1/storage/move/private/file/bench-${move}`]);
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
try {
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
  const registered = await app.invoke('auth_register', { username: `transfer_${process.pid}`, password: 'bench password' });
  if (!registered.ok) throw new Error(JSON.stringify(registered.value));
  await app.execute(`location.reload(); return true;`);
  await app.waitFor(async () => app.execute(`return !!window.__dovn`), 'the test surface');
  const listed = await app.invoke('dovn_list', {});
  const nodes = Array.isArray(listed.value) ? listed.value : listed.value.nodes;
  const nodeId = nodes[0].id;
  const access = (await app.invoke('dovn_access', { nodeId })).value;
  // The move path takes a prepared move only; the node's fault book answers it as a move would.
  const movePut = () => node.addFault({ method: 'PUT', pathPrefix: '/v1/storage/move/private/file/bench-', status: 200, body: { ok: true }, times: 1 });

  const plan = [
    ['tus upload, lan route (one PATCH)', 'lan-upload', SIZE],
    ['tus upload, relay route (8 MiB slices)', 'relay-upload', SIZE],
    ['content-move upload through the backend relay', 'move-upload', MOVE_SIZE],
    ['download (blob)', 'download', SIZE],
    ['download, plain fetch and arrayBuffer (engine)', 'plain-download', SIZE],
  ];
  for (const [label, kind, size] of plan) {
    const file = curlFile(size);
    const app_ = [];
    const curl_ = [];
    for (let run = 0; run < RUNS; run++) {
      if (kind === 'move-upload') await movePut();
      progress(`${label}, real app, run ${run + 1}`);
      app_.push(mbps(size, await app.execute(`return (${pageTransfer})(...arguments)`, [kind, nodeId, size, null])));
      if (kind === 'move-upload') await movePut();
      curl_.push(mbps(size, await curlTransfer(kind, access, file, size)));
    }
    rmSync(file);
    rows.push({ form: 'real app (WebKitGTK)', label, size, app: best(app_), curl: best(curl_) });
    await node.clearFaults();
    await node.clearRequestLog();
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
  for (const [label, kind] of [
    ['tus upload, lan route (one PATCH)', 'lan-upload'],
    ['download (blob)', 'download'],
    ['download, plain fetch and arrayBuffer (engine)', 'plain-download'],
  ]) {
    const file = curlFile(SIZE);
    const page_ = [];
    const curl_ = [];
    for (let run = 0; run < RUNS; run++) {
      progress(`${label}, headless Chromium, run ${run + 1}`);
      page_.push(mbps(SIZE, await page.evaluate(([source, ...args]) => new Function(`return (${source})`)()(...args), [String(pageTransfer), kind, nodeId, SIZE, null])));
      curl_.push(mbps(SIZE, await curlTransfer(kind, access, file, SIZE)));
    }
    rmSync(file);
    rows.push({ form: 'browser (Chromium)', label, size: SIZE, app: best(page_), curl: best(curl_) });
  }
} finally {
  await browser.close();
  await server.close();
}

await node.close();
await service.close();
rmSync(scratch, { recursive: true, force: true });

const pad = (text, n) => String(text).padEnd(n);
console.log(`${pad('form', 22)} ${pad('transfer', 48)} ${pad('MiB', 5)} ${pad('app MB/s', 10)} ${pad('curl MB/s', 10)} ratio`);
for (const r of rows) {
  console.log(
    `${pad(r.form, 22)} ${pad(r.label, 48)} ${pad(r.size / MIB, 5)} ${pad(r.app.toFixed(1), 10)} ${pad(r.curl.toFixed(1), 10)} ${(r.app / r.curl).toFixed(2)}x`,
  );
}
