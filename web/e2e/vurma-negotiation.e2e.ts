// The negotiation scripts on two real peer connections in headless Chromium, beside the same
// scripts on the fake peer connections: both must end in the same states.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { serveWeb, type Served } from './serve';
import { FakePlatform, type FakePeerConnection } from '../vurma/calls/testing/fakeCall';
import { negotiationScripts, type SideOutcome } from '../vurma/calls/testing/negotiationScripts';

const fakeWorld = {
  platform: () => new FakePlatform(),
  wait: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)),
  heard: async (connection: unknown) => (connection as FakePeerConnection).heardAudio(),
};

describe('negotiation on real peer connections', () => {
  let served: Served;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    served = await serveWeb();
    browser = await launchChromium([
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
      '--autoplay-policy=no-user-gesture-required',
      '--allow-loopback-in-peer-connection',
      '--disable-features=WebRtcHideLocalIpsWithMdns',
    ]);
    page = await browser.newPage();
    await page.goto(served.url('e2e/fixtures/negotiation.html'));
    await page.waitForFunction(() => document.title === 'ready');
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await served?.server.close();
  });

  it.each(Object.keys(negotiationScripts))('%s ends in the same states as on the fakes', async (name) => {
    const [real, fake] = await Promise.all([
      page.evaluate((n) => (window as unknown as { __negotiation: { run: (n: string) => Promise<SideOutcome[]> } }).__negotiation.run(n), name),
      negotiationScripts[name](fakeWorld),
    ]);
    expect(real).toEqual(fake);
    expect(real.every((side) => side.connection === 'connected' && side.signaling === 'stable' && side.heard === side.remoteAudio && side.error === null && side.errors.length === 0)).toBe(true);
  }, 90_000);
});
