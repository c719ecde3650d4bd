import { afterEach, describe, expect, it, vi } from 'vitest';
import { noSessionStoredAtStart } from '../ipc';
import { AuthDesktopGateway } from './AuthDesktopGateway';
import { AuthState } from './AuthState';
import { bootCheck } from './startedCheck';
import { makeUser } from './testing/FakeAuthGateway';

const alice = makeUser({ username: 'alice' });

describe('the boot check', () => {
  it.each([
    {
      start: 'no session stored',
      noSessionStored: true,
      answer: async () => alice,
      asked: [],
      ends: { phase: 'anonymous', user: null, error: null },
    },
    {
      start: 'a stored session the backend knows',
      noSessionStored: false,
      answer: async () => alice,
      asked: ['auth_me'],
      ends: { phase: 'authenticated', user: alice, error: null },
    },
    {
      start: 'a stored session whose check fails',
      noSessionStored: false,
      answer: async () => Promise.reject('The account service could not be reached.'),
      asked: ['auth_me'],
      ends: { phase: 'anonymous', user: null, error: 'The account service could not be reached.' },
    },
    {
      start: 'no fact from the shell and no session',
      noSessionStored: false,
      answer: async () => null,
      asked: ['auth_me'],
      ends: { phase: 'anonymous', user: null, error: null },
    },
  ])('with $start, asks the backend only when it must and ends as it says', async ({ noSessionStored, answer, asked, ends }) => {
    const invoke = vi.fn(async (command: string) => (command === 'auth_me' ? answer() : null));
    const state = new AuthState(bootCheck(new AuthDesktopGateway(invoke as never), noSessionStored));
    await state.restore();
    expect(invoke.mock.calls.map(([command]) => command)).toEqual(asked);
    expect(state.snapshot).toEqual(ends);
  });

  it('asks the backend at every later check, also after a start with no session stored', async () => {
    const invoke = vi.fn(async (_command: string) => alice);
    const state = new AuthState(bootCheck(new AuthDesktopGateway(invoke as never), true));
    await state.restore();
    expect(state.snapshot.phase).toBe('anonymous');
    await state.restore();
    expect(invoke.mock.calls.map(([command]) => command)).toEqual(['auth_me']);
    expect(state.snapshot).toEqual({ phase: 'authenticated', user: alice, error: null });
  });
});

describe('noSessionStoredAtStart', () => {
  afterEach(() => {
    delete window.__TRELVO_SHELL__;
  });

  it.each([
    { shell: undefined, none: false },
    { shell: { desktop: true as const }, none: false },
    { shell: { desktop: true as const, sessionStored: true }, none: false },
    { shell: { desktop: true as const, sessionStored: false }, none: true },
  ])('is $none when the shell says $shell', ({ shell, none }) => {
    if (shell) window.__TRELVO_SHELL__ = shell;
    expect(noSessionStoredAtStart()).toBe(none);
  });
});
