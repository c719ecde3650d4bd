import { describe, expect, it, vi } from 'vitest';
import { AccountFlows, vurmaSummaryOf } from './AccountFlows';
import type { AuthSession, AuthSnapshot } from '../auth/types';

function session(id: string, current = false): AuthSession {
  return { id, current, clientKind: 'desktop', createdAt: 1, lastActiveAt: 2 };
}

function setup() {
  let snapshot: AuthSnapshot = { phase: 'authenticated', user: null, error: null };
  const auth = {
    get snapshot() {
      return snapshot;
    },
    logout: vi.fn(async () => {
      snapshot = { phase: 'anonymous', user: null, error: null };
      return true;
    }),
    changeUsername: vi.fn(async () => true),
    changePassword: vi.fn(async () => true),
  };
  const pending: ((s: AuthSession[]) => void)[] = [];
  const gateway = {
    listSessions: vi.fn(() => new Promise<AuthSession[]>((resolve) => pending.push(resolve))),
    terminateSession: vi.fn(async () => {}),
  };
  const vurma = { bootstrap: vi.fn(async () => ({ spaces: [], publicOption: { limitBytes: 1073741824 } })) };
  const flows = new AccountFlows(auth, gateway, vurma);
  return { flows, auth, gateway, pending, setSnapshot: (s: AuthSnapshot) => (snapshot = s) };
}

describe('AccountFlows', () => {
  it('reuses a load in flight and drops the reply after sign-out', async () => {
    const { flows, gateway, pending } = setup();
    const a = flows.loadSessions();
    const b = flows.loadSessions();
    expect(a).toBe(b);
    expect(gateway.listSessions).toHaveBeenCalledTimes(1);
    flows.reset();
    pending[0]([session('s1')]);
    await a;
    expect(flows.view.sessions).toEqual([]);
    expect(flows.view.sessionsLoading).toBe(false);
  });

  it('shows an empty list and the fallback when loading fails without a message', async () => {
    const { flows, gateway } = setup();
    gateway.listSessions.mockImplementationOnce(() => Promise.reject(new Error('  ')));
    await flows.loadSessions();
    expect(flows.view.sessionsError).toBe('Sessions could not be loaded.');
  });

  it('ends another session and removes it; ending the current one signs out', async () => {
    const { flows, gateway, pending, auth } = setup();
    const load = flows.loadSessions();
    pending[0]([session('me', true), session('other')]);
    await load;
    await flows.terminateSession('other', false);
    expect(gateway.terminateSession).toHaveBeenCalledWith('other');
    expect(flows.view.sessions.map((s) => s.id)).toEqual(['me']);
    await flows.terminateSession('me', true);
    expect(auth.logout).toHaveBeenCalled();
    expect(flows.view.sessionsError).toBeNull();
  });

  it('reports a sign-out that did not complete when ending the current session', async () => {
    const { flows, auth, setSnapshot } = setup();
    auth.logout.mockImplementationOnce(async () => {
      setSnapshot({ phase: 'authenticated', user: null, error: 'The Trelvo service could not be reached.' });
      return false;
    });
    await flows.terminateSession('me', true);
    expect(flows.view.sessionsError).toBe('The Trelvo service could not be reached.');
  });

  it('lets one account change run at a time', async () => {
    const { flows, auth } = setup();
    let release!: (v: boolean) => void;
    auth.changeUsername.mockImplementationOnce(() => new Promise((r) => (release = r)));
    const first = flows.changeUsername('new_name', 'secret1');
    expect(await flows.changePassword('a', 'b')).toBe(false);
    release(true);
    expect(await first).toBe(true);
    expect(flows.view.accountBusy).toBe(false);
  });

  it.each([
    [{ spaces: [{ role: 'owner', storage: { kind: 'public', limitBytes: 5, usedBytes: 2 } }] }, { allocated: true, limitBytes: 5, usedBytes: 2 }],
    [{ spaces: [{ role: 'member', storage: { kind: 'public', limitBytes: 5 } }], publicOption: { limitBytes: 9 } }, { allocated: false, limitBytes: 9, usedBytes: 0 }],
  ])('summarises the Vurma storage of %o', (answer, expected) => {
    expect(vurmaSummaryOf(answer)).toEqual(expected);
  });

  const owner = (storage: Record<string, unknown>) => ({ role: 'owner', storage: { kind: 'public', ...storage } });
  it.each([
    ['a broken space before the owned one', { spaces: [{ role: 7 }, 'junk', owner({ limitBytes: 5, usedBytes: 2 })] }, { allocated: true, limitBytes: 5, usedBytes: 2 }],
    ['an owned space with a negative size', { spaces: [owner({ limitBytes: -5 })], publicOption: { limitBytes: 9 } }, { allocated: false, limitBytes: 9, usedBytes: 0 }],
    ['an owned space with a size as text', { spaces: [owner({ usedBytes: '2' })], publicOption: { limitBytes: 9 } }, { allocated: false, limitBytes: 9, usedBytes: 0 }],
    ['an owned space with a non-finite size', { spaces: [owner({ limitBytes: Infinity })] }, { allocated: false, limitBytes: 0, usedBytes: 0 }],
    ['a 10 MB role', { spaces: [{ role: 'x'.repeat(10 * 1024 * 1024), storage: { kind: 'public' } }] }, { allocated: false, limitBytes: 0, usedBytes: 0 }],
    ['no answer', null, { allocated: false, limitBytes: 0, usedBytes: 0 }],
  ])('summarises the Vurma storage of %s from its good entries', (_name, answer, expected) => {
    expect(vurmaSummaryOf(answer)).toEqual(expected);
  });

  it.each([
    ['spaces that are text', { spaces: 'owner' }],
    ['spaces that are a record', { spaces: { a: owner({ limitBytes: 5 }) } }],
    ['a public option of 1e308 bytes', { publicOption: { limitBytes: 1e308 } }],
    ['an answer that is a list', []],
  ])('refuses a Vurma answer with %s with its own sentence', (_name, answer) => {
    expect(() => vurmaSummaryOf(answer)).toThrow('Vurma storage is unavailable.');
  });
});
