// Well-formed administration answers as the service writes them, for the tests.
export const ID = (c: string) => c.repeat(22);
export const userRecord = (patch: Record<string, unknown> = {}) => ({
  activeSessions: 1, createdAt: 1_600_000_000, id: ID('A'), lastSeenAt: 0, online: false, role: 'user', status: 'active', username: 'mia', ...patch,
});
export const cloudflareRecord = () => ({
  d1: { databaseCount: 1, queryLatencyP90Ms: 2.5, readQueriesToday: 3, responseBytesToday: 4, rowsReadToday: 5, rowsWrittenToday: 6, storageBytes: 7, writeQueriesToday: 8 },
  periods: { dailyResetAt: 1_700_000_000, monthlyStartedAt: 1_690_000_000 },
  r2: { bucketCount: 1, classAOperationsThisMonth: 2, classBOperationsThisMonth: 3, objectCount: 4, storageBytes: 5, unclassifiedOperationsThisMonth: 6 },
  sampledAt: 1_700_000_100,
  turn: { averageConcurrentConnections: 0.5, egressBytesThisMonth: 1, ingressBytesThisMonth: 2 },
  worker: { cpuTimeP50Ms: 1.5, cpuTimeP99Ms: 9.5, errorsToday: 0, requestsToday: 10, subrequestsToday: 11 },
});
export const dashboardRecord = (users: unknown[] = [userRecord()]) => ({
  capacity: {
    d1: { accountStorageBytes: 1, databaseBytes: 2, databases: 3, rowsReadDaily: 4, rowsWrittenDaily: 5, timeTravelDays: 30 },
    r2: { classAOperationsMonthly: 1, classBOperationsMonthly: 2, storageBytesMonthly: 3 },
    turn: { egressBytesMonthly: 1, overageUsdPerGb: 0.05 },
    worker: { cpuMsPerRequest: 1, cronTriggers: 2, memoryBytes: 3, requestsDaily: 4, scripts: 5, simultaneousConnections: 6, startupMs: 7, subrequestsPerRequest: 8, workerBytes: 9 },
  },
  generatedAt: 1_700_000_000_000,
  usage: { activeSessions: 1, cloudflare: null, databaseBytes: null, onlineUsers: 1, totalUsers: 1 },
  users,
});
