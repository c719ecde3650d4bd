// An account with one node on each of several real node instances (listeners lan, public and
// relay), for the browser tests of the node data plane, and the page that holds the data plane.
import type { Page } from 'playwright-core';
import { startAccountService, accountServiceBinary, type AccountService } from './accountService';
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
