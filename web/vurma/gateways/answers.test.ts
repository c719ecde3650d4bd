import { describe, expect, it } from 'vitest';
import type { VurmaGateway } from '../types';
import { VurmaCheckedGateway } from './VurmaCheckedGateway';

const NOW_S = Date.UTC(2026, 5, 1) / 1000;
const member = { id: 'u1', username: 'ann', online: true, self: true, role: 'owner' };
const room = { id: 'r1', name: 'general' };
const invite = { id: 'i1', code: 'VRM-AAAAA-BBBBB', uses: 0, maxUses: 0, expiresAt: null };
const tier = { id: 't1', nodeId: 'n1', kind: 'private', deviceName: 'Desk', online: true, usedBytes: 0, limitBytes: 10 };
const detail = {
  id: 's1',
  name: 'Design circle',
  description: '',
  role: 'owner',
  owner: { username: 'ann' },
  members: [member],
  rooms: [room],
  invites: [invite],
  nodes: [tier],
  storage: { online: true },
};

/** A checked gateway over one that answers `answer` to every call. */
const over = (answer: unknown) =>
  new VurmaCheckedGateway(new Proxy({}, { get: () => async () => structuredClone(answer) }) as VurmaGateway);

describe('the checked Vurma gateway', () => {
  it.each([
    ['a member with a wrong-typed name', 'members', { ...member, id: 'u2', username: 7 }],
    ['a room named with 49 characters', 'rooms', { id: 'r2', name: 'x'.repeat(49) }],
    ['a room of spaces only', 'rooms', { id: 'r2', name: '   ' }],
    ['a repeated room id', 'rooms', { ...room, name: 'again' }],
    ['an invite expiring in the year 318,857', 'invites', { ...invite, id: 'i2', expiresAt: 1e13 }],
    ['an invite used -1 times', 'invites', { ...invite, id: 'i2', uses: -1 }],
    ['a tier of an unknown kind', 'nodes', { ...tier, id: 't2', kind: 'shared' }],
    ['a tier with a fractional size', 'nodes', { ...tier, id: 't2', usedBytes: 0.5 }],
  ] as const)('drops %s from the detail and keeps the rest', async (_name, key, bad) => {
    const good = detail[key][0];
    const answer = await over({ detail: { ...detail, [key]: [good, bad], extra: '<b>' } }).loadSpace('s1');
    expect(answer.detail[key]).toEqual([good]);
    expect(answer.detail).not.toHaveProperty('extra');
  });

  it.each([
    ['a detail without rooms', { detail: { ...detail, rooms: 'general' } }],
    ['a detail named with markup as an object', { detail: { ...detail, name: { html: '<b>' } } }],
    ['no detail', {}],
    ['a list as the answer', [detail]],
  ])('refuses %s with the section sentence', async (_name, answer) => {
    await expect(over(answer).loadSpace('s1')).rejects.toThrow(new Error('Vurma service is unavailable.'));
  });

  it('keeps the good spaces and nodes of a bootstrap and refuses one without its public option', async () => {
    const space = { id: 's1', name: 'Design circle', role: 'owner', storage: { kind: 'public', usedBytes: 1, limitBytes: 2 } };
    const node = { nodeId: 'n1', deviceName: 'Desk', online: true, availableBytes: 5 };
    const publicOption = { alreadyCreated: false, available: true, limitBytes: 1 };
    const answer = { spaces: [space, { id: 's2', name: '' }, space], privateNodes: [node, { ...node, nodeId: 'n2', availableBytes: -1 }], publicOption };
    expect(await over(answer).bootstrap()).toEqual({ spaces: [space], privateNodes: [node], publicOption });
    await expect(over({ ...answer, publicOption: null }).bootstrap()).rejects.toThrow('Vurma service is unavailable.');
  });

  it.each([
    ['route', (g: VurmaGateway) => g.messageRoute('s', 'r'), { nodeId: '' }],
    ['created space', (g: VurmaGateway) => g.createSpace({ description: '', name: 'x', storage: 'public' }), { space: detail }],
    ['invite', (g: VurmaGateway) => g.createInvite('s', { expiresInDays: 0, maxUses: 0 }), { invite: { ...invite, maxUses: 2 ** 33 } }],
    ['room', (g: VurmaGateway) => g.createRoom('s', 'x'), { room: { id: 'r' } }],
    ['tier', (g: VurmaGateway) => g.addNode('s', { storage: 'public' }), { node: { ...tier, online: 'yes', usedBytes: '1' } }],
    ['tier order', (g: VurmaGateway) => g.reorderNodes('s', []), { nodes: { t1: tier } }],
  ])('refuses a broken %s answer', async (_name, call, answer) => {
    await expect(call(over(answer))).rejects.toThrow('Vurma service is unavailable.');
  });

  it('reads ICE servers with stun and turn links only, and a missing expiry as expired', async () => {
    const answer = { iceServers: [{ urls: ['turn:127.0.0.1:3478', 'javascript:alert(1)'], username: 'u', credential: 'c' }, { urls: 5 }], expiresAt: 'soon' };
    expect(await over(answer).voiceIce()).toEqual({ iceServers: [{ urls: ['turn:127.0.0.1:3478'], username: 'u', credential: 'c' }], expiresAt: 0 });
    expect((await over({ iceServers: [], expiresAt: NOW_S }).voiceIce()).expiresAt).toBe(NOW_S);
  });
});
