// The administration records as the commands write them (and the service answers them).

export interface AdminUser {
  readonly activeSessions: number;
  readonly createdAt: number;
  readonly id: string;
  readonly lastSeenAt: number;
  readonly online: boolean;
  readonly role: string;
  readonly status: string;
  readonly username: string;
}

export interface CloudflareUsage {
  readonly d1: {
    readonly databaseCount: number;
    readonly queryLatencyP90Ms: number;
    readonly readQueriesToday: number;
    readonly responseBytesToday: number;
    readonly rowsReadToday: number;
    readonly rowsWrittenToday: number;
    readonly storageBytes: number;
    readonly writeQueriesToday: number;
  };
  readonly periods: { readonly dailyResetAt: number; readonly monthlyStartedAt: number };
  readonly r2: {
    readonly bucketCount: number;
    readonly classAOperationsThisMonth: number;
    readonly classBOperationsThisMonth: number;
    readonly objectCount: number;
    readonly storageBytes: number;
    readonly unclassifiedOperationsThisMonth: number;
  };
  readonly sampledAt: number;
  readonly turn: {
    readonly averageConcurrentConnections: number;
    readonly egressBytesThisMonth: number;
    readonly ingressBytesThisMonth: number;
  };
  readonly worker: {
    readonly cpuTimeP50Ms: number;
    readonly cpuTimeP99Ms: number;
    readonly errorsToday: number;
    readonly requestsToday: number;
    readonly subrequestsToday: number;
  };
}

export interface AdminCapacity {
  readonly d1: {
    readonly accountStorageBytes: number;
    readonly databaseBytes: number;
    readonly databases: number;
    readonly rowsReadDaily: number;
    readonly rowsWrittenDaily: number;
    readonly timeTravelDays: number;
  };
  readonly r2: {
    readonly classAOperationsMonthly: number;
    readonly classBOperationsMonthly: number;
    readonly storageBytesMonthly: number;
  };
  readonly turn: { readonly egressBytesMonthly: number; readonly overageUsdPerGb: number };
  readonly worker: {
    readonly cpuMsPerRequest: number;
    readonly cronTriggers: number;
    readonly memoryBytes: number;
    readonly requestsDaily: number;
    readonly scripts: number;
    readonly simultaneousConnections: number;
    readonly startupMs: number;
    readonly subrequestsPerRequest: number;
    readonly workerBytes: number;
  };
}

export interface AdminUsage {
  readonly activeSessions: number;
  readonly cloudflare: CloudflareUsage | null;
  readonly databaseBytes: number | null;
  readonly onlineUsers: number;
  readonly totalUsers: number;
}

export interface AdminDashboard {
  readonly capacity: AdminCapacity;
  readonly generatedAt: number;
  readonly usage: AdminUsage;
  readonly users: readonly AdminUser[];
}

export type ModerationAction = 'ban' | 'unban' | 'erase' | 'reset-seed';

export interface AdminGateway {
  dashboard(force?: boolean): Promise<AdminDashboard>;
  cloudflare(force?: boolean): Promise<CloudflareUsage | null>;
  banUser(userId: string): Promise<unknown>;
  unbanUser(userId: string): Promise<unknown>;
  eraseUser(userId: string): Promise<unknown>;
  resetUserSeed(userId: string): Promise<unknown>;
}

export const ADMIN_FALLBACK = 'The administration service is unavailable.';
export const TELEMETRY_UNAVAILABLE = 'Cloudflare telemetry is unavailable.';
