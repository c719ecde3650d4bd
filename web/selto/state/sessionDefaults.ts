// The feed store's gateways when the session is built without them: reads answer empty, writes
// fail with the section's sentence, clean-up calls complete.

import { emptyDovnReads } from '../../shell/gateways/stubs/dovnStub';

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
    ...emptyDovnReads(),
    updatePolicy: async (_id: unknown, policy: Record<string, unknown>) => ({ ...policy, ownerOnly: true }),
    resetSession: (): void => {},
  };
}

export type DefaultFeedGateway = ReturnType<typeof defaultFeedGateway>;
export type DefaultNodeGateway = ReturnType<typeof defaultNodeGateway>;
