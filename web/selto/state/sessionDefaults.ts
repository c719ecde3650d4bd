// The feed store's gateways when the session is built without them: reads answer empty, writes
// fail with the section's sentence, clean-up calls complete.

const ONE_GIB = 1_073_741_824;

const fail = (text: string) => () => Promise.reject(new Error(text));
const done = () => Promise.resolve();

export function defaultFeedGateway() {
  return {
    deletePost: done,
    listFeedPage: async (..._args: unknown[]) => ({ cursor: null, hasMore: false, posts: [] as unknown[] }),
    listFeedStates: async (..._args: unknown[]): Promise<unknown[]> => [],
    loadMedia: fail('Pirn media is unavailable.'),
    publishPost: fail('Pirn storage is unavailable.'),
  };
}

export function defaultNodeGateway() {
  const storage = fail('Dovn storage is unavailable.');
  const publicStorage = fail('Public Dovn storage is unavailable.');
  return {
    accessNode: fail('Dovn access is unavailable.'),
    clearStorage: storage,
    moveStorage: storage,
    deleteStorageItem: storage,
    clearPrivateStorage: fail('Private Dovn storage is unavailable.'),
    renewPublicStorage: publicStorage,
    reservePublicStorage: publicStorage,
    updateSpaces: fail('Dovn allocation is unavailable.'),
    cancelPublicStorage: done,
    commitPublicStorage: done,
    deleteNode: done,
    releasePublicPost: done,
    renameNode: async (_id: unknown, name: string) => name,
    listNodes: async (): Promise<unknown[]> => [],
    listFeedNodeIds: async (): Promise<string[]> => [],
    listStorageItems: async (..._args: unknown[]): Promise<unknown[]> => [],
    publicStorage: async () => ({ limitBytes: ONE_GIB, nodeCandidates: [] as unknown[], reservedBytes: 0, usedBytes: 0 }),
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
      spaces: { private: { quotaBytes: 0, usedBytes: 0 }, public: { quotaBytes: 0, usedBytes: 0 } },
      usedBytes: 0,
    }),
    updatePolicy: async (_id: unknown, policy: Record<string, unknown>) => ({ ...policy, ownerOnly: true }),
    resetSession: (): void => {},
  };
}

export type DefaultFeedGateway = ReturnType<typeof defaultFeedGateway>;
export type DefaultNodeGateway = ReturnType<typeof defaultNodeGateway>;
