import { afterEach, describe, expect, it, vi } from 'vitest';
import { dashboardRecord } from './adminRecords.testing';
import { AdminBrowserGateway, AdminDesktopGateway } from './gateways';
import { WostanController } from './WostanState';
import type { AdminDashboard, AdminGateway } from './types';

type Kind = keyof AdminGateway;
interface Call {
  kind: Kind;
  arg: unknown;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

/** Every call waits until the test settles it. */
function deferredGateway() {
  const calls: Call[] = [];
  const make = (kind: Kind) => (arg: unknown) =>
    new Promise((resolve, reject) => calls.push({ kind, arg, resolve, reject }));
  const gateway = Object.fromEntries(
    (['dashboard', 'cloudflare', 'banUser', 'unbanUser', 'eraseUser', 'resetUserSeed'] as Kind[]).map((k) => [k, make(k)]),
  ) as unknown as AdminGateway;
  const of = (kind: Kind) => calls.filter((c) => c.kind === kind);
  return { gateway, calls, of, last: (kind: Kind) => of(kind).at(-1)! };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

const dashboard = (name: string): AdminDashboard =>
  ({
    capacity: {} as AdminDashboard['capacity'],
    generatedAt: 1,
    usage: { activeSessions: 1, cloudflare: null, databaseBytes: null, onlineUsers: 1, totalUsers: 1 },
    users: [{ activeSessions: 1, createdAt: 1, id: 'AAAAAAAAAAAAAAAAAAAAAA', lastSeenAt: 0, online: false, role: 'user', status: 'active', username: name }],
  }) as AdminDashboard;

async function setup() {
  const fake = deferredGateway();
  const controller = new WostanController(fake.gateway);
  controller.start();
  await flush();
  return { fake, controller, state: controller.state };
}

describe('WostanState', () => {
  it('the first entry does not force; refreshes and the reload after a moderation do', async () => {
    const { fake, state } = await setup();
    expect(fake.calls.map((c) => [c.kind, c.arg])).toEqual([
      ['cloudflare', false],
      ['dashboard', false],
    ]);
    expect(state.snapshot.phase).toBe('loading');
    fake.last('dashboard').resolve(dashboard('a'));
    fake.last('cloudflare').resolve(null);
    await flush();
    expect(state.snapshot.phase).toBe('ready');
    expect(state.snapshot.cloudflareError).toBe('Cloudflare telemetry is unavailable.');
    expect(state.snapshot.cloudflarePhase).toBe('error');

    void state.refresh();
    await flush();
    expect(fake.of('dashboard').at(-1)!.arg).toBe(true);
    expect(fake.of('cloudflare').at(-1)!.arg).toBe(true);
    fake.last('dashboard').resolve(dashboard('a'));
    fake.last('cloudflare').resolve(null);
    await flush();

    const moderated = state.moderateUser('AAAAAAAAAAAAAAAAAAAAAA', 'ban');
    await flush();
    expect(fake.last('banUser').arg).toBe('AAAAAAAAAAAAAAAAAAAAAA');
    fake.last('banUser').resolve({ ok: true });
    await flush();
    expect(fake.of('dashboard')).toHaveLength(3);
    expect(fake.last('dashboard').arg).toBe(true);
    fake.last('dashboard').resolve(dashboard('b'));
    await expect(moderated).resolves.toEqual({ ok: true });
  });

  it('a click during a request in flight starts no second request', async () => {
    const { fake, state } = await setup();
    void state.refreshDashboard();
    void state.refresh();
    await flush();
    expect(fake.of('dashboard')).toHaveLength(1);
    expect(fake.of('cloudflare')).toHaveLength(1);
  });

  it('leaving during the first load and coming back loads again, and the late answer is dropped', async () => {
    const { fake, controller, state } = await setup();
    const first = fake.last('dashboard');
    controller.stop();
    expect(state.snapshot.phase).toBe('idle');
    expect(state.snapshot.dashboardLoading).toBe(false);
    controller.start();
    await flush();
    expect(fake.of('dashboard')).toHaveLength(2);
    first.resolve(dashboard('late'));
    await flush();
    expect(state.snapshot.dashboard).toBeNull();
    fake.last('dashboard').resolve(dashboard('fresh'));
    await flush();
    expect(state.snapshot.dashboard?.users[0].username).toBe('fresh');
    controller.stop();
    controller.start();
    await flush();
    expect(fake.of('dashboard')).toHaveLength(2) /* a ready state is not reloaded on entry */;
  });

  it.each([
    ['Authentication is required.', 'Authentication is required.'],
    ['  ', 'The administration service is unavailable.'],
    [new Error('Request timed out after 30000 ms.'), 'Request timed out after 30000 ms.'],
    [undefined, 'The administration service is unavailable.'],
  ])('a rejection %j shows %s', async (rejection, text) => {
    const { fake, state } = await setup();
    fake.last('dashboard').reject(rejection);
    await flush();
    expect(state.snapshot.error).toBe(text);
    expect(state.snapshot.phase).toBe('ready');
  });

  it('a failed moderation propagates and reloads nothing', async () => {
    const { fake, state } = await setup();
    fake.last('dashboard').resolve(dashboard('a'));
    await flush();
    const moderated = state.moderateUser('AAAAAAAAAAAAAAAAAAAAAA', 'unban');
    await flush();
    fake.last('unbanUser').reject('Protected accounts cannot be moderated.');
    await expect(moderated).rejects.toBe('Protected accounts cannot be moderated.');
    expect(fake.of('dashboard')).toHaveLength(1);
  });

  it('after a sign-out another operator sees loading, never the earlier list, and a late answer is dropped', async () => {
    const { fake, controller, state } = await setup();
    fake.last('dashboard').resolve(dashboard('list of A'));
    await flush();
    void state.refreshDashboard();
    await flush();
    const lateForA = fake.last('dashboard');
    // What the root does at sign-out: stop, then reset.
    controller.stop();
    controller.reset();
    expect(state.snapshot.dashboard).toBeNull();
    controller.start();
    await flush();
    expect(state.snapshot.phase).toBe('loading');
    expect(state.snapshot.dashboard).toBeNull();
    expect(fake.of('dashboard')).toHaveLength(3);
    lateForA.resolve(dashboard('list of A'));
    await flush();
    expect(state.snapshot.dashboard).toBeNull();
    fake.last('dashboard').resolve(dashboard('list of B'));
    await flush();
    expect(state.snapshot.dashboard?.users[0].username).toBe('list of B');
  });
});

afterEach(() => vi.unstubAllGlobals());

describe('the gateway forms', () => {
  const ID = 'Ab-_0123456789abcdefXY';
  it.each([
    ['dashboard', (g: AdminGateway) => g.dashboard(), ['admin_dashboard'], '/api/admin/dashboard', 'GET'],
    ['dashboard forced', (g: AdminGateway) => g.dashboard(true), ['admin_dashboard', { forceRefresh: true }], '/api/admin/dashboard?fresh=1', 'GET'],
    ['usage forced', (g: AdminGateway) => g.cloudflare(true), ['admin_cloudflare', { forceRefresh: true }], '/api/admin/cloudflare?fresh=1', 'GET'],
    ['ban', (g: AdminGateway) => g.banUser(ID), ['admin_ban_user', { userId: ID }], `/api/admin/users/${ID}/ban`, 'POST'],
    ['unban', (g: AdminGateway) => g.unbanUser('a/b'), ['admin_unban_user', { userId: 'a/b' }], '/api/admin/users/a%2Fb/unban', 'POST'],
    ['erase', (g: AdminGateway) => g.eraseUser(ID), ['admin_erase_user', { userId: ID }], `/api/admin/users/${ID}/erase`, 'POST'],
    ['reset seed', (g: AdminGateway) => g.resetUserSeed(ID), ['admin_reset_user_seed', { userId: ID }], `/api/admin/users/${ID}/reset-seed`, 'POST'],
  ] as const)('%s', async (_name, call, invoked, path, method) => {
    const seen: unknown[][] = [];
    // A dashboard read gets a well-formed dashboard: its gateway refuses any other answer.
    const answer = (path.includes('dashboard') ? dashboardRecord() : null) as never;
    await call(new AdminDesktopGateway(async (...a: unknown[]) => (seen.push(a), answer)));
    expect(seen).toEqual([invoked]);

    const sent: { path: string; init: RequestInit }[] = [];
    vi.stubGlobal('fetch', async (p: string, init: RequestInit) => (sent.push({ path: p, init }), new Response(JSON.stringify(answer), { status: 200 })));
    await call(new AdminBrowserGateway());
    expect(sent[0].path).toBe(path);
    expect(sent[0].init.method ?? 'GET').toBe(method);
    expect(sent[0].init.body).toBeUndefined();
    expect(sent[0].init.credentials).toBe('include');
    if (method === 'POST') expect(new Headers(sent[0].init.headers).get('content-type')).toBe('application/json');
    expect(sent[0].init.cache).toBe(path.includes('fresh=1') ? 'no-store' : undefined);
  });

  it('a browser request that never answers fails after the time-out', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('fetch', () => new Promise(() => {}));
    const pending = new AdminBrowserGateway().dashboard(true);
    const seen = expect(pending).rejects.toThrow('Request timed out after 30000 ms.');
    await vi.advanceTimersByTimeAsync(30_000);
    await seen;
    vi.useRealTimers();
  });

  it('a refusal reads as the service sentence', async () => {
    vi.stubGlobal('fetch', async () => new Response('{"error":"Administrator rights are required."}', { status: 403 }));
    await expect(new AdminBrowserGateway().dashboard()).rejects.toThrow('Administrator rights are required.');
  });
});

