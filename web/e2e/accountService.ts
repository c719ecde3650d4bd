// The real local account service for browser test files, started through the launcher every test
// suite uses (free ports, a temporary data folder), with a build of one page as its web root.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import type { Page } from 'playwright-core';

export {
  registerDesktopAccount,
  startAccountService,
  type AccountService,
} from '../../services/account/testing/account_service.mjs';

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

/** The service binary the build passes in, or null when none was given. */
export const accountServiceBinary = (): string | null => process.env.TRELVO_ACCOUNT_SERVICE_BIN || null;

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
