// Starts the local account service for a desktop test: on the port the debug build's account origin
// names (8787), with a fresh data folder, serving the given web build. Stops it on `stop()`.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';

export const ACCOUNT_PORT = 8787;

export function portInUse(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

export async function startAccountService({ binary, webRoot, port = ACCOUNT_PORT }) {
  const data = mkdtempSync(join(tmpdir(), 'trelvo-service-'));
  const ready = join(data, 'ready.json');
  const args = ['--port', String(port), '--control-port', '0', '--data', data, '--ready-file', ready];
  if (webRoot) args.push('--web-root', webRoot);
  const child = spawn(binary, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  const deadline = Date.now() + 15_000;
  while (!existsSync(ready)) {
    if (child.exitCode !== null) throw new Error(`the account service exited with ${child.exitCode}`);
    if (Date.now() > deadline) throw new Error('the account service did not start');
    await new Promise((r) => setTimeout(r, 50));
  }
  const { controlPort } = JSON.parse(readFileSync(ready, 'utf8'));
  return {
    origin: `http://127.0.0.1:${port}`,
    control: `http://127.0.0.1:${controlPort}`,
    stop: () => child.kill(),
  };
}

/**
 * The service around one test file: started before its tests, stopped after them. When the port is
 * taken the service does not start and `skipReason()` says why, for the tests to skip.
 */
export function accountServiceForTests() {
  let service;
  let reason = null;
  before(async () => {
    if (await portInUse(ACCOUNT_PORT)) reason = `port ${ACCOUNT_PORT} is taken; the local account service cannot start`;
    else service = await startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE });
  });
  after(() => service?.stop());
  return { skipReason: () => reason };
}
