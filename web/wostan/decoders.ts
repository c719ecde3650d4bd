// The administration answers, checked where they arrive: a record of the wrong shape is refused
// with the screen's own sentence, and one broken account costs its row, not the dashboard.
import { boolean, decodeOr, integer, list, map, nullable, number, object, size, text, type Decoder } from '../shell/decode/decode';
import { ADMIN_FALLBACK, TELEMETRY_UNAVAILABLE, type AdminDashboard, type AdminUser, type CloudflareUsage } from './types';

// Unix seconds up to the year 2200; 0 is the service's "never".
const seconds = integer(0, Date.UTC(2200, 0, 1) / 1000);
// The service's own stamp, never shown: any whole number it writes.
const stamp = integer(-Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER);
const count = size();
const real = number({ min: 0 });
// Far more accounts than the service holds; a longer list is no answer of it.
export const MAX_ADMIN_USERS = 100_000;

const user: Decoder<AdminUser> = object({
  activeSessions: count,
  createdAt: seconds,
  id: text({ pattern: /^[A-Za-z0-9_-]{22}$/ }),
  lastSeenAt: seconds,
  online: boolean,
  role: text({ max: 32 }),
  status: text({ max: 64 }),
  username: text({ max: 64, nonBlank: true }),
});

export const cloudflareUsage: Decoder<CloudflareUsage> = object({
  d1: object({
    databaseCount: count,
    queryLatencyP90Ms: real,
    readQueriesToday: count,
    responseBytesToday: count,
    rowsReadToday: count,
    rowsWrittenToday: count,
    storageBytes: count,
    writeQueriesToday: count,
  }),
  periods: object({ dailyResetAt: seconds, monthlyStartedAt: seconds }),
  r2: object({
    bucketCount: count,
    classAOperationsThisMonth: count,
    classBOperationsThisMonth: count,
    objectCount: count,
    storageBytes: count,
    unclassifiedOperationsThisMonth: count,
  }),
  sampledAt: seconds,
  turn: object({ averageConcurrentConnections: real, egressBytesThisMonth: count, ingressBytesThisMonth: count }),
  worker: object({ cpuTimeP50Ms: real, cpuTimeP99Ms: real, errorsToday: count, requestsToday: count, subrequestsToday: count }),
});

export const adminDashboard: Decoder<AdminDashboard> = object({
  capacity: object({
    d1: object({
      accountStorageBytes: count,
      databaseBytes: count,
      databases: count,
      rowsReadDaily: count,
      rowsWrittenDaily: count,
      timeTravelDays: count,
    }),
    r2: object({ classAOperationsMonthly: count, classBOperationsMonthly: count, storageBytesMonthly: count }),
    turn: object({ egressBytesMonthly: count, overageUsdPerGb: real }),
    worker: object({
      cpuMsPerRequest: count,
      cronTriggers: count,
      memoryBytes: count,
      requestsDaily: count,
      scripts: count,
      simultaneousConnections: count,
      startupMs: count,
      subrequestsPerRequest: count,
      workerBytes: count,
    }),
  }),
  generatedAt: stamp,
  usage: object({
    activeSessions: count,
    cloudflare: nullable(cloudflareUsage),
    databaseBytes: nullable(count),
    onlineUsers: count,
    totalUsers: count,
  }),
  // Each account once: a repeated id would act on the first row's account from the second row.
  users: map(list(user, { max: MAX_ADMIN_USERS, key: (u) => u.id }), (kept) => kept.items),
});

export const decodeAdminDashboard = (answer: unknown): AdminDashboard => decodeOr(adminDashboard, answer, ADMIN_FALLBACK);
export const decodeCloudflareUsage = (answer: unknown): CloudflareUsage | null =>
  decodeOr(nullable(cloudflareUsage), answer, TELEMETRY_UNAVAILABLE);
