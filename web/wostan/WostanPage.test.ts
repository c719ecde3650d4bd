// The page mounted in a DOM: names from the service are text, a failed unban has its place above
// the users table, and a failed ban keeps its dialog open with the failure.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import WostanPage from './WostanPage.svelte';
import { INITIAL_WOSTAN, type WostanSnapshot } from './WostanState';
import type { AdminDashboard, AdminUser } from './types';

const user = (patch: Partial<AdminUser>): AdminUser => ({
  activeSessions: 1, createdAt: 1_600_000_000, id: 'BBBBBBBBBBBBBBBBBBBBBB', lastSeenAt: 0, online: false, role: 'user', status: 'active', username: 'mia', ...patch,
});

const capacity = {
  d1: { accountStorageBytes: 1, databaseBytes: 1, databases: 1, rowsReadDaily: 1, rowsWrittenDaily: 1, timeTravelDays: 1 },
  r2: { classAOperationsMonthly: 1, classBOperationsMonthly: 1, storageBytesMonthly: 1 },
  turn: { egressBytesMonthly: 1, overageUsdPerGb: 1 },
  worker: { cpuMsPerRequest: 1, cronTriggers: 1, memoryBytes: 1, requestsDaily: 1, scripts: 1, simultaneousConnections: 1, startupMs: 1, subrequestsPerRequest: 1, workerBytes: 1 },
};

function setup(users: AdminUser[], onModerateUser: (id: string, action: string) => Promise<void>) {
  const dashboard: AdminDashboard = {
    capacity,
    generatedAt: 1,
    usage: { activeSessions: 1, cloudflare: null, databaseBytes: null, onlineUsers: 0, totalUsers: users.length },
    users,
  };
  const snapshot: WostanSnapshot = { ...INITIAL_WOSTAN, dashboard, phase: 'ready', cloudflarePhase: 'error', cloudflareError: 'Cloudflare telemetry is unavailable.' };
  const target = document.createElement('div');
  document.body.append(target);
  const component = mount(WostanPage, {
    target,
    props: { snapshot, onRefresh: vi.fn(), onRefreshCloudflare: vi.fn(), onRefreshDashboard: vi.fn(), onModerateUser },
  });
  flushSync();
  const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
  return { target, component, button };
}

let mounted: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  flushSync();
};

describe('WostanPage', () => {
  it('shows names and statuses from the service as text', () => {
    const t = setup([user({ username: '<img src=x onerror=alert(1)>', status: '<b>odd</b>' })], async () => {});
    mounted = t.component;
    expect(t.target.querySelector('img')).toBeNull();
    expect(t.target.querySelector('tbody b')).toBeNull();
    expect(t.target.textContent).toContain('<img src=x onerror=alert(1)>');
    expect(t.target.textContent).toContain('Cloudflare telemetry is unavailable.');
  });

  it('a failed unban shows its fallback sentence above the users table', async () => {
    const moderate = vi.fn(async (_id: string, action: string) => {
      if (action === 'unban') throw '';
    });
    const t = setup([user({ status: 'suspended' })], moderate);
    mounted = t.component;
    t.button('Unban').click();
    await settle();
    expect(moderate).toHaveBeenCalledWith('BBBBBBBBBBBBBBBBBBBBBB', 'unban');
    expect(t.target.querySelector('[role="alert"]')?.textContent).toBe('The account could not be unbanned.');
    t.button('Reset seed').click();
    flushSync();
    expect(document.querySelector('[role="dialog"] h2')?.textContent).toBe('Reset sign-in seed');
  });

  it('a failed ban keeps the dialog open with the failure', async () => {
    const t = setup([user({})], async () => {
      throw 'Protected accounts cannot be moderated.';
    });
    mounted = t.component;
    t.button('Ban').click();
    flushSync();
    expect(document.querySelector('[role="dialog"] h2')?.textContent).toBe('Ban account');
    (document.querySelector('[role="dialog"] form') as HTMLFormElement).requestSubmit();
    await settle();
    expect(document.querySelector('[role="dialog"] [role="alert"]')?.textContent).toBe('Protected accounts cannot be moderated.');
  });
});
