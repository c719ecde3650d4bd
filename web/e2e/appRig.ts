// The browser form of the whole app against the real account service and real node instances: one
// Chromium page at a size, its page errors collected, and the way to a section by its tab, its
// header button or the settings button. Shared by the tests that walk every screen.
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, startNodesFor, type NodeService } from './nodeService';

export interface AppRig {
  account: AccountService;
  nodes: NodeService[];
  browser: Browser;
  page: Page;
  /** Every error the page threw, for a last check that there was none. */
  pageErrors: string[];
}

export interface AppRigOptions {
  /** The prefix of the web build's temporary folder. */
  webPrefix: string;
  nodeNames: string[];
  viewport: { width: number; height: number };
  /** The page's default wait. */
  timeoutMs: number;
  chromiumArgs?: string[];
}

/** Starts the service and the nodes, and opens the app's page signed out. */
export async function startAppRig(options: AppRigOptions): Promise<AppRig> {
  const webRoot = await buildWebRoot('index.html', options.webPrefix);
  const account = await startAccountService({ binary: accountServiceBinary()!, webRoot, nodeSecret: newNodeSecret() });
  const nodes = await startNodesFor(account, options.nodeNames);
  const browser = await launchChromium(options.chromiumArgs);
  const page = await (await browser.newContext({ viewport: options.viewport })).newPage();
  page.setDefaultTimeout(options.timeoutMs);
  const pageErrors: string[] = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(`${account.origin}/index.html`);
  return { account, nodes, browser, page, pageErrors };
}

/** Closes what `startAppRig` started, however far it got. */
export async function stopAppRig(rig: Partial<AppRig> | undefined): Promise<void> {
  await rig?.browser?.close();
  await Promise.all((rig?.nodes ?? []).map((n) => n.close()));
  await rig?.account?.close();
}

/** Opens a section (a step to run later) and waits for its title. */
export function sectionOpener(page: () => Page) {
  return (id: string, title: string) => async () => {
    const label = page().locator(`label[for="trelvo-section-${id}"], label[for="trelvo-communication-${id}"]`);
    if ((await label.count()) > 0) await label.first().click();
    else if (id === 'femrila') await page().locator('.header-actions .settings-action').click();
    else await page().locator('.header-actions .header-action', { hasText: title }).click();
    await page().waitForFunction((want) => document.title === want, `${title} · Trelvo`);
  };
}
