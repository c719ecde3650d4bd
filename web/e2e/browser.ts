// Starts Debian's Chromium headless for browser tests; playwright gives it a fresh temporary
// profile. The flags keep it off the network: this machine has none, and Chromium's background
// connections would only fail.
import { chromium, type Browser } from 'playwright-core';

export async function launchChromium(extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
}
