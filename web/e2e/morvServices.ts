// The services of Morv's browser tests: the account service serving the Morv harness page, two
// node instances registered with it (so every account gets a node on each), Chromium, and people
// signed in on their own pages with the page's cookie session.
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, nodeServiceBinary, startNodesFor, type NodeService } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';
import { registerFromPage } from './fixtures/morvSteps.mjs';

export const morvSkip = () => missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));

export interface MorvPerson {
  page: Page;
  id: string;
  username: string;
  /** The person's node id on each instance, in the order of `nodes`. */
  nodes: string[];
}

export interface MorvServices {
  account: AccountService;
  nodes: NodeService[];
  browser: Browser;
  /** One call of the account service's control interface; answers its JSON body. */
  control(method: string, path: string, body?: unknown): Promise<any>;
  /** A new account signed in on its own page; `prepare` runs in the page once signed in. */
  person(name: string, prepare?: (userId: string) => void): Promise<MorvPerson>;
  close(): Promise<void>;
}

export async function startMorvServices(prefix: string): Promise<MorvServices> {
  const webRoot = await buildWebRoot('e2e/fixtures/morv.html', `trelvo-${prefix}-web-`);
  const account = await startAccountService({ binary: accountServiceBinary()!, webRoot, nodeSecret: newNodeSecret() });
  const nodes = await startNodesFor(account, ['First Dovn', 'Second Dovn']);
  const browser = await launchChromium();

  const control = async (method: string, path: string, body?: unknown) => {
    const answer = await fetch(`${account.controlOrigin}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!answer.ok) throw new Error(`control ${method} ${path}: ${answer.status}`);
    return answer.json();
  };

  const person = async (name: string, prepare?: (userId: string) => void): Promise<MorvPerson> => {
    const page = await (await browser.newContext()).newPage();
    page.setDefaultTimeout(30_000);
    await page.goto(`${account.origin}/e2e/fixtures/morv.html`);
    await page.waitForFunction(() => document.title === 'ready');
    const me = await registerFromPage(page, name);
    if (prepare) await page.evaluate(prepare, me.id);
    const listed = await page.evaluate(() => window.__morv.dovn.listNodes());
    const ids: string[] = [];
    for (const node of nodes) {
      const hosted = (await node.status()).nodes as Array<{ id: string }>;
      ids.push(listed.find((n) => hosted.some((h) => h.id === n.id))!.id);
    }
    return { page, id: me.id, username: me.username, nodes: ids };
  };

  const close = async () => {
    await browser.close();
    await Promise.all(nodes.map((n) => n.close()));
    await account.close();
  };
  return { account, nodes, browser, control, person, close };
}
