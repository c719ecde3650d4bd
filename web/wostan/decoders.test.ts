import { describe, expect, it } from 'vitest';
import { decodeAdminDashboard, decodeCloudflareUsage } from './decoders';
import { ADMIN_FALLBACK, TELEMETRY_UNAVAILABLE } from './types';
import { cloudflareRecord, dashboardRecord, ID, userRecord } from './adminRecords.testing';

const huge = 'x'.repeat(10 * 1024 * 1024);

describe('the administration answers', () => {
  it('keeps a well-formed dashboard and usage as they came', () => {
    expect(decodeAdminDashboard(dashboardRecord())).toEqual(dashboardRecord());
    const withUsage = { ...dashboardRecord(), usage: { ...dashboardRecord().usage, cloudflare: cloudflareRecord(), databaseBytes: 5 } };
    expect(decodeAdminDashboard(withUsage)).toEqual(withUsage);
    expect(decodeCloudflareUsage(cloudflareRecord())).toEqual(cloudflareRecord());
    expect(decodeCloudflareUsage(null)).toBeNull();
  });

  // One broken account costs its own row; the others stay, in the service's order.
  it.each([
    ['a name that is a number', { username: 7 }],
    ['a missing name', { username: undefined }],
    ['a blank name', { username: '  ' }],
    ['a 10 MB name', { username: huge }],
    ['a 10 MB status', { status: huge }],
    ['an id that is not the service form', { id: '../../etc' }],
    ['a session count that is negative', { activeSessions: -1 }],
    ['a session count that is not finite', { activeSessions: Infinity }],
    ['a session count beyond safe integers', { activeSessions: 2 ** 60 }],
    ['a creation time past the year 2200', { createdAt: 1e16 }],
    ['a last-seen time that is text', { lastSeenAt: '0' }],
    ['online as text', { online: 'yes' }],
    ['a role that is a record', { role: { name: 'superadmin' } }],
    ['an account that is not an object', null],
  ])('drops an account with %s', (_name, patch) => {
    const bad = patch === null ? null : userRecord({ id: ID('B'), ...patch });
    const answer = decodeAdminDashboard(dashboardRecord([userRecord(), bad, userRecord({ id: ID('C'), username: 'zoe' })]));
    expect(answer.users.map((u) => u.id)).toEqual([ID('A'), ID('C')]);
  });

  it('keeps markup in a name as plain text and the first of two accounts with one id', () => {
    const answer = decodeAdminDashboard(
      dashboardRecord([userRecord({ username: '<img src=x onerror=alert(1)>' }), userRecord({ username: 'twin' })]),
    );
    expect(answer.users).toHaveLength(1);
    expect(answer.users[0].username).toBe('<img src=x onerror=alert(1)>');
  });

  // A dashboard of the wrong shape is no dashboard: the screen's own sentence.
  it.each([
    ['not an object', 'oops'],
    ['an array', []],
    ['null', null],
    ['no capacity', { ...dashboardRecord(), capacity: undefined }],
    ['a capacity count as text', { ...dashboardRecord(), capacity: { ...dashboardRecord().capacity, r2: { classAOperationsMonthly: '1', classBOperationsMonthly: 2, storageBytesMonthly: 3 } } }],
    ['an overage price that is NaN', { ...dashboardRecord(), capacity: { ...dashboardRecord().capacity, turn: { egressBytesMonthly: 1, overageUsdPerGb: NaN } } }],
    ['users that are not a list', { ...dashboardRecord(), users: { a: userRecord() } }],
    ['a total user count of 1e308', { ...dashboardRecord(), usage: { ...dashboardRecord().usage, totalUsers: 1e308 } }],
    ['usage with a broken provider record', { ...dashboardRecord(), usage: { ...dashboardRecord().usage, cloudflare: { d1: {} } } }],
    ['more accounts than any service holds', { ...dashboardRecord(), users: new Array(100_001).fill(0) }],
  ])('refuses a dashboard with %s', (_name, answer) => {
    expect(() => decodeAdminDashboard(answer)).toThrow(ADMIN_FALLBACK);
  });

  it.each([
    ['text', 'usage'],
    ['a missing period', { ...cloudflareRecord(), periods: undefined }],
    ['a negative latency', { ...cloudflareRecord(), d1: { ...cloudflareRecord().d1, queryLatencyP90Ms: -1 } }],
    ['an infinite worker time', { ...cloudflareRecord(), worker: { ...cloudflareRecord().worker, cpuTimeP99Ms: Infinity } }],
    ['a sample time past the year 2200', { ...cloudflareRecord(), sampledAt: 1e13 }],
    ['a byte count as text', { ...cloudflareRecord(), r2: { ...cloudflareRecord().r2, storageBytes: huge } }],
  ])('refuses usage with %s', (_name, answer) => {
    expect(() => decodeCloudflareUsage(answer)).toThrow(TELEMETRY_UNAVAILABLE);
  });
});
