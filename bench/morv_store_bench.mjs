// The local message database in headless Chromium: the newest 40 messages of a conversation of
// 1,000 and of 10,000 through the store's `page` (the conversation index walked backwards and
// stopped after 40), beside a baseline in the same run, a `getAll` of the same conversation. The
// page time should stay flat while the baseline grows. A benchmark: nothing fails on timing.
// Usage: node bench/morv_store_bench.mjs [--runs 15]
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { servesGeneratedPage, startBenchPage } from './web_page_server.mjs';
import { median } from './list_figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', 'web');
const at = process.argv.indexOf('--runs');
const RUNS = at >= 0 ? Number(process.argv[at + 1]) : 15;

const PAGE = '/morv-store-bench.html';
const ENTRY = 'virtual:morv-store-bench';

const benchPage = {
  name: 'morv-store-bench-page',
  resolveId: (id) => (id === ENTRY ? `\0${ENTRY}` : undefined),
  load: (id) =>
    id === `\0${ENTRY}`
      ? `import { MorvMessageStore } from '/morv/store/MorvMessageStore.ts';
const OWNER = 'ownerAAAAAAAAAAAAAAAAA';
window.__seed = async (name, count) => {
  const store = new MorvMessageStore({ name, legacyName: name + '-former' });
  const db = await store.ready;
  const tx = db.transaction('messages', 'readwrite');
  for (let i = 0; i < count; i++) {
    const id = '00000000-0000-4000-8000-' + String(i).padStart(12, '0');
    tx.store.put({ localKey: OWNER + ':' + id, ownerId: OWNER, id, conversationId: 'peer', senderId: 'peer', recipientId: OWNER,
      createdAt: 1_700_000_000_000 + i * 1000, body: 'message number ' + i + ' with some text in it', status: 'read', attachments: [] });
    // Another conversation of the same owner, so the index holds more than the one read.
    const other = '10000000-0000-4000-8000-' + String(i).padStart(12, '0');
    tx.store.put({ localKey: OWNER + ':' + other, ownerId: OWNER, id: other, conversationId: 'other', senderId: OWNER, recipientId: 'other',
      createdAt: 1_700_000_000_000 + i * 1000, body: 'another ' + i, status: 'read', attachments: [] });
  }
  await tx.done;
  window.__stores = window.__stores || {};
  window.__stores[name] = store;
};
window.__time = async (name, kind) => {
  const store = window.__stores[name];
  const db = await store.ready;
  const started = performance.now();
  let newest;
  if (kind === 'page') newest = (await store.page(OWNER, 'peer', null, 40)).messages;
  else {
    const range = IDBKeyRange.bound([OWNER, 'peer', 0, ''], [OWNER, 'peer', 9007199254740991, '\\uffff']);
    const all = await db.getAllFromIndex('messages', 'byConversation', range);
    newest = all.reverse().slice(0, 40);
  }
  const ms = performance.now() - started;
  if (newest.length !== 40) throw new Error('short page');
  return ms;
};
window.__benchReady = true;`
      : undefined,
  configureServer: servesGeneratedPage(PAGE, ENTRY, 'Morv store bench'),
};


const { port, browser, close } = await startBenchPage(web, benchPage);
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(`http://127.0.0.1:${port}${PAGE}`, { waitUntil: 'domcontentloaded', timeout: 180_000 });
  await page.waitForFunction(() => window.__benchReady === true, null, { timeout: 180_000 });
  const result = { runs: RUNS };
  for (const count of [1000, 10000]) {
    const name = `morv-bench-${count}`;
    await page.evaluate(([n, c]) => window.__seed(n, c), [name, count]);
    const times = { page: [], getAll: [] };
    for (let run = 0; run < RUNS; run++) {
      for (const kind of ['getAll', 'page']) times[kind].push(await page.evaluate(([n, k]) => window.__time(n, k), [name, kind]));
    }
    const pageMs = median(times.page);
    const allMs = median(times.getAll);
    result[`conversationOf${count}`] = { pageMs: +pageMs.toFixed(2), getAllMs: +allMs.toFixed(2), ratio: +(pageMs / allMs).toFixed(3) };
  }
  result.pageGrowth = +(result.conversationOf10000.pageMs / result.conversationOf1000.pageMs).toFixed(2);
  result.getAllGrowth = +(result.conversationOf10000.getAllMs / result.conversationOf1000.getAllMs).toFixed(2);
  console.log(JSON.stringify(result, null, 2));
} finally {
  await close();
}
