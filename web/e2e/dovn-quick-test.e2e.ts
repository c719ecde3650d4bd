// The quick test in Chromium against a real node: the route search, the five diagnostics with
// their strict checks, the deadline, read back from the node's request log.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { accountServiceBinary } from './accountService';
import { nodeServiceBinary, type NodeService } from './nodeService';
import { openDataPlanePage, startDovnPlane, type DovnPlane } from './dovnPlane';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';
import { servePage } from './servedPage';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));

describe.skipIf(skip)('the node quick test in a browser', () => {
  let plane: DovnPlane;
  let node: NodeService;
  let nodeId = '';
  const web = servePage({ width: 800, height: 600 }, async (page: Page) => {
    await page.exposeFunction('__dovnAccess', (id: string) => plane.access(id));
    await openDataPlanePage(page, web.url('e2e/fixtures/dovnDataPlane.html'));
  });

  beforeAll(async () => {
    plane = await startDovnPlane(['Quick test Dovn'], 'quick');
    [node] = plane.nodes;
    [nodeId] = plane.ids;
  }, 60_000);

  afterAll(async () => {
    await plane?.close();
  });

  beforeEach(async () => {
    await node.clearFaults();
    for (const listener of ['lan', 'public', 'relay']) await node.setListener(listener, 'open');
    await node.clearRequestLog();
  });

  // Runs the test in the page; `twoLans` offers the public listener as a second lan route.
  const run = (twoLans = false) =>
    web.page.evaluate(
      async ([nodeId, twoLans]) => {
        const access = await window.__dovnAccess!(nodeId as string, false);
        if (twoLans) {
          const by = (k: string) => access.candidates.find((c) => c.kind === k)!;
          access.candidates = [by('lan'), { ...by('public'), kind: 'lan' }, by('relay')];
        }
        const reports: Array<{ fields: string[]; error?: string }> = [];
        const started = performance.now();
        try {
          const result = await window.__dovn.runQuickTest(access, (r) => reports.push(r as never), { inShell: false, invoke: async () => null as never });
          return { result, error: '', reports, ms: performance.now() - started };
        } catch (error) {
          return { result: null, error: (error as Error).message, reports, ms: performance.now() - started };
        }
      },
      [nodeId, twoLans] as const,
    );
  const answer = (diagnostic: string, body: Record<string, unknown> | string, status = 200) =>
    node.addFault({
      method: 'POST',
      path: `/v1/diagnostics/${diagnostic}`,
      status,
      ...(typeof body === 'string' ? { bodyText: body } : { body: { completedAt: 3, ...body } }),
    });

  it('measures all twelve fields, each group reported as it ends', async () => {
    const { result, error, reports } = await run();
    expect(error).toBe('');
    expect(Object.keys(result!).sort()).toEqual(
      ['batteryPercent', 'charging', 'completedAt', 'coordinatorLatencyMs', 'diskReadBps', 'diskWriteBps', 'memoryAvailableBytes',
        'memoryTotalBytes', 'networkDownBps', 'networkMetered', 'networkType', 'networkUpBps', 'storageAvailableBytes'],
    );
    expect(reports.map((r) => r.fields.join('/')).sort()).toEqual(['battery', 'connection/download/upload', 'latency', 'memory', 'read/write']);
    const log = (await node.requestLog()).filter((r) => r.method !== 'OPTIONS');
    expect(log.map((r) => r.method).sort()).toEqual(['GET', 'POST', 'POST', 'POST', 'POST', 'POST']);
    // One cache-defeating token for the probe and the five diagnostics of one run.
    const tokens = new Set(log.map((r) => r.query.fresh));
    expect(tokens.size).toBe(1);
    expect([...tokens][0]).toMatch(/^\d+-[0-9a-f-]{36}$/);
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ['a battery of 101 %', () => answer('battery', { batteryPercent: 101, charging: true }), 'battery: Dovn returned invalid telemetry.'],
    ['a disk read speed of 0', () => answer('disk', { diskReadBps: 0, diskWriteBps: 5 }), 'read/write: Dovn returned invalid telemetry.'],
    ['a satellite link', () => answer('network', { networkDownBps: 1, networkMetered: false, networkType: 'satellite', networkUpBps: 1 }), 'connection/download/upload: Dovn returned invalid telemetry.'],
    ['a 500 with an empty body', () => answer('memory', '', 500), 'memory: Dovn request failed (500).'],
    ['a missing completedAt', () => node.addFault({ method: 'POST', path: '/v1/diagnostics/latency', status: 200, body: { coordinatorLatencyMs: 3 } }), 'latency: Dovn returned invalid telemetry.'],
    ['latency held past the deadline', () => node.addFault({ method: 'POST', path: '/v1/diagnostics/latency', stallBeforeStatusMs: 6_000 }), 'latency: Timed out after five seconds.'],
  ])('%s fails that diagnostic alone', async (_, fault, noted) => {
    await fault();
    const { error, reports } = await run();
    expect(error).toBe(`Some Dovn diagnostics could not be refreshed. ${noted}`);
    expect(reports.filter((r) => r.error).length).toBe(1);
  });

  it.each<[string, () => Promise<unknown>, Record<string, unknown>]>([
    ['both battery fields null', () => answer('battery', { batteryPercent: null, charging: null }), { batteryPercent: null, charging: null }],
    ['no memory at all', () => answer('memory', { memoryAvailableBytes: 0, memoryTotalBytes: 0, storageAvailableBytes: 0 }), { memoryTotalBytes: 0 }],
  ])('%s is a valid answer', async (_, fault, expected) => {
    await fault();
    const { result, error } = await run();
    expect(error).toBe('');
    expect(result).toMatchObject(expected);
  });

  it('answers the greatest completedAt', async () => {
    await answer('battery', { batteryPercent: 50, charging: false, completedAt: 10 });
    await answer('memory', { memoryAvailableBytes: 1, memoryTotalBytes: 2, storageAvailableBytes: 3, completedAt: 30 });
    await answer('network', { networkDownBps: null, networkMetered: null, networkType: 'wifi', networkUpBps: null, completedAt: 20 });
    await answer('latency', { coordinatorLatencyMs: 4, completedAt: 25 });
    await answer('disk', { diskReadBps: 1, diskWriteBps: 1, completedAt: 5 });
    const { result, error } = await run();
    expect(error).toBe('');
    expect(result!.completedAt).toBe(30);
  });

  it('probes only the first route of each kind: lan, lan, relay gives two probes', async () => {
    await node.addFault({ method: 'GET', path: '/v1/status', status: 503, times: 1 });
    const { error } = await run(true);
    expect(error).toBe('');
    const log = (await node.requestLog()).filter((r) => r.method === 'GET');
    expect(log.map((r) => r.status)).toEqual([503, 200]);
  });

  it('gives up after about 2.15 s when every route hangs, sending no diagnostic', async () => {
    for (const listener of ['lan', 'public', 'relay']) await node.setListener(listener, 'hang');
    const { error, ms } = await run();
    expect(error).toBe('The Dovn did not respond before the telemetry deadline.');
    expect(ms).toBeGreaterThan(2_000);
    expect(ms).toBeLessThan(3_500);
    expect((await node.requestLog()).filter((r) => r.path.startsWith('/v1/diagnostics'))).toEqual([]);
  });
});
