import { describe, expect, it } from 'vitest';
import { createMorvStub, createProfileStub, createVurmaStub } from './index';

type AnyStub = Record<string, (...args: any[]) => Promise<unknown>>;
const stubs: Record<string, () => AnyStub> = {
  vurma: createVurmaStub as unknown as () => AnyStub,
  morv: createMorvStub as unknown as () => AnyStub,
  profile: createProfileStub as unknown as () => AnyStub,
};

const failures: [string, string, string][] = [
  ...(['addNode', 'createInvite', 'createRoom', 'createSpace', 'deleteRoom', 'joinSpace', 'loadSpace', 'removeNode', 'reorderNodes', 'revokeInvite', 'updateSpace'].map(
    (m) => ['vurma', m, 'Vurma service is unavailable.'] as [string, string, string],
  )),
  ['vurma', 'messageRoute', 'Vurma message routing is unavailable.'],
  ['morv', 'createDelivery', 'Morv service is unavailable.'],
  ['morv', 'deleteConversation', 'Morv service is unavailable.'],
  ['morv', 'deleteMessage', 'Morv service is unavailable.'],
  ['morv', 'liveTicket', 'Morv live service is unavailable.'],
  ['morv', 'markRead', 'Morv read receipts are unavailable.'],
  ['morv', 'updateStorage', 'Morv storage is unavailable.'],
  ['profile', 'save', 'Profile storage is unavailable.'],
];

describe('offline stubs', () => {
  it.each(failures)('%s.%s fails with "%s"', async (area, method, text) => {
    const stub = stubs[area]();
    const failure = await stub[method]('a', 'b').then(
      () => null,
      (error: unknown) => error,
    );
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(text);
  });

  it.each([
                ['vurma', 'bootstrap', { privateNodes: [], publicOption: { alreadyCreated: false, available: false, limitBytes: 1073741824 }, spaces: [] }],
    ['morv', 'bootstrap', { conversations: [], nextCursor: null, storage: { selectedNodeId: 'public', stackLimitBytes: 104857600, stackUsedBytes: 0 } }],
    ['morv', 'history', { messages: [], nextCursor: null }],
    ['morv', 'inbox', { conversationDeletions: [], deletions: [], deliveries: [], nextCursor: null }],
    ['morv', 'searchUsers', []],
    ['morv', 'acknowledge', undefined],
    ['profile', 'load', null],
  ])('%s.%s reads empty', async (area, method, expected) => {
    expect(await stubs[area]()[method]()).toEqual(expected);
  });

  it('answers the fixed record of voice ICE', async () => {
    const ice = await createVurmaStub().voiceIce();
    expect(ice.expiresAt).toBe(0);
    expect(ice.iceServers).toHaveLength(1);
    expect(ice.iceServers[0].urls[0]).toMatch(/^stun:[^:]+:3478$/);
  });

  it('hands out a fresh record on every call', async () => {
    const morv = createMorvStub();
    const a = await morv.bootstrap();
    (a.conversations as unknown[]).push(1);
    expect((await morv.bootstrap()).conversations).toEqual([]);
  });
});
