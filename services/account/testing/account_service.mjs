// Starts the real local account service for a test suite (desktop, browser or benchmark): the binary
// the build names, free ports unless others are asked for, its own data folder, and a web root when
// one is given. The C++ suites start the same binary the same way through local_service.hpp.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function launch(binary, { port, controlPort, data, webRoot, nodeSecret, nodeInstances }) {
  const ready = join(data, 'ready.json');
  rmSync(ready, { force: true });
  const args = ['--port', String(port), '--control-port', String(controlPort), '--data', join(data, 'db'), '--ready-file', ready];
  if (webRoot) args.push('--web-root', webRoot);
  if (nodeSecret) args.push('--node-secret', nodeSecret);
  for (const origin of nodeInstances) args.push('--node-instance', origin);
  const child = spawn(binary, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const deadline = Date.now() + 15_000;
  while (!existsSync(ready)) {
    if (child.exitCode !== null) throw new Error(`the account service exited with ${child.exitCode}`);
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error('the account service did not become ready');
    }
    await sleep(50);
  }
  const answer = JSON.parse(readFileSync(ready, 'utf8'));
  return { child, exited, port: answer.port, controlPort: answer.controlPort };
}

async function terminate({ child, exited }) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  const late = setTimeout(() => child.kill('SIGKILL'), 5_000);
  await exited;
  clearTimeout(late);
}

/**
 * `nodeSecret` is the secret of the node instances it is to poll (node_service.mjs); they are
 * named by `nodeInstances` (control origins) or given later through its control interface.
 * @param {import('./account_service.d.mts').AccountServiceOptions} options
 */
export async function startAccountService({ binary, webRoot, port = 0, controlPort = 0, nodeSecret, nodeInstances = [] }) {
  if (!binary) throw new Error('no account service binary was given');
  if (!existsSync(binary)) throw new Error(`the account service binary is missing (${binary})`);
  const data = mkdtempSync(join(tmpdir(), 'trelvo-account-service-'));
  let running = await launch(binary, { port, controlPort, data, webRoot, nodeSecret, nodeInstances });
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
    /** Stops the process; its data folder stays for `start()`. */
    async stop() {
      if (running) await terminate(running);
    },
    /** Starts it again on the same ports with the same data, so clients keep their origin. */
    async start() {
      let last;
      // The old process has let go of the ports; binding them again may still race its last sockets.
      for (let attempt = 0; attempt < 20; attempt += 1) {
        try {
          running = await launch(binary, {
            port: running.port,
            controlPort: running.controlPort,
            data,
            webRoot,
            nodeSecret,
            nodeInstances,
          });
          return;
        } catch (error) {
          last = error;
          await sleep(50);
        }
      }
      throw last;
    },
    /** Stops it for good and removes its data. */
    async close() {
      await service.stop();
      rmSync(data, { recursive: true, force: true });
    },
  };
  return service;
}
