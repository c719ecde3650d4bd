import { describe, expect, it, vi } from 'vitest';
import { SessionsList } from './SessionsList';
import type { AuthSession } from '../auth/types';

const session = (id: string, current = false): AuthSession => ({ id, current, deviceName: null, clientKind: 'desktop', createdAt: 1, lastActiveAt: 2 });

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

describe('SessionsList', () => {
  it('reuses a load in flight and shows its list', async () => {
    const answer = deferred<AuthSession[]>();
    const gateway = { listSessions: vi.fn(() => answer.promise), terminateSession: vi.fn() };
    const list = new SessionsList(gateway);
    const a = list.load();
    const b = list.load();
    expect(a).toBe(b);
    expect(list.snapshot.loading).toBe(true);
    answer.resolve([session('s1', true)]);
    await a;
    expect(list.snapshot).toEqual({ sessions: [session('s1', true)], loading: false, error: null, terminatingSessionId: null });
    expect(gateway.listSessions).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['an error message', new Error('Authentication is required.'), 'Authentication is required.'],
    ['a rejected command\'s sentence', 'Authentication is required.', 'Authentication is required.'],
    ['a blank rejected text', '  ', 'Sessions could not be loaded.'],
  ])('a failed load shows %s as its reason', async (_label, failure, message) => {
    const list = new SessionsList({ listSessions: () => Promise.reject(failure), terminateSession: vi.fn() });
    await list.load();
    expect(list.snapshot).toMatchObject({ sessions: [], error: message, loading: false });
  });

  it('drops a reply that arrives after a sign-out', async () => {
    const answer = deferred<AuthSession[]>();
    const list = new SessionsList({ listSessions: () => answer.promise, terminateSession: vi.fn() });
    const load = list.load();
    list.reset();
    answer.resolve([session('late')]);
    await load;
    expect(list.snapshot.sessions).toEqual([]);
    expect(list.snapshot.loading).toBe(false);
  });

  it('ends another session and removes it; one at a time', async () => {
    const ended = deferred<void>();
    const gateway = { listSessions: async () => [session('a', true), session('b')], terminateSession: vi.fn(() => ended.promise) };
    const list = new SessionsList(gateway);
    await list.load();
    const end = { signOut: vi.fn(), phase: () => 'authenticated', error: () => null };
    const running = list.terminate('b', false, end);
    expect(list.snapshot.terminatingSessionId).toBe('b');
    await list.terminate('a', true, end);
    expect(end.signOut).not.toHaveBeenCalled();
    ended.resolve();
    await running;
    expect(list.snapshot.sessions.map((s) => s.id)).toEqual(['a']);
    expect(list.snapshot.terminatingSessionId).toBeNull();
  });

  it('the current session signs out; a failed sign-out shows the reason in the list', async () => {
    const list = new SessionsList({ listSessions: async () => [], terminateSession: vi.fn() });
    await list.terminate('a', true, { signOut: async () => false, phase: () => 'authenticated', error: () => 'The authentication service could not be reached.' });
    expect(list.snapshot.error).toBe('The authentication service could not be reached.');
    await list.terminate('a', true, { signOut: async () => false, phase: () => 'authenticated', error: () => null });
    expect(list.snapshot.error).toBe('The current session could not be terminated.');
    await list.terminate('a', true, { signOut: async () => true, phase: () => 'anonymous', error: () => null });
    expect(list.snapshot.error).toBeNull();
  });

  it('a failed end of another session keeps it listed', async () => {
    const list = new SessionsList({ listSessions: async () => [session('b')], terminateSession: () => Promise.reject(new Error(' ')) });
    await list.load();
    await list.terminate('b', false, { signOut: vi.fn(), phase: () => 'authenticated', error: () => null });
    expect(list.snapshot.sessions).toHaveLength(1);
    expect(list.snapshot.error).toBe('The session could not be terminated.');
  });
});
