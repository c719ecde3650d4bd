// Morv's inbox sync in headless Chromium against the real account service and a real node: 1,000
// pending deliveries (text, and 50 with a 256 KiB file) synced by the app's own state into the
// local message database, from the start of the sync to the last acknowledgement. Beside it, in
// the same run and to a second recipient of the same kind of inbox, the floor: the same inbox
// pages, envelope reads, file reads and acknowledgements made directly by a script at the app's
// concurrency (a page's envelopes at once, three files at a time), storing nothing. A benchmark:
// nothing fails on timing.
// Usage: TRELVO_ACCOUNT_SERVICE_BIN=… TRELVO_NODE_SERVICE_BIN=… node bench/morv_sync_bench.mjs
//          [--messages 1000] [--files 50] [--kib 256]
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startAccountService } from '../services/account/testing/account_service.mjs';
import { newNodeSecret, registerNodeInstance, startNodeService } from '../services/node/testing/node_service.mjs';
import { option } from './options.mjs';
import { webPackage } from './web_page_server.mjs';
import { registerFromPage } from '../web/e2e/fixtures/morvSteps.mjs';

const MESSAGES = Number(option('messages', 1000));
const FILES = Number(option('files', 50));
const FILE_BYTES = Number(option('kib', 256)) * 1024;
const web = join(dirname(fileURLToPath(import.meta.url)), '..', 'web');
const progress = (text) => process.stderr.write(`sync bench: ${text}\n`);

// The Morv test page, built once and served by the account service, so that the browser
// gateways reach it with the page's cookie session as the browser form does.
const webRoot = mkdtempSync(join(tmpdir(), 'trelvo-morv-sync-bench-'));
const { build } = await webPackage(web, 'vite');
const { svelte } = await webPackage(web, '@sveltejs/vite-plugin-svelte');
await build({
  root: web,
  configFile: false,
  base: '/',
  logLevel: 'error',
  plugins: [svelte()],
  build: { outDir: webRoot, emptyOutDir: true, rollupOptions: { input: join(web, 'e2e/fixtures/morv.html') } },
});

const secret = newNodeSecret();
const service = await startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE_BIN, webRoot, nodeSecret: secret });
const node = await startNodeService({ binary: process.env.TRELVO_NODE_SERVICE_BIN, name: 'Bench Dovn', secret, quotaBytes: 8 * 2 ** 30 });
await registerNodeInstance(service, node);
const { chromium } = createRequire(join(web, 'package.json'))('playwright-core');
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const stamp = Date.now().toString(36).slice(-5);

async function person(name) {
  const page = await (await browser.newContext()).newPage();
  page.setDefaultTimeout(600_000);
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(`${service.origin}/e2e/fixtures/morv.html`);
  await page.waitForFunction(() => document.title === 'ready');
  const me = await registerFromPage(page, name);
  const nodes = await page.evaluate(() => window.__morv.dovn.listNodes());
  return { page, id: me.id, username: me.username, nodeId: nodes[0].id };
}

/** Runs in the sender's page: `count` sends to `peer` through its private node, eight at a time. */
async function seed([owner, nodeId, peer, count, files, fileBytes]) {
  const { transport } = window.__morv;
  const every = Math.max(1, Math.floor(count / Math.max(1, files)));
  let next = 0;
  const worker = async () => {
    while (next < count) {
      const n = next++;
      const drafts = [];
      if (files > 0 && n % every === 0 && n / every < files) {
        const data = new Uint8Array(fileBytes);
        for (let i = 0; i < fileBytes; i += 997) data[i] = (n + i) & 0xff;
        const blob = new Blob([data], { type: 'application/octet-stream' });
        drafts.push({ blob, mimeType: 'application/octet-stream', name: `file-${n}.bin`, size: blob.size });
      }
      await transport.send(crypto.randomUUID(), owner, peer, nodeId, `message ${n} of the inbox sync benchmark`, drafts);
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
}

/** Runs in the recipient's page: the app's state syncs into the real local database. */
async function appSync([owner, expected]) {
  const m = window.__morv;
  let acknowledged = 0;
  let done;
  const all = new Promise((resolve) => (done = resolve));
  const api = new Proxy(m.api, {
    get(target, key) {
      const value = target[key];
      if (key === 'acknowledge')
        return async (id) => {
          const answer = await target.acknowledge(id);
          acknowledged += 1;
          if (acknowledged === expected) done();
          return answer;
        };
      return typeof value === 'function' ? value.bind(target) : value;
    },
  });
  const state = new m.MorvState({
    api,
    transport: new m.MorvTransport(api, m.dovn),
    local: new m.MorvMessageStore({ name: `trelvo-morv-sync-bench-${owner}`, legacyName: `trelvo-morv-sync-bench-${owner}-former` }),
    ...m.nodeLoaders(m.dovn),
    // No live socket: the sync is started by hand below, and no poll starts one meanwhile.
    openLiveSocket: () => ({ readyState: 0, send() {}, close() {} }),
  });
  state.configure(owner);
  const started = performance.now();
  void state.syncInbox();
  await all;
  const ms = performance.now() - started;
  state.reset();
  return { ms, acknowledged };
}

/** Runs in the recipient's page: the same requests made directly, storing nothing. */
async function floorSync([expected]) {
  const m = window.__morv;
  const started = performance.now();
  const files = [];
  let running = 0;
  let acknowledged = 0;
  const acks = [];
  const ack = (id) => acks.push(m.api.acknowledge(id).then(() => (acknowledged += 1)));
  const drain = async () => {
    while (files.length > 0) {
      const job = files.shift();
      for (const a of job.attachments) {
        const response = await job.conn.fetch(job.paths.content(a.id));
        const bytes = await response.arrayBuffer();
        if (bytes.byteLength !== a.size) throw new Error('short file');
      }
      await m.api.acknowledge(job.id);
      acknowledged += 1;
    }
  };
  const workers = [];
  let cursor = null;
  for (;;) {
    const page = await m.api.inbox(cursor);
    const read = await Promise.all(
      page.deliveries.map(async (d) => {
        const paths = m.MorvSpacePaths[d.storage];
        const conn = await m.transport.connection(d.nodeId);
        return { id: d.id, conn, paths, envelope: (await conn.json(paths.envelope(d.id))).envelope };
      }),
    );
    for (const r of read) {
      if (r.envelope.attachments.length === 0) ack(r.id);
      else files.push({ id: r.id, conn: r.conn, paths: r.paths, attachments: r.envelope.attachments });
    }
    while (running < 3 && files.length > 0) {
      running += 1;
      workers.push(drain().finally(() => (running -= 1)));
    }
    if (!page.nextCursor) break;
    cursor = page.nextCursor;
  }
  await Promise.all(workers);
  await Promise.all(acks);
  const ms = performance.now() - started;
  if (acknowledged !== expected) throw new Error(`acknowledged ${acknowledged} of ${expected}`);
  return { ms, acknowledged };
}

try {
  const sender = await person(`sender_${stamp}`);
  const app = await person(`reader_${stamp}`);
  const floor = await person(`floor_${stamp}`);
  for (const reader of [app, floor]) {
    progress(`${MESSAGES} sends to ${reader.username}, ${FILES} of them with ${FILE_BYTES} bytes`);
    await sender.page.evaluate(seed, [sender.id, sender.nodeId, { id: reader.id, username: reader.username, online: false }, MESSAGES, FILES, FILE_BYTES]);
  }
  progress('the floor syncs');
  const floorRun = await floor.page.evaluate(floorSync, [MESSAGES]);
  progress('the app syncs');
  const appRun = await app.page.evaluate(appSync, [app.id, MESSAGES]);
  console.log(
    JSON.stringify(
      {
        messages: MESSAGES,
        withFiles: FILES,
        fileBytes: FILE_BYTES,
        appMs: Math.round(appRun.ms),
        floorMs: Math.round(floorRun.ms),
        ratio: +(appRun.ms / floorRun.ms).toFixed(2),
      },
      null,
      2,
    ),
  );
} finally {
  await browser.close();
  await node.close();
  await service.close();
  rmSync(webRoot, { recursive: true, force: true });
}
