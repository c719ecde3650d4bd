// The node fixture in the browser: an instance registered with the account service gives a new
// account its node; the service's ticket opens it from a page on another origin (status, a tus
// upload read back through `access_token`), and a fault rule reaches the page as a status, not as
// a network error.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, registerDesktopAccount, startAccountService, type AccountService } from './accountService';
import {
  accessFirstNode,
  newNodeSecret,
  nodeRoundTrip,
  nodeServiceBinary,
  requestLines,
  roundTripLines,
  soundRoundTrip,
  startNodesFor,
  type NodeService,
} from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));

describe.skipIf(skip)('a node instance started for browser tests', () => {
  let account: AccountService;
  let nodes: NodeService[] = [];
  let site: Server;
  let browser: Browser;
  let page: Page;
  let pageOrigin: string;

  beforeAll(async () => {
    account = await startAccountService({ binary: accountServiceBinary()!, nodeSecret: newNodeSecret() });
    nodes = await startNodesFor(account, ['Test Dovn A']);
    // The page's own origin, another than the node's, as the browser form's is.
    site = createServer((_, res) => res.end('<!doctype html><title>page</title>'));
    await new Promise<void>((resolve) => site.listen(0, '127.0.0.1', resolve));
    pageOrigin = `http://127.0.0.1:${(site.address() as AddressInfo).port}`;
    browser = await launchChromium();
    page = await browser.newPage();
    await page.goto(`${pageOrigin}/`);
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    site?.close();
    await Promise.all(nodes.map((n) => n.close()));
    await account?.close();
  });

  it('serves the status, a tus upload and its read, and an injected fault across origins', async () => {
    const [node] = nodes;
    const key = await registerDesktopAccount(account, `nodefix_${Date.now().toString(36).slice(-6)}`);
    const { nodes: list, access } = await accessFirstNode(account, key);
    expect(list).toHaveLength(1);
    const lan = access.candidates.find((c: { kind: string }) => c.kind === 'lan');
    const origin = `http://${lan.address}:${lan.port}`;
    expect(origin).toBe(node.origin('lan'));
    const text = 'hello from the browser';
    const trip = await page.evaluate(nodeRoundTrip, { origin, ticket: access.ticket, text });
    expect(trip.steps).toEqual(soundRoundTrip(text));

    await node.addFault({ method: 'GET', path: '/v1/status', status: 503, body: { error: 'Injected.' } });
    const faulted = await page.evaluate(
      async ([url, ticket]) => (await fetch(url, { headers: { authorization: `Bearer ${ticket}` } })).status,
      [`${origin}/v1/status`, access.ticket] as const,
    );
    expect(faulted).toBe(503);

    const log = await node.requestLog();
    expect(requestLines(log)).toEqual([...roundTripLines(trip), 'GET /v1/status 503']);
    expect(new Set(log.map((e) => e.headers.origin))).toEqual(new Set([pageOrigin]));
    expect(JSON.stringify(log)).not.toContain(access.ticket);
  });
});
