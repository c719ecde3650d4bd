// Community rooms on one real node, its rooms and members from the real account service: 10 rooms of
// one space, each with a call of P participants syncing every 800 ms (mesh signalling when they
// join), and 20 members who each read their room's newest messages and post one every 5 s. The
// figures are p50 and p99 of a sync and of a message POST beside `GET /v1/status` on the same node
// in the same run (a probe every 100 ms), for P = 2, 6 and 12. Each simulated client keeps its own
// keep-alive connection, as each app does. The join and signal rows are the calls' set-up, counted
// from the first join on (a newcomer's offers, each answer and candidate sent right after the one
// before it on the same connection); every other row counts the measured window only.
// A benchmark: nothing fails on timing.
// Usage: TRELVO_ACCOUNT_SERVICE_BIN=… TRELVO_NODE_SERVICE_BIN=… node bench/vurma_rooms_bench.mjs
//          [--per-room 2,6,12] [--rooms 10] [--members 20] [--seconds 30]
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { registerDesktopAccount, startAccountService } from '../services/account/testing/account_service.mjs';
import { newNodeSecret, registerNodeInstance, startNodeService } from '../services/node/testing/node_service.mjs';
import { option } from './options.mjs';

const PER_ROOM = option('per-room', '2,6,12').split(',').map(Number);
const ROOMS = Number(option('rooms', 10));
const MEMBERS = Number(option('members', 20));
const SECONDS = Number(option('seconds', 30));
const SYNC_MS = 800;
const CHAT_MS = 5000;
const STATUS_MS = 100;
const WARM_MS = 4000;
const progress = (text) => process.stderr.write(`rooms bench: ${text}\n`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const secret = newNodeSecret();
const service = await startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE_BIN, nodeSecret: secret });
const node = await startNodeService({ binary: process.env.TRELVO_NODE_SERVICE_BIN, name: 'Bench Dovn', secret });
await registerNodeInstance(service, node);

/** One client's connection to one origin: every request goes over it, one at a time. */
class Client {
  constructor(origin, headers = {}) {
    this.url = new URL(origin);
    this.headers = headers;
    this.agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  }
  /** Answers {status, body, ms}; `ms` covers the whole exchange, body read included. */
  request(method, path, body, extra = {}) {
    const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    const headers = { ...this.headers, ...extra };
    if (data) Object.assign(headers, { 'content-type': 'application/json', 'content-length': data.length });
    return new Promise((resolve, reject) => {
      const started = performance.now();
      const req = http.request(
        { host: this.url.hostname, port: this.url.port, method, path, headers, agent: this.agent, timeout: 20_000 },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => {
            const ms = performance.now() - started;
            const text = Buffer.concat(chunks).toString('utf8');
            let json = null;
            try {
              json = JSON.parse(text);
            } catch {
              // Kept as null: the caller sees the status.
            }
            resolve({ status: res.statusCode, body: json, ms });
          });
          res.on('error', reject);
        },
      );
      req.on('timeout', () => req.destroy(new Error(`${method} ${path} took over 20 s`)));
      req.on('error', reject);
      req.end(data);
    });
  }
  close() {
    this.agent.destroy();
  }
}

async function ok(client, method, path, body) {
  const r = await client.request(method, path, body);
  if (r.status < 200 || r.status > 299) throw new Error(`${method} ${path} answered ${r.status}: ${JSON.stringify(r.body)}`);
  return r.body;
}

// ── the space, its rooms and its members ────────────────────────────────

const stamp = Date.now().toString(36).slice(-5);
const api = (key) => new Client(service.origin, { authorization: `Bearer ${key}` });
const ownerKey = await registerDesktopAccount(service, `owner_${stamp}`);
const owner = api(ownerKey);
const { nodes } = await ok(owner, 'GET', '/api/nodes');
const made = await ok(owner, 'POST', '/api/vurma/spaces', { description: '', name: 'Bench rooms', nodeId: nodes[0].id, storage: 'private' });
const spaceId = made.space.id;
for (let i = 1; i < ROOMS; i += 1) await ok(owner, 'POST', `/api/vurma/spaces/${spaceId}/rooms`, { name: `room ${i + 1}` });
const roomIds = (await ok(owner, 'GET', `/api/vurma/spaces/${spaceId}`)).detail.rooms.map((r) => r.id);
const hostId = (await ok(owner, 'GET', `/api/vurma/spaces/${spaceId}/rooms/${roomIds[0]}/route`)).nodeId;
for (const room of roomIds)
  if ((await ok(owner, 'GET', `/api/vurma/spaces/${spaceId}/rooms/${room}/route`)).nodeId !== hostId) throw new Error('the rooms have different hosts');
owner.close();
/** The owner's own connection to the node for the status probe (a member's ticket opens the rooms only). */
async function ownerProbe() {
  const client = api(ownerKey);
  const access = await ok(client, 'POST', `/api/nodes/${hostId}/access`);
  client.close();
  const conn = new Client(node.origin(), { authorization: `Bearer ${access.ticket}` });
  for (let tries = 0; (await conn.request('GET', '/v1/status')).status !== 200; tries += 1) {
    if (tries > 400) throw new Error('the node refused the owner\'s status probe');
    await sleep(25);
  }
  return conn;
}

const needed = Math.max(...PER_ROOM) * ROOMS + MEMBERS;
progress(`${needed} members join the space`);
const members = [];
for (let next = 0; next < needed; ) {
  const batch = Array.from({ length: Math.min(8, needed - next) }, (_, i) => next + i);
  next += batch.length;
  members.push(
    ...(await Promise.all(
      batch.map(async (i) => {
        const key = await registerDesktopAccount(service, `member_${stamp}_${i}`);
        const client = api(key);
        await ok(client, 'POST', '/api/vurma/join', { inviteCode: made.inviteCode });
        client.close();
        return { key };
      }),
    )),
  );
}

/** A fresh ticket for the host node; the node has heard of its holder once a room answers it. */
async function seat(member, room) {
  const client = api(member.key);
  const access = await ok(client, 'POST', `/api/nodes/${hostId}/access`);
  client.close();
  const conn = new Client(node.origin(), {
    authorization: `Bearer ${access.ticket}`,
    'x-ostemira-vurma-space': spaceId,
    'x-ostemira-vurma-room': room,
  });
  const base = `/v1/vurma/spaces/${spaceId}/rooms/${room}`;
  for (let tries = 0; ; tries += 1) {
    const r = await conn.request('GET', `${base}/messages?limit=1`);
    if (r.status === 200) break;
    if (tries > 400) throw new Error(`the node refused a member's room with ${r.status}: ${JSON.stringify(r.body)}`);
    await sleep(25);
  }
  return { conn, base };
}

// ── the load ────────────────────────────────────────────────────────────

const payload = (kind) => JSON.stringify({ kind, sdp: 'v=0\r\n'.padEnd(kind === 'ice' ? 200 : 1800, 'a') });

/** Runs one load of `perRoom` participants per room for the measured seconds; answers the samples. */
async function load(perRoom) {
  const samples = { join: [], sync: [], post: [], poll: [], signal: [], status: [] };
  // Clients with no answer at all in the measured window: a connection the node never served.
  const served = new Set();
  const failures = new Map();
  let measuring = false;
  let running = true;
  const note = (kind, r, who) => {
    if (measuring && who !== undefined) served.add(who);
    if (r.status < 200 || r.status > 299) {
      const key = `${kind} ${r.status} ${r.body?.error ?? ''}`.trim();
      failures.set(key, (failures.get(key) ?? 0) + 1);
    } else if (measuring || kind === 'signal' || kind === 'join') samples[kind].push(r.ms);
    return r;
  };
  const noteError = (kind, e) => {
    const key = `${kind}: ${e.message.replace(/[0-9a-f]{8}-[0-9a-f-]{27}/g, '…')}`;
    failures.set(key, (failures.get(key) ?? 0) + 1);
  };

  progress(`${perRoom} per room: seating ${perRoom * ROOMS} participants and ${MEMBERS} chat members`);
  const callers = [];
  const chatters = [];
  // Eight at a time: every ticket is announced to the node before it is answered, one announcement
  // after another, so a burst of them is setup time, not the load measured here.
  const wanted = members.slice(0, perRoom * ROOMS + MEMBERS);
  const seats = [];
  for (let at = 0; at < wanted.length; at += 8)
    seats.push(
      ...(await Promise.all(
        wanted.slice(at, at + 8).map((m, j) => {
          const i = at + j;
          return seat(m, roomIds[i < perRoom * ROOMS ? i % ROOMS : (i - perRoom * ROOMS) % ROOMS]);
        }),
      )),
    );
  seats.forEach((s, i) => (i < perRoom * ROOMS ? callers : chatters).push(s));
  const status = await ownerProbe();

  async function participant({ conn, base }, who) {
    const peerId = randomUUID();
    await sleep(Math.random() * SYNC_MS);
    let joined;
    try {
      joined = note('join', await conn.request('POST', `${base}/voice/join`, { peerId }), who);
    } catch (e) {
      noteError('join', e);
      return;
    }
    if (joined.status !== 200) return;
    const signal = async (toPeerId, type) => {
      try {
        note('signal', await conn.request('POST', `${base}/voice/signals`, { payload: payload(type), peerId, toPeerId, type }));
      } catch (e) {
        noteError('signal', e);
      }
    };
    // The newcomer offers to everyone there; each one answers and sends its candidates.
    for (const p of joined.body.participants) if (p.peerId !== peerId) await signal(p.peerId, 'offer');
    let cursor = 0;
    while (running) {
      const due = performance.now() + SYNC_MS;
      try {
        const r = note('sync', await conn.request('GET', `${base}/voice/sync?peerId=${peerId}&after=${cursor}`), who);
        if (r.status === 200) {
          cursor = r.body.cursor;
          for (const s of r.body.signals) {
            if (s.type === 'offer') {
              await signal(s.fromPeerId, 'answer');
              await signal(s.fromPeerId, 'ice');
            } else if (s.type === 'answer') await signal(s.fromPeerId, 'ice');
          }
        }
      } catch (e) {
        noteError('sync', e);
      }
      await sleep(Math.max(0, due - performance.now()));
    }
    await conn.request('DELETE', `${base}/voice/leave?peerId=${peerId}`).catch(() => {});
  }

  async function chatter({ conn, base }, i) {
    await sleep(Math.random() * CHAT_MS);
    let n = 0;
    while (running) {
      const due = performance.now() + CHAT_MS;
      try {
        note('poll', await conn.request('GET', `${base}/messages?limit=50`), `chat ${i}`);
        await sleep(CHAT_MS / 2);
        if (!running) break;
        n += 1;
        note('post', await conn.request('POST', `${base}/messages`, { body: `message ${n} from member ${i}: the quick brown fox jumps over the lazy dog` }));
      } catch (e) {
        noteError('chat', e);
      }
      await sleep(Math.max(0, due - performance.now()));
    }
  }

  async function statusProbe() {
    while (running) {
      const due = performance.now() + STATUS_MS;
      try {
        note('status', await status.request('GET', '/v1/status'));
      } catch (e) {
        noteError('status', e);
      }
      await sleep(Math.max(0, due - performance.now()));
    }
  }

  const all = [...callers.map((c, i) => participant(c, `call ${i}`)), ...chatters.map(chatter), statusProbe()];
  await sleep(WARM_MS);
  measuring = true;
  progress(`${perRoom} per room: measuring for ${SECONDS} s`);
  await sleep(SECONDS * 1000);
  measuring = false;
  running = false;
  await Promise.all(all);
  for (const s of seats) s.conn.close();
  status.close();
  const unserved = seats.length - served.size;
  return { perRoom, samples, failures, unserved, clients: seats.length };
}

const quantile = (values, q) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor(q * v.length))] : NaN;
};

const runs = [];
try {
  for (const perRoom of PER_ROOM) runs.push(await load(perRoom));
} finally {
  await node.close();
  await service.close();
}

const cell = (v, w = 8) => (Number.isFinite(v) ? v.toFixed(2) : '-').padEnd(w);
console.log(`one node, ${ROOMS} rooms, ${MEMBERS} chat members, ${SECONDS} s measured per row; ms, and x_status = the figure over GET /v1/status's`);
console.log(
  `${'per room'.padEnd(9)} ${'route'.padEnd(7)} ${'n'.padEnd(6)} ${'p50'.padEnd(8)} ${'p99'.padEnd(8)} ${'x_status p50'.padEnd(13)} x_status p99`,
);
for (const { perRoom, samples, failures, unserved, clients } of runs) {
  const status = { p50: quantile(samples.status, 0.5), p99: quantile(samples.status, 0.99) };
  for (const kind of ['status', 'sync', 'post', 'poll', 'join', 'signal']) {
    const p50 = quantile(samples[kind], 0.5);
    const p99 = quantile(samples[kind], 0.99);
    const ratios = kind === 'status' ? '' : `${cell(p50 / status.p50, 13)} ${cell(p99 / status.p99)}`;
    console.log(`${String(perRoom).padEnd(9)} ${kind.padEnd(7)} ${String(samples[kind].length).padEnd(6)} ${cell(p50)} ${cell(p99)} ${ratios}`);
  }
  for (const [what, count] of failures) console.log(`${String(perRoom).padEnd(9)} failed  ${count} × ${what}`);
  const expected = Math.round((perRoom * ROOMS * SECONDS * 1000) / SYNC_MS);
  console.log(`${String(perRoom).padEnd(9)} ${unserved} of ${clients} clients got no answer in the window; ${samples.sync.length} of ${expected} syncs due were answered`);
}
