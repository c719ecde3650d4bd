import { describe, expect, it } from 'vitest';
import { INVALID_ANSWER } from './answers';
import { MorvCheckedGateway } from './MorvCheckedGateway';
import type { MorvGateway } from './MorvGateway';

const ID = '0b7c1f0e-5d2a-4c6e-9a51-1f2e3d4c5b6a';
const OTHER = '9d9d9d9d-1111-4222-8333-444455556666';
const T = Date.UTC(2026, 0, 1);
const delivery = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  nodeId: 'node-1',
  storage: 'private',
  sender: { id: 'peerBBBBBBBBBBBBBBBBBB', username: 'bea' },
  recipient: { id: 'ownerAAAAAAAAAAAAAAAAA', username: 'ann' },
  createdAt: T,
  status: 'queued',
  ...extra,
});

const over = (answer: unknown) => new MorvCheckedGateway(new Proxy({}, { get: () => async () => answer }) as MorvGateway);

describe('the service answers Morv reads', () => {
  it('keeps the good deliveries of an inbox page and drops the broken and the repeated ones', async () => {
    const page = await over({
      deliveries: [
        delivery(ID),
        delivery(ID, { nodeId: 'again' }),
        delivery(OTHER.toUpperCase(), { extra: '<b>kept out</b>' }),
        delivery('not-a-uuid'),
        delivery('11111111-2222-4333-8444-555555555555', { createdAt: 1e16 }),
        delivery('11111111-2222-4333-8444-555555555556', { storage: 'elsewhere' }),
        delivery('11111111-2222-4333-8444-555555555557', { status: 'failed' }),
        delivery('11111111-2222-4333-8444-555555555558', { sender: { id: 'x', username: 5 } }),
        null,
      ],
      deletions: [{ messageId: ID, senderId: 'peerBBBBBBBBBBBBBBBBBB' }, { messageId: 7 }],
      nextCursor: null,
    }).inbox();
    expect(page.deliveries.map((d) => [d.id, d.nodeId])).toEqual([
      [ID, 'node-1'],
      [OTHER, 'node-1'],
    ]);
    expect(page.deliveries[1]).not.toHaveProperty('extra');
    expect(page.deletions).toEqual([{ messageId: ID, senderId: 'peerBBBBBBBBBBBBBBBBBB' }]);
    expect(page.conversationDeletions).toEqual([]);
    expect(page.nextCursor).toBeNull();
  });

  it.each<[string, unknown]>([
    ['no object', 'oops'],
    ['a cursor that is a number', { deliveries: [], nextCursor: 5 }],
    ['deliveries that are no list', { deliveries: 'none' }],
    ['a list of many thousands', { deliveries: Array.from({ length: 5000 }, () => delivery(ID)) }],
  ])('refuses an inbox page that is %s', async (_, answer) => {
    await expect(over(answer).inbox()).rejects.toThrow(INVALID_ANSWER);
  });

  it('refuses a storage change without its window, and keeps the good evictions', async () => {
    await expect(over({ evicted: [] }).deleteMessage(ID, 'bea')).rejects.toThrow(INVALID_ANSWER);
    const change = await over({
      evicted: [{ id: ID, nodeId: 'n', storage: 'public' }, { id: ID, nodeId: '../x', storage: 'public' }],
      storage: { selectedNodeId: 'public', stackLimitBytes: 100, stackUsedBytes: 1 },
    }).createDelivery({} as never);
    expect(change.evicted).toEqual([{ id: ID, nodeId: 'n', storage: 'public' }]);
  });

  it('cuts a long preview, drops a conversation with no time, and reads the window', async () => {
    const boot = await over({
      conversations: [
        { user: { id: 'u1', username: 'bea', online: 'yes' }, lastMessage: { id: ID, mine: true, preview: 'p'.repeat(300), sentAt: T } },
        { user: { id: 'u2', username: 'cal', online: true }, lastMessage: { id: ID, mine: true, preview: 'x', sentAt: 'now' } },
      ],
      nextCursor: 'c',
      storage: { selectedNodeId: 'public', stackLimitBytes: 100, stackUsedBytes: 1 },
    }).bootstrap();
    expect(boot.conversations).toHaveLength(1);
    expect(boot.conversations[0].user.online).toBe(false);
    expect(boot.conversations[0].lastMessage.preview).toHaveLength(160);
    expect(boot.storage.stackLimitBytes).toBe(100);
  });
});
