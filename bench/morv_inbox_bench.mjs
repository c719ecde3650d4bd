// Inbox paging on the local account service: every page of an inbox of 1,000 and then of 10,000
// pending deliveries for one user, 50 to a page, beside `GET /api/auth/me` on the same service in
// the same run. The time per page should not grow with the inbox. A benchmark: nothing fails on timing.
// Usage: TRELVO_ACCOUNT_SERVICE_BIN=… node bench/morv_inbox_bench.mjs [--sizes 1000,10000] [--limit 50]
import { randomUUID } from 'node:crypto';
import { registerDesktopAccount, startAccountService } from '../services/account/testing/account_service.mjs';
import { option } from './options.mjs';

const SIZES = option('sizes', '1000,10000').split(',').map(Number);
const LIMIT = Number(option('limit', 50));
const progress = (text) => process.stderr.write(`inbox bench: ${text}\n`);

const service = await startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE_BIN });
const stamp = Date.now().toString(36).slice(-5);
const sender = await registerDesktopAccount(service, `sender_${stamp}`);
const recipientName = `reader_${stamp}`;
const recipient = await registerDesktopAccount(service, recipientName);
const headers = (key) => ({ authorization: `Bearer ${key}`, 'content-type': 'application/json' });

async function timed(path, key) {
  const started = performance.now();
  const answer = await fetch(`${service.origin}${path}`, { headers: headers(key) });
  const body = await answer.json();
  if (!answer.ok) throw new Error(`${path} answered ${answer.status}: ${JSON.stringify(body)}`);
  return { ms: performance.now() - started, body };
}

const stats = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return { median: at(0.5), p95: at(0.95) };
};

async function deliver(count) {
  let next = 0;
  const worker = async () => {
    while (next < count) {
      next += 1;
      const answer = await fetch(`${service.origin}/api/morv/deliveries`, {
        method: 'POST',
        headers: headers(sender),
        body: JSON.stringify({ id: randomUUID(), nodeId: randomUUID(), preview: 'hello', recipientUsername: recipientName, sizeBytes: 10, storage: 'public' }),
      });
      if (!answer.ok) throw new Error(`delivery answered ${answer.status}: ${await answer.text()}`);
      await answer.arrayBuffer();
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
}

const rows = [];
try {
  let pending = 0;
  for (const size of SIZES) {
    progress(`${size - pending} more deliveries`);
    await deliver(size - pending);
    pending = size;
    const pageMs = [];
    let seen = 0;
    let cursor = null;
    for (;;) {
      const page = await timed(`/api/morv/inbox?limit=${LIMIT}${cursor ? `&after=${encodeURIComponent(cursor)}` : ''}`, recipient);
      pageMs.push(page.ms);
      seen += page.body.deliveries.length;
      cursor = page.body.nextCursor;
      if (typeof cursor !== 'string') break;
    }
    if (seen !== size) throw new Error(`paged ${seen} of ${size} deliveries`);
    const meMs = [];
    for (let i = 0; i < pageMs.length; i += 1) meMs.push((await timed('/api/auth/me', recipient)).ms);
    const page = stats(pageMs);
    const me = stats(meMs);
    // The first and the last pages, so a cost that grows along the inbox shows.
    const ends = stats(pageMs.slice(0, 5)).median / stats(pageMs.slice(-5)).median;
    rows.push({ size, pages: pageMs.length, page, me, ends });
  }
} finally {
  await service.close();
}

console.log(`${'pending'.padEnd(8)} ${'pages'.padEnd(6)} ${'page ms p50'.padEnd(12)} ${'p95'.padEnd(7)} ${'me ms p50'.padEnd(10)} ${'p95'.padEnd(7)} ${'x_me'.padEnd(6)} first/last`);
for (const r of rows) {
  console.log(
    `${String(r.size).padEnd(8)} ${String(r.pages).padEnd(6)} ${r.page.median.toFixed(2).padEnd(12)} ${r.page.p95.toFixed(2).padEnd(7)} ${r.me.median.toFixed(2).padEnd(10)} ${r.me.p95.toFixed(2).padEnd(7)} ${(r.page.median / r.me.median).toFixed(2).padEnd(6)} ${r.ends.toFixed(2)}`,
  );
}
