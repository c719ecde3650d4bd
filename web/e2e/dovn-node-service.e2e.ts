// The node fixture in the browser: an instance registered with the account service gives a new
// account its node; the service's ticket opens it from a page on another origin (status, a tus
// upload read back through `access_token`), and a fault rule reaches the page as a status with
// its CORS headers, not as a network error.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, nodeServiceBinary, registerDesktopAccount, startNodesFor, type NodeService } from './nodeService';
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

  // A call the page may not read (no CORS) throws instead of answering.
  type Answer = { status: number; location: string | null; offset: string | null; text: string };
  const inPage = (url: string, init: RequestInit = {}): Promise<Answer> =>
    page.evaluate(
      async ([url, init]) => {
        const r = await fetch(url as string, init as RequestInit);
        return {
          status: r.status,
          location: r.headers.get('location'),
          offset: r.headers.get('upload-offset'),
          text: await r.text(),
        };
      },
      [url, init] as const,
    );

  it('serves the status, a tus upload and its read, and an injected fault across origins', async () => {
    const [node] = nodes;
    const key = await registerDesktopAccount(account, `nodefix_${Date.now().toString(36).slice(-6)}`);
    const bearer = { authorization: `Bearer ${key}` };
    const list = await (await fetch(`${account.origin}/api/nodes`, { headers: bearer })).json();
    expect(list.nodes).toHaveLength(1);
    const access = await (await fetch(`${account.origin}/api/nodes/${list.nodes[0].id}/access`, { method: 'POST', headers: bearer })).json();
    const lan = access.candidates.find((c: { kind: string }) => c.kind === 'lan');
    const origin = `http://${lan.address}:${lan.port}`;
    expect(origin).toBe(node.origin('lan'));
    const auth = { authorization: `Bearer ${access.ticket}` };

    const status = await inPage(`${origin}/v1/status`, { headers: auth });
    expect(status.status).toBe(200);
    expect(JSON.parse(status.text).quotaBytes).toBe(4 * 2 ** 30);

    const bytes = 'hello from the browser';
    const created = await inPage(`${origin}/files`, {
      method: 'POST',
      headers: {
        ...auth,
        'tus-resumable': '1.0.0',
        'upload-length': String(bytes.length),
        'upload-metadata': `filename ${btoa('note.txt')}`,
      },
    });
    expect(created.status).toBe(201);
    expect(created.location).toMatch(/^\/files\/[A-Za-z0-9_-]+$/);
    const patched = await inPage(`${origin}${created.location}`, {
      method: 'PATCH',
      headers: {
        ...auth,
        'tus-resumable': '1.0.0',
        'content-type': 'application/offset+octet-stream',
        'upload-offset': '0',
        'x-ostemira-chunk-length': String(bytes.length),
      },
      body: bytes,
    });
    expect([patched.status, patched.offset]).toEqual([204, String(bytes.length)]);
    const id = created.location!.split('/').pop();
    const read = await inPage(`${origin}/v1/files/${id}?access_token=${encodeURIComponent(access.ticket)}`);
    expect([read.status, read.text]).toEqual([200, bytes]);

    await node.addFault({ method: 'GET', path: '/v1/status', status: 503, body: { error: 'Injected.' } });
    const faulted = await inPage(`${origin}/v1/status`, { headers: auth });
    expect(faulted.status).toBe(503);

    const log = await node.requestLog();
    expect(log.filter((e) => e.method !== 'OPTIONS').map((e) => `${e.method} ${e.path} ${e.status}`)).toEqual([
      'GET /v1/status 200',
      'POST /files 201',
      `PATCH ${created.location} 204`,
      `GET /v1/files/${id} 200`,
      'GET /v1/status 503',
    ]);
    expect(new Set(log.map((e) => e.headers.origin))).toEqual(new Set([pageOrigin]));
    expect(JSON.stringify(log)).not.toContain(access.ticket);
  });
});
