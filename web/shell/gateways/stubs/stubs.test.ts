import { describe, expect, it } from 'vitest';
import { createMorvStub, createProfileStub } from './index';

type AnyStub = Record<string, (...args: any[]) => Promise<unknown>>;
const stubs: Record<string, () => AnyStub> = {
  morv: createMorvStub as unknown as () => AnyStub,
  profile: createProfileStub as unknown as () => AnyStub,
};

const failures: [string, string, string][] = [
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
    ['morv', 'bootstrap', { conversations: [], nextCursor: null, storage: { selectedNodeId: 'public', stackLimitBytes: 104857600, stackUsedBytes: 0 } }],
    ['morv', 'history', { messages: [], nextCursor: null }],
    ['morv', 'inbox', { conversationDeletions: [], deletions: [], deliveries: [], nextCursor: null }],
    ['morv', 'searchUsers', []],
    ['morv', 'acknowledge', undefined],
    ['profile', 'load', null],
  ])('%s.%s reads empty', async (area, method, expected) => {
    expect(await stubs[area]()[method]()).toEqual(expected);
  });

  it('hands out a fresh record on every call', async () => {
    const morv = createMorvStub();
    const a = await morv.bootstrap();
    (a.conversations as unknown[]).push(1);
    expect((await morv.bootstrap()).conversations).toEqual([]);
  });
});
