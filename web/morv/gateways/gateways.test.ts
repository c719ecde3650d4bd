import { afterEach, describe, expect, it, vi } from 'vitest';
import { MorvBrowserGateway } from './MorvBrowserGateway';
import { MorvDesktopGateway } from './MorvDesktopGateway';

const CURSOR = '17:0b7c1f0e-5d2a-4c6e-9a51-1f2e3d4c5b6a';

describe('MorvDesktopGateway', () => {
  it('invokes each command with its argument names', async () => {
    const calls: unknown[] = [];
    const gateway = new MorvDesktopGateway((async (command: string, args?: unknown) => {
      calls.push([command, args]);
      return null;
    }) as never);
    await gateway.bootstrap();
    await gateway.inbox(CURSOR);
    await gateway.history('bea', 'self');
    await gateway.deleteMessage('m', 'bea');
    await gateway.liveTicket();
    await gateway.updateStorage('public', 5);
    expect(calls).toEqual([
      ['morv_bootstrap', { cursor: null, limit: 30 }],
      ['morv_inbox', { cursor: CURSOR, limit: 24 }],
      ['morv_history', { cursor: null, limit: 40, owner: 'self', username: 'bea' }],
      ['morv_delete_message', { messageId: 'm', peerUsername: 'bea' }],
      ['morv_live_ticket', undefined],
      ['morv_update_storage', { selectedNodeId: 'public', stackLimitBytes: 5 }],
    ]);
  });
});

describe('MorvBrowserGateway', () => {
  afterEach(() => vi.unstubAllGlobals());

  function record(answer: () => Response = () => new Response('{"users":[{"id":"u"}]}')) {
    const seen: { url: string; method: string; body: unknown; credentials?: string }[] = [];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      seen.push({ url, method: init.method ?? 'GET', body: init.body ? JSON.parse(String(init.body)) : null, credentials: init.credentials });
      return answer();
    });
    return seen;
  }

  it('writes limit first, the cursor only when given, and owner first in the history query', async () => {
    const seen = record();
    const g = new MorvBrowserGateway('http://svc');
    await g.bootstrap();
    await g.inbox(CURSOR);
    await g.history('b é/a', 'peer', CURSOR);
    await g.deleteMessage('m/1', 'bea');
    expect(await g.searchUsers('Bea x')).toEqual([{ id: 'u' }]);
    expect(seen.map((s) => `${s.method} ${s.url}`)).toEqual([
      'GET http://svc/api/morv/bootstrap?limit=30',
      `GET http://svc/api/morv/inbox?limit=24&after=${encodeURIComponent(CURSOR)}`,
      `GET http://svc/api/morv/history/b%20%C3%A9%2Fa?owner=peer&limit=40&before=${encodeURIComponent(CURSOR)}`,
      'DELETE http://svc/api/morv/messages/m%2F1',
      'GET http://svc/api/morv/users?q=Bea+x',
    ]);
    expect(seen[3].body).toEqual({ peerUsername: 'bea' });
    expect(seen.every((s) => s.credentials === 'include')).toBe(true);
  });

  it('fails with the service sentence, else the fallback', async () => {
    record(() => new Response('{"error":"Nope."}', { status: 400 }));
    await expect(new MorvBrowserGateway().markRead([])).rejects.toThrow('Nope.');
    record(() => new Response('oops', { status: 502 }));
    await expect(new MorvBrowserGateway().markRead([])).rejects.toThrow('Morv service is unavailable.');
  });

  it('gives up on a request that never answers', async () => {
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) => new Promise((_, reject) => init.signal?.addEventListener('abort', () => reject(new Error('aborted')))));
    await expect(new MorvBrowserGateway('', 30).inbox()).rejects.toThrow('Request timed out after 30 ms.');
  });
});
