// Starts a real local storage node instance for a test suite (desktop, browser or benchmark): the
// binary the build names, free ports unless others are asked for, its own data folder, and its
// control interface offered as methods. The C++ suites start the same binary the same way through
// local_node.hpp. An instance is given to the local account service with `registerNodeInstance`.
import { createHash, createHmac, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchService, startAgain, terminateService } from '../../common/testing/service_process.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const hostPart = (address) => (address.includes(':') ? `[${address}]` : address);

/** A fresh secret for an account service and the instances it polls. */
export const newNodeSecret = () => randomBytes(32).toString('base64url');

async function launch(options, data, ports) {
  const ready = join(data, 'ready.json');
  const host = hostPart(options.address);
  const args = [
    '--name', options.name,
    '--data', join(data, 'data'),
    '--secret', options.secret,
    '--quota-bytes', String(options.quotaBytes),
    '--ready-file', ready,
    '--control', `${host}:${ports.control}`,
  ];
  if (options.appVersion) args.push('--app-version', options.appVersion);
  options.listeners.forEach((kind, i) => args.push('--listen', `${kind}=${host}:${ports.listeners[i] ?? 0}`));
  const [command, ...prefix] = [...options.commandPrefix, options.binary];
  const { child, exited, answer } = await launchService({ command, args: [...prefix, ...args], ready, what: 'the node service' });
  return { child, exited, listeners: answer.listeners, controlPort: answer.controlPort };
}

/** A ticket as the account service issues it for `nodeId` (a UUID), held by `userId`. */
export function nodeTicket(secret, nodeId, userId, { owner = true, lifetimeSeconds = 300 } = {}) {
  const t = Buffer.alloc(32);
  t.writeUInt32BE((Math.floor(Date.now() / 1000) + lifetimeSeconds) >>> 0, 0);
  createHash('sha256').update(userId).digest().copy(t, 4, 0, 8);
  t[12] = owner ? 1 : 0;
  randomBytes(3).copy(t, 13);
  const id = Buffer.from(nodeId.replace(/-/g, ''), 'hex');
  createHmac('sha256', secret).update(Buffer.concat([id, t.subarray(0, 16)])).digest().copy(t, 16, 0, 16);
  return t.toString('base64url');
}

/**
 * @param {import('./node_service.d.mts').NodeServiceOptions} options
 */
export async function startNodeService({
  binary,
  name = 'Test Dovn',
  secret = newNodeSecret(),
  quotaBytes = 4 * 2 ** 30,
  listeners = ['lan'],
  address = '127.0.0.1',
  commandPrefix = [],
  appVersion,
}) {
  if (!binary) throw new Error('no node service binary was given');
  if (!existsSync(binary)) throw new Error(`the node service binary is missing (${binary})`);
  const options = { binary, name, secret, quotaBytes, listeners, address, commandPrefix, appVersion };
  const data = mkdtempSync(join(tmpdir(), 'trelvo-node-service-'));
  let running = await launch(options, data, { control: 0, listeners: [] });
  let hosted = [];
  const listenerOf = (kind) => running.listeners.find((l) => l.kind === kind);

  async function control(method, path, body) {
    const answer = await fetch(`${node.controlOrigin}${path}`, {
      method,
      headers: { authorization: `Bearer ${secret}`, ...(body === undefined ? {} : { 'content-type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await answer.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new Error(`the node's control interface answered ${answer.status} with something that is not JSON`);
    }
    if (!answer.ok) throw new Error(json?.error ?? `the control call failed with status ${answer.status}`);
    return json;
  }

  const node = {
    binary,
    data,
    name,
    secret,
    address,
    /** `{kind, name, address, port, origin?}` of every listener, as the ready file tells them. */
    get listeners() {
      return running.listeners;
    },
    get controlPort() {
      return running.controlPort;
    },
    /** "http://<address>:<control port>", as the account service's instance list takes it. */
    get controlOrigin() {
      return `http://${hostPart(address)}:${running.controlPort}`;
    },
    port: (kind = 'lan') => listenerOf(kind)?.port ?? 0,
    /** "http://<address>:P" of the first listener of a kind. */
    origin: (kind = 'lan') => `http://${hostPart(address)}:${node.port(kind)}`,
    control,
    /** The account service's poll: name, boot id, listeners, hosted nodes with their usage. */
    status: () => control('GET', '/status'),
    announce: (body) => control('POST', '/announce', body),
    /** Hosts one more node of `ownerId` (announced with every earlier one); answers its id. */
    async host(ownerId, ownerName, { privateQuotaBytes = quotaBytes / 2, publicQuotaBytes = quotaBytes / 2, id } = {}) {
      const nodeId = id ?? crypto.randomUUID();
      hosted.push({
        id: nodeId,
        ownerId,
        ownerName,
        privateQuotaBytes,
        publicQuotaBytes,
        policy: { allowDownloads: true, allowUploads: true, chargingOnly: false, wifiOnly: false },
      });
      await node.announce({ nodes: hosted });
      return nodeId;
    },
    ticket: (nodeId, userId, options) => nodeTicket(secret, nodeId, userId, options),
    /** A rule of the shared fault book: `{method, path | pathPrefix, skip?, times?, status?, ...}`. */
    addFault: async (rule) => (await control('POST', '/faults', rule)).id,
    clearFaults: () => control('DELETE', '/faults'),
    /**
     * Stores `record` (any JSON, unchecked) on the hosted node as a record the node API then serves
     * among its own; answers the id it is kept under. `{nodeId, kind: 'pirnPost' | 'morvEnvelope' |
     * 'roomMessage' | 'item', record, space?, id?, spaceId?, roomId?, authorId?}`.
     */
    plantRawRecord: async (planted) => (await control('POST', '/raw-records', planted)).id,
    /** A raw post in the private (default) or public space, in the pages by its `createdAt`. */
    plantRawPost: (nodeId, record, { space, id } = {}) => node.plantRawRecord({ nodeId, kind: 'pirnPost', record, space, id }),
    /** A raw envelope, read and deleted by `id` (or the record's own `id`) by any ticket holder. */
    plantRawEnvelope: (nodeId, record, { space, id } = {}) =>
      node.plantRawRecord({ nodeId, kind: 'morvEnvelope', record, space, id }),
    /** A raw message in a room's pages; `authorId` may delete it besides the space's owner. */
    plantRawRoomMessage: (nodeId, spaceId, roomId, record, { id, authorId } = {}) =>
      node.plantRawRecord({ nodeId, kind: 'roomMessage', spaceId, roomId, record, id, authorId }),
    /** A raw item of the storage list: `item` is the body of POST /items (space, kind, storageKey, ...). */
    plantRawItem: (nodeId, item) => node.plantRawRecord({ nodeId, kind: 'item', record: item }),
    /** "open", "refuse" or "hang" for the listener of that name ("lan", "lan-2", ...). */
    setListener: (listener, state) => control('PUT', `/listeners/${encodeURIComponent(listener)}`, { state }),
    /** The node API's requests, oldest first, tickets redacted. */
    requestLog: async () => (await control('GET', '/requests')).requests,
    clearRequestLog: () => control('DELETE', '/requests'),
    reset: () => control('POST', '/reset'),
    /** Stops the process; its data folder stays for `start()`. */
    async stop() {
      if (running) await terminateService(running);
    },
    /** Starts it again on the same ports with the same folder; it then knows no hosted node. */
    async start() {
      const ports = { control: running.controlPort, listeners: running.listeners.map((l) => l.port) };
      running = await startAgain(() => launch(options, data, ports));
    },
    async restart() {
      await node.stop();
      await node.start();
    },
    /** Stops it for good and removes its data. */
    async close() {
      await node.stop();
      rmSync(data, { recursive: true, force: true });
    },
  };
  return node;
}

/**
 * Gives the instance to a running account service started with the same secret, and waits until
 * the service's first poll of it has answered, so that new accounts get a node on it at once.
 */
export async function registerNodeInstance(accountService, node, { timeoutMs = 15_000 } = {}) {
  const call = async (method, path, body) => {
    const answer = await fetch(`${accountService.controlOrigin}${path}`, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await answer.json();
    if (!answer.ok) throw new Error(json?.error ?? `the account service's control call failed (${answer.status})`);
    return json;
  };
  const { origin } = await call('POST', '/node-instances', { origin: node.controlOrigin });
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const { instances } = await call('GET', '/node-instances');
    if (instances.some((i) => i.origin === origin && i.answered)) return origin;
    if (Date.now() > deadline) throw new Error(`the account service did not reach the node instance at ${origin}`);
    await sleep(25);
  }
}

/** The caller's nodes on the account service and an access answer (routes, ticket) for the first. */
export async function accessFirstNode(accountService, key) {
  const call = async (method, path) => {
    const answer = await fetch(`${accountService.origin}${path}`, { method, headers: { authorization: `Bearer ${key}` } });
    const body = await answer.json();
    if (!answer.ok) throw new Error(`${method} ${path} answered ${answer.status}: ${JSON.stringify(body)}`);
    return body;
  };
  const { nodes } = await call('GET', '/api/nodes');
  if (!nodes.length) throw new Error('the account has no node');
  return { nodes, access: await call('POST', `/api/nodes/${nodes[0].id}/access`) };
}

/**
 * Runs in a page (its source is sent there, so it uses nothing from here): the status probe, a tus
 * upload of `text` in one PATCH and its read through `access_token`, each step as the page can read
 * it. A call whose answer the page may not read (no CORS) throws there.
 */
export async function nodeRoundTrip({ origin, ticket, text }) {
  const auth = { authorization: `Bearer ${ticket}` };
  const tus = { ...auth, 'tus-resumable': '1.0.0' };
  const status = await fetch(`${origin}/v1/status`, { headers: auth });
  const created = await fetch(`${origin}/files`, {
    method: 'POST',
    headers: { ...tus, 'upload-length': String(text.length), 'upload-metadata': `filename ${btoa('note.txt')}` },
  });
  const location = created.headers.get('location') ?? '';
  const patched = await fetch(`${origin}${location}`, {
    method: 'PATCH',
    headers: {
      ...tus,
      'content-type': 'application/offset+octet-stream',
      'upload-offset': '0',
      'x-ostemira-chunk-length': String(text.length),
    },
    body: text,
  });
  const id = location.split('/').pop();
  const read = await fetch(`${origin}/v1/files/${id}?access_token=${encodeURIComponent(ticket)}`);
  return {
    steps: [
      `status ${status.status}, quota ${(await status.json()).quotaBytes}`,
      `create ${created.status}, ${/^\/files\/[A-Za-z0-9_-]+$/.test(location) ? 'a location in the collection' : location}`,
      `patch ${patched.status}, offset ${patched.headers.get('upload-offset')}`,
      `read ${read.status}, ${await read.text()}`,
    ],
    location,
    id,
  };
}

/** The steps of a sound nodeRoundTrip of `text` on an instance of `quotaBytes`. */
export const soundRoundTrip = (text, quotaBytes = 4 * 2 ** 30) => [
  `status 200, quota ${quotaBytes}`,
  'create 201, a location in the collection',
  `patch 204, offset ${text.length}`,
  `read 200, ${text}`,
];

/** A node's request log as "METHOD path status" lines, preflights left out. */
export const requestLines = (log) => log.filter((e) => e.method !== 'OPTIONS').map((e) => `${e.method} ${e.path} ${e.status}`);

/** The request lines of one nodeRoundTrip. */
export const roundTripLines = ({ location, id }) => [
  'GET /v1/status 200',
  'POST /files 201',
  `PATCH ${location} 204`,
  `GET /v1/files/${id} 200`,
];
