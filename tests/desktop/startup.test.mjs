// Start-up failures of the real app: each ends the process with status 101 and one line on
// standard error, and shows no window. And the environment its web process starts with.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { appMissing, fileNeeds } from './preconditions.mjs';

fileNeeds(appMissing());

function start(env) {
  const home = mkdtempSync(join(tmpdir(), 'trelvo-startup-home-'));
  return spawnSync(process.env.TRELVO_BINARY, [], {
    env: { ...process.env, HOME: home, TRELVO_ACCOUNT_ORIGIN: 'http://127.0.0.1:9', ...env },
    encoding: 'utf8',
    timeout: 60_000,
  });
}

const lines = (text) => text.split('\n').filter((line) => line.length > 0 && !/^\(|^\*\*|WARNING|^dbus/i.test(line));

test('an account client that cannot be made stops the start with its sentence', () => {
  const run = start({ TRELVO_ACCOUNT_ORIGIN: 'ftp://127.0.0.1:9' });
  assert.equal(run.status, 101, run.stderr);
  assert.deepEqual(lines(run.stderr), [
    'failed to initialize secure authentication: "TRELVO_ACCOUNT_ORIGIN must be an http:// or https:// origin."',
  ]);
  assert.equal(run.stdout, '');
});

test('without a display the start stops before any window', () => {
  const run = start({ DISPLAY: '', WAYLAND_DISPLAY: '', GDK_BACKEND: '' });
  assert.equal(run.status, 101, run.stderr);
  assert.deepEqual(lines(run.stderr), ['failed to run the Trelvo client: the display could not be opened']);
});

// The web process of an app started with `env` (and no GLIBC_TUNABLES of the test's own): its
// environment as the kernel holds it.
async function webProcessEnvironment(env) {
  const home = mkdtempSync(join(tmpdir(), 'trelvo-startup-home-'));
  const { GLIBC_TUNABLES: _, ...inherited } = process.env;
  const app = spawn(process.env.TRELVO_BINARY, [], {
    env: { ...inherited, HOME: home, TRELVO_ACCOUNT_ORIGIN: 'http://127.0.0.1:9', ...env },
    stdio: 'ignore',
  });
  const read = (path) => {
    try {
      return readFileSync(path, 'utf8');
    } catch {
      return '';
    }
  };
  try {
    for (const deadline = Date.now() + 60_000; Date.now() < deadline; ) {
      const children = read(`/proc/${app.pid}/task/${app.pid}/children`).trim().split(/\s+/).filter(Boolean);
      const web = children.find((pid) => read(`/proc/${pid}/comm`).startsWith('WebKitWebProces'));
      if (web) {
        const entries = read(`/proc/${web}/environ`).split('\0').filter(Boolean);
        return Object.fromEntries(entries.map((e) => [e.slice(0, e.indexOf('=')), e.slice(e.indexOf('=') + 1)]));
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('no web process within a minute');
  } finally {
    app.kill('SIGKILL');
  }
}

test('the web process starts with a fixed mmap threshold, or with what the user set', async () => {
  const chosen = await webProcessEnvironment({});
  assert.equal(chosen.GLIBC_TUNABLES, 'glibc.malloc.mmap_threshold=131072');
  const kept = await webProcessEnvironment({ GLIBC_TUNABLES: 'glibc.malloc.arena_max=2' });
  assert.equal(kept.GLIBC_TUNABLES, 'glibc.malloc.arena_max=2');
});
