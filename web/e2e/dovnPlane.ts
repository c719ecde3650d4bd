// An account with one node on each of several real node instances (listeners lan, public and
// relay), for the browser tests of the node data plane, and the page that holds the data plane.
import type { Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, registerOnPage, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, nodeServiceBinary, registerDesktopAccount, registerNodeInstance, startNodeService, type NodeService } from './nodeService';

export interface DovnPlane {
  account: AccountService;
  nodes: NodeService[];
  /** The account's desktop session key. */
  key: string;
  /** The account's node id on each instance, in the order of `nodes`. */
  ids: string[];
  /** A fresh access answer of the service for a node. */
  access(nodeId: string): Promise<any>;
  close(): Promise<void>;
}

export async function startDovnPlane(names: string[], userPrefix: string): Promise<DovnPlane> {
  const account = await startAccountService({ binary: accountServiceBinary()!, nodeSecret: newNodeSecret() });
  const nodes: NodeService[] = [];
  const close = async () => {
    await Promise.all(nodes.map((n) => n.close()));
    await account.close();
  };
  try {
    for (const name of names) {
      const node = await startNodeService({ binary: nodeServiceBinary()!, name, secret: account.nodeSecret!, listeners: ['lan', 'public', 'relay'] });
      nodes.push(node);
      await registerNodeInstance(account, node);
    }
    const key = await registerDesktopAccount(account, `${userPrefix}_${Date.now().toString(36).slice(-6)}`);
    const headers = { authorization: `Bearer ${key}` };
    const list = await (await fetch(`${account.origin}/api/nodes`, { headers })).json();
    const ids: string[] = [];
    for (const node of nodes) {
      const hosted = (await node.status()).nodes as Array<{ id: string }>;
      ids.push(list.nodes.find((n: { id: string }) => hosted.some((h) => h.id === n.id)).id);
    }
    const access = async (nodeId: string) =>
      (await fetch(`${account.origin}/api/nodes/${nodeId}/access`, { method: 'POST', headers })).json();
    return { account, nodes, key, ids, access, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/** Opens the data plane's page once the test's functions are exposed to it. */
export async function openDataPlanePage(page: Page, url: string): Promise<void> {
  await page.goto(url);
  await page.waitForFunction(() => document.title === 'ready');
}

export interface ListedItem {
  storageKey: string;
  kind: string;
  name: string;
}

/**
 * The Dovn page of a signed-in user with one node on each of two instances (Alpha and Beta), for
 * the fault tests: the service's fault book, and what the service and each node hold, read apart
 * from the page's own state.
 */
export interface DovnStand {
  account: AccountService;
  alpha: NodeService;
  beta: NodeService;
  alphaId: string;
  betaId: string;
  /** A third node (Gamma), when the stand was asked for one. */
  gamma: NodeService | null;
  gammaId: string;
  page: Page;
  pageErrors: string[];
  serviceFault(rule: Record<string, unknown>): Promise<unknown>;
  clearServiceFaults(): Promise<unknown>;
  /** The user's nodes as the service lists them now. */
  serviceNodes(): Promise<Array<{ id: string; deviceName: string; policy: Record<string, boolean> }>>;
  /** A node's items in one space, read from the node with a ticket the service issued. */
  nodeItems(nodeId: string, space: 'private' | 'public'): Promise<ListedItem[]>;
  seed(node: NodeService, nodeId: string, item: Record<string, unknown>): Promise<unknown>;
  close(): Promise<void>;
}

export interface DovnStandOptions {
  /**
   * The page runs on the browser's own test clock (time flows as usual until a test jumps it), so
   * a row can take an answer past a time limit of the page without waiting for it.
   */
  clock?: boolean;
  /** A third node, Gamma, for rows that remove a node. */
  gamma?: boolean;
}

export async function startDovnStand(label: string, options: DovnStandOptions = {}): Promise<DovnStand> {
  const webRoot = await buildWebRoot('index.html', `trelvo-${label}-`);
  const account = await startAccountService({ binary: accountServiceBinary()!, webRoot, nodeSecret: newNodeSecret() });
  const alpha = await startNodeService({ binary: nodeServiceBinary()!, name: 'Alpha Dovn', secret: account.nodeSecret!, listeners: ['lan'] });
  const beta = await startNodeService({ binary: nodeServiceBinary()!, name: 'Beta Dovn', secret: account.nodeSecret!, listeners: ['lan'] });
  await registerNodeInstance(account, alpha);
  await registerNodeInstance(account, beta);
  const gamma = options.gamma
    ? await startNodeService({ binary: nodeServiceBinary()!, name: 'Gamma Dovn', secret: account.nodeSecret!, listeners: ['lan'] })
    : null;
  if (gamma) await registerNodeInstance(account, gamma);
  const browser = await launchChromium();
  const page = await (await browser.newContext({ viewport: { width: 1440, height: 980 } })).newPage();
  page.setDefaultTimeout(15_000);
  const pageErrors: string[] = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  const user = `${label.replace(/\W/g, '').slice(0, 8)}_${Date.now().toString(36).slice(-6)}`;
  if (options.clock) await page.clock.install();
  await page.goto(`${account.origin}/index.html`);
  await registerOnPage(page, user, 'dovn stand secret');
  const hostedId = async (node: NodeService) => {
    for (let tries = 0; tries < 100; tries += 1) {
      const hosting = (await node.control('GET', '/hosting')) as { nodes: Array<{ id: string; ownerName: string }> };
      const hosted = hosting.nodes.find((n) => n.ownerName === user);
      if (hosted) return hosted.id;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`no node of ${user} on ${node.name}`);
  };
  const control = async (method: string, path: string, body?: unknown) => {
    const answer = await fetch(`${account.controlOrigin}${path}`, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    if (!answer.ok) throw new Error(`control ${method} ${path}: ${answer.status} ${await answer.text()}`);
    return answer.json();
  };
  const serviceNodes = () => page.evaluate(async () => (await (await fetch('/api/nodes', { credentials: 'include' })).json()).nodes);
  const nodeItems = async (nodeId: string, space: 'private' | 'public'): Promise<ListedItem[]> => {
    const access = await page.evaluate(async (id) => (await fetch(`/api/nodes/${id}/access`, { method: 'POST', credentials: 'include' })).json(), nodeId);
    const lan = access.candidates.find((c: { kind: string }) => c.kind === 'lan');
    const answer = await fetch(`http://${lan.address}:${lan.port}/v1/storage/items/${space}`, { headers: { authorization: `Bearer ${access.ticket}` } });
    const { items } = (await answer.json()) as { items: ListedItem[] };
    return items.map(({ storageKey, kind, name }) => ({ storageKey, kind, name })).sort((a, b) => a.storageKey.localeCompare(b.storageKey));
  };
  return {
    account,
    alpha,
    beta,
    alphaId: await hostedId(alpha),
    betaId: await hostedId(beta),
    gamma,
    gammaId: gamma ? await hostedId(gamma) : '',
    page,
    pageErrors,
    serviceFault: (rule) => control('POST', '/faults', rule),
    clearServiceFaults: () => control('DELETE', '/faults'),
    serviceNodes,
    nodeItems,
    seed: (node, nodeId, item) => node.control('POST', '/items', { nodeId, ...item }),
    async close() {
      await browser.close();
      await Promise.all([alpha.close(), beta.close(), gamma?.close()]);
      await account.close();
    },
  };
}

/** Opens the Dovn section of a stand's page and waits until the named nodes are listed. */
export async function openDovnSection(page: Page, nodes: string[] = ['Alpha Dovn', 'Beta Dovn']): Promise<void> {
  await page.locator('label[for="trelvo-section-dovn"]').click();
  const listed = page.getByRole('navigation', { name: 'Your nodes' });
  for (const name of nodes) await listed.getByRole('button', { name: new RegExp(name) }).waitFor();
}
