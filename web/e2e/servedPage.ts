// One browser page on the served web project for the tests of one file (or one describe block):
// the server and Chromium start before the first test and close after the last.
import { afterAll, beforeAll } from 'vitest';
import type { Browser, Page, ViewportSize } from 'playwright-core';
import { launchChromium } from './browser';
import { serveWeb, type Served } from './serve';

export interface ServedPage {
  readonly browser: Browser;
  readonly page: Page;
  url(path: string): string;
}

// `open` runs once the page exists, in the same hook, so it can navigate and wait for the fixture.
export function servePage(viewport: ViewportSize, open?: (page: Page) => Promise<void>): ServedPage {
  let served: Served | undefined;
  let browser: Browser | undefined;
  let page: Page | undefined;

  beforeAll(async () => {
    served = await serveWeb();
    browser = await launchChromium();
    page = await browser.newPage({ viewport });
    await open?.(page);
  });

  afterAll(async () => {
    await browser?.close();
    await served?.server.close();
  });

  return {
    get browser() {
      return browser!;
    },
    get page() {
      return page!;
    },
    url: (path) => served!.url(path),
  };
}
