import { afterEach, describe, expect, it, vi } from 'vitest';
import type { VurmaGateway } from '../types';
import { VurmaBrowserGateway } from './VurmaBrowserGateway';
import { VurmaDesktopGateway } from './VurmaDesktopGateway';
import { createOfflineVurmaGateway, OFFLINE_STUN_URL } from './offlineVurmaGateway';
import { createVurmaGateway } from './createVurmaGateway';
import { VurmaCheckedGateway } from './VurmaCheckedGateway';

const ID = 'a/b c';
const ENC = 'a%2Fb%20c';
const create = { description: 'd', name: 'n', nodeId: 'x', storage: 'private' as const };

type Row = [string, (g: VurmaGateway) => Promise<unknown>, string, unknown, string, string, unknown];
// name, call, command, command arguments, browser method, path, body
const ROWS: Row[] = [
  ['bootstrap', (g) => g.bootstrap(), 'vurma_bootstrap', undefined, 'GET', '/api/vurma/bootstrap', undefined],
  ['createSpace', (g) => g.createSpace(create), 'vurma_create_space', { input: create }, 'POST', '/api/vurma/spaces', create],
  ['joinSpace', (g) => g.joinSpace(' VRM-1 '), 'vurma_join_space', { inviteCode: ' VRM-1 ' }, 'POST', '/api/vurma/join', { inviteCode: ' VRM-1 ' }],
  ['loadSpace', (g) => g.loadSpace(ID), 'vurma_space_detail', { spaceId: ID }, 'GET', `/api/vurma/spaces/${ENC}`, undefined],
  ['messageRoute', (g) => g.messageRoute(ID, 'r?'), 'vurma_room_route', { roomId: 'r?', spaceId: ID }, 'GET', `/api/vurma/spaces/${ENC}/rooms/r%3F/route`, undefined],
  ['updateSpace', (g) => g.updateSpace(ID, { description: '', name: 'N' }), 'vurma_update_space', { input: { description: '', name: 'N' }, spaceId: ID }, 'PATCH', `/api/vurma/spaces/${ENC}`, { description: '', name: 'N' }],
  ['createInvite', (g) => g.createInvite(ID, { expiresInDays: 7, maxUses: 0 }), 'vurma_create_invite', { input: { expiresInDays: 7, maxUses: 0 }, spaceId: ID }, 'POST', `/api/vurma/spaces/${ENC}/invites`, { expiresInDays: 7, maxUses: 0 }],
  ['revokeInvite', (g) => g.revokeInvite(ID, 'i/1'), 'vurma_revoke_invite', { inviteId: 'i/1', spaceId: ID }, 'DELETE', `/api/vurma/spaces/${ENC}/invites/i%2F1`, undefined],
  ['createRoom', (g) => g.createRoom(ID, ' lobby'), 'vurma_create_room', { name: ' lobby', spaceId: ID }, 'POST', `/api/vurma/spaces/${ENC}/rooms`, { name: ' lobby' }],
  ['deleteRoom', (g) => g.deleteRoom(ID, 'r'), 'vurma_delete_room', { roomId: 'r', spaceId: ID }, 'DELETE', `/api/vurma/spaces/${ENC}/rooms/r`, undefined],
  ['addNode', (g) => g.addNode(ID, { storage: 'public' }), 'vurma_add_node', { input: { storage: 'public' }, spaceId: ID }, 'POST', `/api/vurma/spaces/${ENC}/nodes`, { storage: 'public' }],
  ['reorderNodes', (g) => g.reorderNodes(ID, ['t2', 't1']), 'vurma_reorder_nodes', { spaceId: ID, tierIds: ['t2', 't1'] }, 'PATCH', `/api/vurma/spaces/${ENC}/nodes`, { tierIds: ['t2', 't1'] }],
  ['removeNode', (g) => g.removeNode(ID, 't'), 'vurma_remove_node', { spaceId: ID, tierId: 't' }, 'DELETE', `/api/vurma/spaces/${ENC}/nodes/t`, undefined],
  ['voiceIce', (g) => g.voiceIce(), 'vurma_voice_ice', undefined, 'GET', '/api/vurma/voice/ice', undefined],
];
const DELETIONS = new Set(['revokeInvite', 'deleteRoom', 'removeNode']);

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  delete window.__TRELVO_SHELL__;
});

function recordingFetch(answer: unknown) {
  const sent: { path: string; init: RequestInit }[] = [];
  vi.stubGlobal('fetch', async (path: string, init: RequestInit) => {
    sent.push({ path, init });
    return new Response(JSON.stringify(answer), { status: 200 });
  });
  return sent;
}

describe('the two forms of the Vurma gateway', () => {
  it.each(ROWS)('%s', async (name, call, command, args, method, path, body) => {
    const answer = { ok: 1 };
    const invoked: unknown[][] = [];
    const desktop = await call(new VurmaDesktopGateway((async (...a: unknown[]) => (invoked.push(a), answer)) as never));
    expect(invoked).toEqual([args === undefined ? [command] : [command, args]]);

    const sent = recordingFetch(answer);
    const browser = await call(new VurmaBrowserGateway());
    expect(sent).toHaveLength(1);
    expect(sent[0].path).toBe(path);
    expect(sent[0].init.method ?? 'GET').toBe(method);
    expect(sent[0].init.credentials).toBe('include');
    expect(sent[0].init.body === undefined ? undefined : JSON.parse(String(sent[0].init.body))).toEqual(body);
    if (body !== undefined) expect(new Headers(sent[0].init.headers).get('content-type')).toBe('application/json');
    // The deletions wait for the answer and hand back nothing; everything else is the answer itself.
    const expected = DELETIONS.has(name) ? undefined : answer;
    expect(desktop).toEqual(expected);
    expect(browser).toEqual(expected);
  });

  it('sends no nodeId key for a public space in either form', async () => {
    const invoked: unknown[][] = [];
    await new VurmaDesktopGateway((async (...a: unknown[]) => (invoked.push(a), {})) as never).createSpace({ description: '', name: 'Pub', storage: 'public' });
    expect(Object.keys((invoked[0][1] as { input: object }).input)).not.toContain('nodeId');
    const sent = recordingFetch({});
    await new VurmaBrowserGateway().createSpace({ description: '', name: 'Pub', storage: 'public' });
    expect(Object.keys(JSON.parse(String(sent[0].init.body)))).not.toContain('nodeId');
  });

  it('passes a command sentence through as the rejection text', async () => {
    const g = new VurmaDesktopGateway((async () => Promise.reject('Choose a storage location.')) as never);
    await expect(g.createSpace(create)).rejects.toBe('Choose a storage location.');
  });

  it.each(ROWS.map((row) => [row[0], row[1]] as const))('%s in the browser gives up after 30 s', async (_name, call) => {
    vi.useFakeTimers();
    vi.stubGlobal(
      'fetch',
      (_path: string, init: RequestInit) =>
        new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
    );
    const outcome = call(new VurmaBrowserGateway()).then(
      () => 'resolved',
      (error: Error) => error.message,
    );
    await vi.advanceTimersByTimeAsync(29_999);
    await vi.advanceTimersByTimeAsync(2);
    expect(await outcome).toBe('Request timed out after 30000 ms.');
  });

  it('fails a browser call with the service sentence, else the section fallback', async () => {
    vi.stubGlobal('fetch', async () => new Response('<html>', { status: 502 }));
    await expect(new VurmaBrowserGateway().bootstrap()).rejects.toThrow('Vurma service is unavailable.');
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ error: 'Invite code is invalid.' }), { status: 400 }));
    await expect(new VurmaBrowserGateway().joinSpace('x')).rejects.toThrow('Invite code is invalid.');
  });

  it('picks the desktop form inside the shell and the browser form elsewhere', () => {
    const inner = (gateway: VurmaGateway) => (gateway as VurmaCheckedGateway).inner;
    expect(createVurmaGateway(true)).toBeInstanceOf(VurmaCheckedGateway);
    expect(inner(createVurmaGateway(true))).toBeInstanceOf(VurmaDesktopGateway);
    expect(inner(createVurmaGateway(false))).toBeInstanceOf(VurmaBrowserGateway);
    window.__TRELVO_SHELL__ = { desktop: true } as never;
    expect(inner(createVurmaGateway())).toBeInstanceOf(VurmaDesktopGateway);
    delete window.__TRELVO_SHELL__;
    expect(inner(createVurmaGateway())).toBeInstanceOf(VurmaBrowserGateway);
  });
});

describe('the offline Vurma gateway', () => {
  const offline = createOfflineVurmaGateway() as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
  it.each(['addNode', 'createInvite', 'createRoom', 'createSpace', 'deleteRoom', 'joinSpace', 'loadSpace', 'removeNode', 'reorderNodes', 'revokeInvite', 'updateSpace'])(
    '%s fails with the section sentence',
    async (method) => {
      await expect(offline[method]('a', 'b')).rejects.toThrow(new Error('Vurma service is unavailable.'));
    },
  );

  it('refuses room routes with its own sentence', async () => {
    await expect(offline.messageRoute('a', 'b')).rejects.toThrow(new Error('Vurma message routing is unavailable.'));
  });

  it('reads empty, with the initial public option, a fresh record each time', async () => {
    const first = (await offline.bootstrap()) as { spaces: unknown[] };
    expect(first).toEqual({ privateNodes: [], publicOption: { alreadyCreated: false, available: false, limitBytes: 1073741824 }, spaces: [] });
    first.spaces.push(1);
    expect(((await offline.bootstrap()) as { spaces: unknown[] }).spaces).toEqual([]);
  });

  it('answers one STUN server on port 3478 from the build, on loopback in tests', async () => {
    expect(await offline.voiceIce()).toEqual({ expiresAt: 0, iceServers: [{ urls: [OFFLINE_STUN_URL] }] });
    expect(OFFLINE_STUN_URL).toMatch(/^stun:127\.0\.0\.1:3478$/);
  });
});
