// A local service binary run as a child of a test suite, counted as started once it has written its
// ready file; the JavaScript counterpart of service_process.hpp. The launchers of both services
// (account_service.mjs, node_service.mjs) start their binaries through it.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Removes `ready`, runs `command` with `args`, and waits up to 15 s for the ready file; answers the
 * process and the file's JSON. `what` names the service in failures ("the node service").
 */
export async function launchService({ command, args, ready, what }) {
  rmSync(ready, { force: true });
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const deadline = Date.now() + 15_000;
  while (!existsSync(ready)) {
    if (child.exitCode !== null) throw new Error(`${what} exited with ${child.exitCode}`);
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`${what} did not become ready`);
    }
    await sleep(25);
  }
  return { child, exited, answer: JSON.parse(readFileSync(ready, 'utf8')) };
}

/** SIGTERM, then SIGKILL after 5 s; resolves once the process has gone. */
export async function terminateService({ child, exited }) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  const late = setTimeout(() => child.kill('SIGKILL'), 5_000);
  await exited;
  clearTimeout(late);
}

/**
 * Runs `launch` until it succeeds, 20 times at most, 50 ms apart: a service started again on the
 * ports its last process had may still race that process's last sockets.
 */
export async function startAgain(launch) {
  let last;
  for (let attempt = 0; attempt < 20; attempt += 1) {
    try {
      return await launch();
    } catch (error) {
      last = error;
      await sleep(50);
    }
  }
  throw last;
}
