// Start-up failures of the real app: each ends the process with status 101 and one line on
// standard error, and shows no window.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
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
