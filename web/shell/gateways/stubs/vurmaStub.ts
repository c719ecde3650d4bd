import { fail } from './fail';

const SERVICE = 'Vurma service is unavailable.';
/** A public STUN server, so a call between peers on one network can still try. */
export const OFFLINE_STUN_URL = 'stun:stun.cloudflare.com:3478';

export function createVurmaStub() {
  const unavailable = (..._args: unknown[]) => fail(SERVICE);
  return {
    addNode: unavailable,
    createInvite: unavailable,
    createRoom: unavailable,
    createSpace: unavailable,
    deleteRoom: unavailable,
    joinSpace: unavailable,
    loadSpace: unavailable,
    removeNode: unavailable,
    reorderNodes: unavailable,
    revokeInvite: unavailable,
    updateSpace: unavailable,
    messageRoute: (..._args: unknown[]) => fail('Vurma message routing is unavailable.'),
    bootstrap: async () => ({
      privateNodes: [] as unknown[],
      publicOption: { alreadyCreated: false, available: false, limitBytes: 1073741824 },
      spaces: [] as unknown[],
    }),
    voiceIce: async () => ({
      expiresAt: 0,
      iceServers: [{ urls: [OFFLINE_STUN_URL] }],
    }),
  };
}

export type VurmaStub = ReturnType<typeof createVurmaStub>;
