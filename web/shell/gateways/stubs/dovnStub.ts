import { fail } from './fail';

const ONE_GIB = 1073741824;
const SERVICE = 'Dovn service is unavailable.';
const STORAGE = 'Dovn storage is unavailable.';
const PUBLIC = 'Public Dovn storage is unavailable.';

/** What Dovn reads answer with no service behind them: nothing stored, no nodes, an offline quick test. */
function emptyDovnReads() {
  return {
    listNodes: async (..._args: unknown[]): Promise<unknown[]> => [],
    listFeedNodeIds: async (..._args: unknown[]): Promise<string[]> => [],
    listStorageItems: async (..._args: unknown[]): Promise<unknown[]> => [],
    publicStorage: async (..._args: unknown[]) => ({
      limitBytes: ONE_GIB,
      nodeCandidates: [] as unknown[],
      reservedBytes: 0,
      usedBytes: 0,
    }),
    requestQuickTest: async (..._args: unknown[]) => ({
      batteryPercent: null,
      charging: null,
      completedAt: 0,
      coordinatorLatencyMs: 0,
      diskReadBps: 1,
      diskWriteBps: 1,
      memoryAvailableBytes: 0,
      memoryTotalBytes: 0,
      networkDownBps: null,
      networkMetered: null,
      networkType: 'offline',
      networkUpBps: null,
      storageAvailableBytes: 0,
    }),
    refreshUsage: async (..._args: unknown[]) => ({
      spaces: {
        private: { quotaBytes: 0, usedBytes: 0 },
        public: { quotaBytes: 0, usedBytes: 0 },
      },
      usedBytes: 0,
    }),
  };
}

/**
 * The root's Dovn gateway when none is given: reads answer empty, writes fail. The only call
 * that quietly succeeds is `cancelPublicStorage`, which undoes a reservation this stub can never
 * have made and runs in callers' clean-up paths.
 */
export function createDovnStub() {
  return {
    accessNode: (..._args: unknown[]) => fail('Dovn access is unavailable.'),
    clearStorage: (..._args: unknown[]) => fail(STORAGE),
    moveStorage: (..._args: unknown[]) => fail(STORAGE),
    deleteStorageItem: (..._args: unknown[]) => fail(STORAGE),
    clearPrivateStorage: (..._args: unknown[]) => fail('Private Dovn storage is unavailable.'),
    reservePublicStorage: (..._args: unknown[]) => fail(PUBLIC),
    renewPublicStorage: (..._args: unknown[]) => fail(PUBLIC),
    updateSpaces: (..._args: unknown[]) => fail('Dovn allocation is unavailable.'),
    commitPublicStorage: (..._args: unknown[]) => fail(PUBLIC),
    releasePublicPost: (..._args: unknown[]) => fail(PUBLIC),
    cancelPublicStorage: async (..._args: unknown[]): Promise<void> => undefined,
    deleteNode: (..._args: unknown[]) => fail(SERVICE),
    renameNode: (_node: unknown, _name: string) => fail<string>(SERVICE),
    updatePolicy: (_node: unknown, _policy: unknown) => fail(SERVICE),
    ...emptyDovnReads(),
    /** No-op: the stub keeps no per-user caches. */
    resetSession: (): void => {},
  };
}

export type DovnStub = ReturnType<typeof createDovnStub>;
