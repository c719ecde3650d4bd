// The browser form beside the real app: headless Chromium on the build's own web output, which
// the test's account service serves to the second user.
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const here = dirname(fileURLToPath(import.meta.url));

/** The build's web output, next to the app the test runs. */
export const builtWebRoot = process.env.TRELVO_BINARY ? join(dirname(process.env.TRELVO_BINARY), '..', 'web-dist') : '';

/** What the browser form needs and lacks here, or null. */
export function browserFormMissing() {
  if (!existsSync(CHROMIUM)) return `no Chromium at ${CHROMIUM}`;
  if (!existsSync(join(builtWebRoot, 'index.html'))) return `no built web root at ${builtWebRoot}`;
  return null;
}

export function launchBrowserForm() {
  const { chromium } = createRequire(join(here, '..', '..', 'web', 'package.json'))('playwright-core');
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
}
