// Starts the real local account service for one browser test file: free ports, a temporary data
// folder and the given folder as its web root.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import type { Page } from 'playwright-core';

const REPO = fileURLToPath(new URL('../..', import.meta.url));
const WEB = fileURLToPath(new URL('..', import.meta.url));

/** Builds one page of the web project (a path below `web/`) into a fresh folder for the service. */
export async function buildWebRoot(entry: string, prefix: string): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), prefix));
  await build({
    root: WEB,
    configFile: false,
    base: '/',
    logLevel: 'error',
    plugins: [svelte()],
    build: { outDir, emptyOutDir: true, rollupOptions: { input: join(WEB, entry) } },
  });
  return outDir;
}

/** The service binary: TRELVO_ACCOUNT_SERVICE_BIN, else the newest one in a build folder. */
export function findAccountService(): string | null {
  const given = process.env.TRELVO_ACCOUNT_SERVICE_BIN;
  if (given) return existsSync(given) ? given : null;
  let best: { path: string; mtime: number } | null = null;
  for (const entry of readdirSync(REPO)) {
    if (!entry.startsWith('build')) continue;
    const path = join(REPO, entry, 'services/account/trelvo-account-service');
    if (!existsSync(path)) continue;
    const mtime = statSync(path).mtimeMs;
    if (!best || mtime > best.mtime) best = { path, mtime };
  }
  return best?.path ?? null;
}

export interface AccountService {
  origin: string;
  controlOrigin: string;
  stop(): Promise<void>;
}

export async function startAccountService(binary: string, webRoot: string): Promise<AccountService> {
  const scratch = mkdtempSync(join(tmpdir(), 'trelvo-account-'));
  const ready = join(scratch, 'ready.json');
  const child: ChildProcess = spawn(
    binary,
    ['--port', '0', '--control-port', '0', '--data', join(scratch, 'data'), '--web-root', webRoot, '--ready-file', ready],
    { stdio: ['ignore', 'ignore', 'inherit'] },
  );
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const deadline = Date.now() + 15_000;
  while (!existsSync(ready)) {
    if (child.exitCode !== null) throw new Error(`the account service exited with ${child.exitCode}`);
    if (Date.now() > deadline) throw new Error('the account service did not become ready');
    await new Promise((r) => setTimeout(r, 50));
  }
  const { port, controlPort } = JSON.parse(readFileSync(ready, 'utf8')) as { port: number; controlPort: number };
  return {
    origin: `http://127.0.0.1:${port}`,
    controlOrigin: `http://127.0.0.1:${controlPort}`,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

/** Registers a new user on the page's own sign-in screen and waits for the signed-in app. */
export async function registerOnPage(page: Page, name: string, password: string): Promise<void> {
  await page.locator('.auth-card form').waitFor();
  await page.getByRole('tab', { name: 'Register' }).click();
  await page.getByLabel('Username').fill(name);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByLabel('Confirm password').fill(password);
  await page.locator('button.submit').click();
  await page.locator('.app-shell').waitFor({ timeout: 20_000 });
}
