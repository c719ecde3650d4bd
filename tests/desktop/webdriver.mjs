// A small W3C WebDriver client for driving the real Trelvo window through WebKitWebDriver.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitFor(check, what, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

function childPids(pid) {
  try {
    return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean)
      .map(Number);
  } catch {
    return [];
  }
}

export class AppSession {
  /**
   * Starts WebKitWebDriver and the app under it. `home` becomes the app's home folder. The app talks
   * to the account service `env.TRELVO_ACCOUNT_ORIGIN` names; without one, to a free port where
   * nothing answers, so that a test never reaches a service someone else runs.
   */
  static async start({ binary, home = mkdtempSync(join(tmpdir(), 'trelvo-home-')), env = {} }) {
    const origin = env.TRELVO_ACCOUNT_ORIGIN ?? `http://127.0.0.1:${await freePort()}`;
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env: { ...process.env, HOME: home, ...env, TRELVO_ACCOUNT_ORIGIN: origin },
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    const base = `http://127.0.0.1:${port}`;
    await waitFor(async () => (await fetch(`${base}/status`)).ok, 'WebKitWebDriver');
    const answer = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
        },
      }),
    }).then((r) => r.json());
    if (!answer.value?.sessionId) {
      driver.kill();
      throw new Error(`no WebDriver session: ${JSON.stringify(answer)}`);
    }
    const session = new AppSession(driver, base, answer.value.sessionId, home);
    session.appPids = childPids(driver.pid);
    // Page scripts of the tests and benchmarks may run long on a loaded machine.
    await session.command('POST', '/timeouts', { script: 180_000 });
    return session;
  }

  constructor(driver, base, id, home) {
    this.driver = driver;
    this.base = base;
    this.id = id;
    this.home = home;
  }

  async command(method, path, body) {
    if (this.driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${this.driver.exitCode}`);
    const response = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      // A driver that stops answering fails the test instead of holding it until CTest's limit.
      signal: AbortSignal.timeout(90_000),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  /** Runs a script in the page; `async` scripts get their result from a returned promise. */
  execute(script, args = []) {
    return this.command('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
               Promise.resolve((async () => { ${script} })(...Array.from(arguments).slice(0, -1)))
                 .then((v) => done({ ok: true, v }), (e) => done({ ok: false, v: String(e && e.message || e) }));`,
      args,
    }).then((r) => {
      if (!r.ok) throw new Error(r.v);
      return r.v;
    });
  }

  /** Calls a command through the bridge from inside the page: {ok, value}. */
  invoke(name, args = {}) {
    return this.execute(
      `const r = await fetch('ipc://localhost/' + encodeURIComponent(arguments[0]), {
         method: 'POST', body: JSON.stringify(arguments[1]), headers: { 'content-type': 'application/json' } });
       const text = await r.text();
       return { ok: r.ok, value: text ? JSON.parse(text) : null };`,
      [name, args],
    );
  }

  url() {
    return this.command('GET', '/url');
  }

  waitFor(check, what, timeoutMs) {
    return waitFor(check, what, timeoutMs);
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  async stop() {
    try {
      await this.command('DELETE', '');
    } catch {
      // the app may already have gone
    }
    this.driver.kill();
    // An app left running would hold the test's output open and stall the runner.
    for (const pid of this.appPids ?? []) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
  }
}

/**
 * The real app with its own home folder, once the page and its app bar are up. `binary` is what
 * the driver starts: the app, or a script that starts it.
 */
export async function openAppIn(home, env = {}, binary = process.env.TRELVO_BINARY) {
  const app = await AppSession.start({ binary, home, env });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete' && !!document.querySelector('.app-bar')`), 'the app');
  return app;
}
