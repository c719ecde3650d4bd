import { afterEach, describe, expect, it, vi } from 'vitest';
import { ProfileBrowserApi, ProfileDesktopApi, createProfileGateway, createProfileApi } from './ProfileApi';

afterEach(() => vi.unstubAllGlobals());

describe('the profile API', () => {
  it('looks up each valid name once, lower-cased, at most 50, and sends none of the others', async () => {
    const calls: Array<{ command: string; args: unknown }> = [];
    const api = new ProfileDesktopApi((async (command: string, args: unknown) => {
      calls.push({ command, args });
      return { profiles: [{ username: 'alice', nodeId: 'n', profileFileId: 'f' }] };
    }) as never);
    expect(await api.lookup(['Alice', ' alice ', 'BOB', '', 'x'])).toHaveLength(1);
    expect(calls).toEqual([{ command: 'profile_directory', args: { usernames: ['alice', 'bob'] } }]);
    await api.lookup(Array.from({ length: 60 }, (_, i) => `name${i}`));
    expect((calls[1].args as { usernames: string[] }).usernames).toHaveLength(50);
    expect(await api.lookup(['y', '  '])).toEqual([]);
    expect(calls).toHaveLength(2);
  });

  it('sends the browser look-up as one username parameter per name', async () => {
    const fetched: string[] = [];
    vi.stubGlobal('fetch', async (path: string) => {
      fetched.push(path);
      return new Response(JSON.stringify({ profiles: 'not a list' }), { status: 200 });
    });
    expect(await new ProfileBrowserApi().lookup(['Alice', 'b_b_b'])).toEqual([]);
    expect(fetched).toEqual(['/api/profile/directory?username=alice&username=b_b_b']);
  });

  it('ends a browser request that never answers with the time-out sentence', async () => {
    vi.stubGlobal('fetch', (_path: string, init: RequestInit) => new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new Error('aborted')))));
    await expect(new ProfileBrowserApi(40).get()).rejects.toThrow('Request timed out after 40 ms.');
  });

  it('gives the service’s sentence, else the fallback, for a refused reservation', async () => {
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ error: 'Public Dovn is full.' }), { status: 409 }));
    await expect(new ProfileBrowserApi().reserve('n', 5)).rejects.toThrow('Public Dovn is full.');
    vi.stubGlobal('fetch', async () => new Response('', { status: 502 }));
    await expect(new ProfileBrowserApi().reserve('n', 5)).rejects.toThrow('Profile storage is unavailable.');
  });

  it.each([
    ['a pointer without its file', { profile: { nodeId: 'n' } }],
    ['a pointer of another kind', { profile: 'n' }],
    ['a commit without the new pointer', { previous: null }],
    ['no answer at all', null],
  ])('refuses %s with the section’s sentence', async (_name, answer) => {
    const api = new ProfileDesktopApi((async () => answer) as never);
    const input = { avatarFileId: null, avatarMimeType: null, avatarSize: 0, bannerFileId: null, bannerMimeType: null, bannerSize: 0, profileFileId: 'p', profileSize: 1 };
    const call = 'profile' in (answer ?? {}) ? api.get() : api.commit('r', input);
    await expect(call).rejects.toThrow('Profile storage is unavailable.');
  });

  it('keeps the good entries of a directory answer and drops the broken ones', async () => {
    const api = new ProfileDesktopApi((async () => ({
      profiles: [{ username: 'alice', nodeId: 'n', profileFileId: 'f' }, { username: 'bob', nodeId: 'n' }, { nodeId: 'n', profileFileId: 'f' }, 'x'],
    })) as never);
    expect((await api.lookup(['alice', 'bob'])).map((p) => p.username)).toEqual(['alice']);
  });

  it('ends a browser answer whose body stalls past the limit with the time-out sentence', async () => {
    vi.stubGlobal('fetch', async (_path: string, init: RequestInit) => {
      const body = new ReadableStream({
        start(controller) {
          controller.enqueue(new TextEncoder().encode('{"profile":'));
          init.signal?.addEventListener('abort', () => controller.error(new Error('aborted')));
        },
      });
      return new Response(body, { status: 200 });
    });
    await expect(new ProfileBrowserApi(40).get()).rejects.toThrow('Request timed out after 40 ms.');
  });

  it('is offered under both names, in the form the flag asks for', () => {
    expect(createProfileGateway).toBe(createProfileApi);
    expect(createProfileApi(true)).toBeInstanceOf(ProfileDesktopApi);
    expect(createProfileApi(false)).toBeInstanceOf(ProfileBrowserApi);
  });
});
