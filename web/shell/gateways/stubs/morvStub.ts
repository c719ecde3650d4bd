import { fail } from './fail';

const SERVICE = 'Morv service is unavailable.';

/**
 * Reads answer empty, writes fail. The acknowledgements stay quiet no-ops: they confirm items
 * only the service hands out, and this stub hands out none.
 */
export function createMorvStub() {
  const nothing = async (..._args: unknown[]): Promise<void> => undefined;
  return {
    createDelivery: (..._args: unknown[]) => fail(SERVICE),
    deleteConversation: (..._args: unknown[]) => fail(SERVICE),
    deleteMessage: (..._args: unknown[]) => fail(SERVICE),
    liveTicket: (..._args: unknown[]) => fail('Morv live service is unavailable.'),
    markRead: (..._args: unknown[]) => fail('Morv read receipts are unavailable.'),
    updateStorage: (..._args: unknown[]) => fail('Morv storage is unavailable.'),
    acknowledge: nothing,
    acknowledgeConversationDeletions: nothing,
    acknowledgeDeletions: nothing,
    confirmCleanup: nothing,
    bootstrap: async (..._args: unknown[]) => ({
      conversations: [] as unknown[],
      nextCursor: null,
      storage: { selectedNodeId: 'public', stackLimitBytes: 104857600, stackUsedBytes: 0 },
    }),
    history: async (..._args: unknown[]) => ({ messages: [] as unknown[], nextCursor: null }),
    inbox: async (..._args: unknown[]) => ({
      conversationDeletions: [] as unknown[],
      deletions: [] as unknown[],
      deliveries: [] as unknown[],
      nextCursor: null,
    }),
    searchUsers: async (..._args: unknown[]): Promise<unknown[]> => [],
  };
}

export type MorvStub = ReturnType<typeof createMorvStub>;
