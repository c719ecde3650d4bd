import { describe, expect, it, vi } from 'vitest';
import { AuthDesktopGateway } from './AuthDesktopGateway';
import { AuthState } from './AuthState';
import { withStartedCheck } from './startedCheck';
import { makeUser } from './testing/FakeAuthGateway';

describe('withStartedCheck', () => {
  it('answers the first check with the started one, asks again afterwards, and passes every other call on', async () => {
    const alice = makeUser({ username: 'alice' });
    const invoke = vi.fn(async (command: string) => (command === 'auth_me' ? null : alice));
    // The desktop gateway keeps its invoke in a private field: a call that lost its receiver fails.
    const gateway = withStartedCheck(new AuthDesktopGateway(invoke as never), Promise.resolve(alice));

    expect(await gateway.currentUser()).toBe(alice);
    expect(invoke).not.toHaveBeenCalled();
    expect(await gateway.currentUser()).toBeNull();
    expect(await gateway.login('alice', 'secret1')).toEqual(alice);
    expect(invoke.mock.calls.map(([command]) => command)).toEqual(['auth_me', 'auth_login']);
  });

  it('asks the gateway once anything else was called first', async () => {
    const bob = makeUser({ username: 'bob' });
    const invoke = vi.fn(async (command: string) => (command === 'auth_me' ? null : bob));
    const gateway = withStartedCheck(new AuthDesktopGateway(invoke as never), Promise.resolve(bob));
    await gateway.logout();
    expect(await gateway.currentUser()).toBeNull();
    expect(invoke.mock.calls.map(([command]) => command)).toEqual(['auth_logout', 'auth_me']);
  });

  it('gives a failed started check to the first caller and reports nothing before', async () => {
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      const gateway = withStartedCheck(new AuthDesktopGateway((async () => null) as never), Promise.reject('The Trelvo shell could not be reached.'));
      await new Promise((resolve) => setTimeout(resolve, 10));
      expect(unhandled).not.toHaveBeenCalled();

      const state = new AuthState(gateway);
      await state.restore();
      expect(state.snapshot).toMatchObject({ phase: 'anonymous', error: 'The Trelvo shell could not be reached.' });
      await state.restore();
      expect(state.snapshot).toEqual({ phase: 'anonymous', user: null, error: null });
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });
});
