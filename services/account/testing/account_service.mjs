// Starts the real local account service for a test suite (desktop, browser or benchmark): the binary
// the build names, free ports unless others are asked for, its own data folder, and a web root when
// one is given. The C++ suites start the same binary the same way through local_service.hpp.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchService, startAgain, terminateService } from '../../common/testing/service_process.mjs';

async function launch(binary, { port, controlPort, livePort, data, webRoot, nodeSecret, nodeInstances }) {
  const ready = join(data, 'ready.json');
  const args = ['--port', String(port), '--control-port', String(controlPort), '--live-port', String(livePort)];
  args.push('--data', join(data, 'db'), '--ready-file', ready);
  if (webRoot) args.push('--web-root', webRoot);
  if (nodeSecret) args.push('--node-secret', nodeSecret);
  for (const origin of nodeInstances) args.push('--node-instance', origin);
  const { child, exited, answer } = await launchService({ command: binary, args, ready, what: 'the account service' });
  return { child, exited, port: answer.port, controlPort: answer.controlPort, livePort: answer.livePort };
}

/** One call of the control interface; answers its JSON body, or throws with its `error` text. */
async function control(origin, method, path, body) {
  const answer = await fetch(`${origin}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const value = await answer.json().catch(() => null);
  if (!answer.ok) throw new Error(`the control call ${method} ${path} failed (${answer.status}): ${value?.error ?? ''}`);
  return value;
}

/**
 * `nodeSecret` is the secret of the node instances it is to poll (node_service.mjs); they are
 * named by `nodeInstances` (control origins) or given later through its control interface.
 * @param {import('./account_service.d.mts').AccountServiceOptions} options
 */
export async function startAccountService({ binary, webRoot, port = 0, controlPort = 0, livePort = 0, nodeSecret, nodeInstances = [] }) {
  if (!binary) throw new Error('no account service binary was given');
  if (!existsSync(binary)) throw new Error(`the account service binary is missing (${binary})`);
  const data = mkdtempSync(join(tmpdir(), 'trelvo-account-service-'));
  let running = await launch(binary, { port, controlPort, livePort, data, webRoot, nodeSecret, nodeInstances });
  const service = {
    binary,
    data,
    nodeSecret,
    get port() {
      return running.port;
    },
    get controlPort() {
      return running.controlPort;
    },
    get origin() {
      return `http://127.0.0.1:${running.port}`;
    },
    get controlOrigin() {
      return `http://127.0.0.1:${running.controlPort}`;
    },
    /** The live message socket's port. */
    get livePort() {
      return running.livePort;
    },
    /** One call of the control interface: its JSON answer, or a throw with its `error` text. */
    control: (method, path, body) => control(service.controlOrigin, method, path, body),
    /**
     * A rule of the shared fault book for the API port (`{method, path | pathPrefix, skip?, times?,
     * status?, close?, loseAnswer?, stallAfterHandlerMs?, ...}`, as node_service.d.mts lists them);
     * answers its id.
     */
    addFault: async (rule) => (await control(service.controlOrigin, 'POST', '/faults', rule)).id,
    /** Drops every rule and ends every stall in progress. */
    clearFaults: () => control(service.controlOrigin, 'DELETE', '/faults'),
    /** A raw text frame to every open socket of the user. */
    livePush: (username, text) => control(service.controlOrigin, 'POST', '/morv/live/push', { username, text }),
    /** The next `times` upgrades answer `status`. */
    liveRefuse: (times, status) => control(service.controlOrigin, 'POST', '/morv/live/refuse', { times, status }),
    /** The next `times` connections are held and never answered. */
    liveStall: (times) => control(service.controlOrigin, 'POST', '/morv/live/stall', { times }),
    /** Every socket of the user ends without a close frame. */
    liveDrop: (username) => control(service.controlOrigin, 'POST', '/morv/live/drop', { username }),
    /** How many sockets the user has open. */
    liveSockets: async (username) => (await control(service.controlOrigin, 'GET', `/morv/live/sockets/${encodeURIComponent(username)}`)).count,
    /** Shorter limits for tickets issued and sockets opened from now on (ms). */
    liveLimits: (limits) => control(service.controlOrigin, 'POST', '/morv/live/limits', limits),
    /** Undoes the refuse and stall rules; held connections end. */
    liveReset: () => control(service.controlOrigin, 'POST', '/morv/live/reset', {}),
    /** Stops the process; its data folder stays for `start()`. */
    async stop() {
      if (running) await terminateService(running);
    },
    /** Starts it again on the same ports with the same data, so clients keep their origin. */
    async start() {
      const ports = { port: running.port, controlPort: running.controlPort, livePort: running.livePort };
      running = await startAgain(() => launch(binary, { ...ports, data, webRoot, nodeSecret, nodeInstances }));
    },
    /** Stops it for good and removes its data. */
    async close() {
      await service.stop();
      rmSync(data, { recursive: true, force: true });
    },
  };
  return service;
}

/** A new account in the desktop form, made straight on the service; answers its session key. */
export async function registerDesktopAccount(service, username) {
  const answer = await fetch(`${service.origin}/api/auth/desktop/register`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ deviceName: 'Trelvo on linux', passwordProof: randomBytes(32).toString('base64url'), username }),
  });
  const body = await answer.json();
  if (answer.status !== 201) throw new Error(`the registration of ${username} failed (${answer.status}): ${JSON.stringify(body)}`);
  return body.sessionToken;
}
