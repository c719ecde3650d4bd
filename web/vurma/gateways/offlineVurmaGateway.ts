import { fail } from '../../shell/gateways/stubs/fail';
import { INITIAL_PUBLIC_OPTION, VURMA_FALLBACK, type VurmaBootstrap, type VurmaGateway, type VoiceIce } from '../types';

// Set when the web build runs (`TRELVO_OFFLINE_STUN_URL`). A build that sets nothing, as the test
// pages' own builds, stays on loopback.
declare const __TRELVO_OFFLINE_STUN_URL__: string | undefined;

/** The STUN server a call tries when no service hands out ICE servers. */
export const OFFLINE_STUN_URL: string =
  typeof __TRELVO_OFFLINE_STUN_URL__ === 'string' && __TRELVO_OFFLINE_STUN_URL__ ? __TRELVO_OFFLINE_STUN_URL__ : 'stun:127.0.0.1:3478';

export const ROUTING_UNAVAILABLE = 'Vurma message routing is unavailable.';

/**
 * The gateway of a root mounted without one: an empty section that refuses every change, so the
 * page draws its empty state instead of an error.
 */
export function createOfflineVurmaGateway(): VurmaGateway {
  const unavailable = (..._args: unknown[]) => fail(VURMA_FALLBACK);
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
    messageRoute: () => fail(ROUTING_UNAVAILABLE),
    bootstrap: async (): Promise<VurmaBootstrap> => ({ privateNodes: [], publicOption: { ...INITIAL_PUBLIC_OPTION }, spaces: [] }),
    voiceIce: async (): Promise<VoiceIce> => ({ expiresAt: 0, iceServers: [{ urls: [OFFLINE_STUN_URL] }] }),
  };
}
