import { describe, expect, it } from 'vitest';
import { AuthController } from './AuthController';
import { storedSessionMark } from './AuthState';
import { FakeAuthGateway, flush, makeUser } from './testing/FakeAuthGateway';
import type { AuthSnapshot } from './types';

const FALLBACK = 'The authentication service is unavailable.';

function started(initialUser = null as ReturnType<typeof makeUser> | null) {
  const gateway = new FakeAuthGateway();
  const controller = new AuthController(gateway, initialUser);
  const seen: AuthSnapshot[] = [];
  controller.manager.subscribe((s) => s && seen.push(s));
  controller.start();
  const state = controller.state;
  const snap = () => state.snapshot;
  return { gateway, controller, state, seen, snap };
}

async function signedIn(user = makeUser()) {
  const ctx = started();
  ctx.gateway.take('currentUser').resolve(user);
  await flush();
  expect(ctx.snap().phase).toBe('authenticated');
  return ctx;
}

describe('AuthState restore', () => {
  it('starts checking and ends authenticated, anonymous or anonymous with the error', async () => {
    const user = makeUser();
    for (const [answer, phase, error] of [
      [{ ok: user }, 'authenticated', null],
      [{ ok: null }, 'anonymous', null],
      [{ fail: 'The authentication service could not be reached.' }, 'anonymous', 'The authentication service could not be reached.'],
      [{ fail: '   ' }, 'anonymous', FALLBACK],
      [{ fail: new Error('Broken.') }, 'anonymous', 'Broken.'],
    ] as const) {
      const { gateway, snap } = started();
      expect(snap()).toEqual({ phase: 'checking', user: null, error: null });
      const call = gateway.take('currentUser');
      if ('ok' in answer) call.resolve(answer.ok);
      else call.reject(answer.fail);
      await flush();
      expect(snap()).toEqual({ phase, user: phase === 'authenticated' ? user : null, error });
    }
  });

  it('treats an answer that is not a user as a failure', async () => {
    const { gateway, snap } = started();
    gateway.take('currentUser').resolve({ ok: true });
    await flush();
    expect(snap()).toEqual({ phase: 'anonymous', user: null, error: 'The authentication service returned an invalid response.' });
  });

  it('publishes only the second of two restores', async () => {
    const { gateway, state, snap } = started();
    const first = gateway.take('currentUser');
    void state.restore();
    const second = gateway.take('currentUser');
    second.resolve(null);
    await flush();
    first.resolve(makeUser());
    await flush();
    expect(snap().phase).toBe('anonymous');
  });

  it('with an initial user starts signed in and asks nothing', () => {
    const user = makeUser();
    const { gateway, snap } = started(user);
    expect(snap()).toEqual({ phase: 'authenticated', user, error: null });
    expect(gateway.calls).toHaveLength(0);
  });
});

describe('AuthState sign-in', () => {
  it.each([
    ['login', 'login'],
    ['register', 'register'],
  ] as const)('%s passes through submitting to authenticated', async (method, gatewayMethod) => {
    const { gateway, state, snap } = started();
    gateway.take('currentUser').resolve(null);
    await flush();
    const result = state.authenticate(method, 'Alice', 'secret1');
    expect(snap()).toEqual({ phase: 'submitting', user: null, error: null });
    const call = gateway.take(gatewayMethod);
    expect(call.args).toEqual(['Alice', 'secret1']);
    const user = makeUser();
    call.resolve(user);
    expect(await result).toBe(true);
    expect(snap()).toEqual({ phase: 'authenticated', user, error: null });
  });

  it('refuses a second attempt while one is submitting, publishing nothing', async () => {
    const { gateway, state, seen } = started();
    gateway.take('currentUser').resolve(null);
    await flush();
    void state.authenticateWithSeed('seed');
    const count = seen.length;
    expect(await state.authenticate('login', 'a', 'b')).toBe(false);
    expect(seen.length).toBe(count);
    expect(gateway.calls.map((c) => c.method)).toEqual(['loginWithSeed']);
  });

  it('shows the failure and falls back to anonymous', async () => {
    const { gateway, state, snap } = started();
    gateway.take('currentUser').resolve(null);
    await flush();
    const result = state.authenticate('login', 'alice', 'wrongpass');
    gateway.take('login').reject('Invalid username or password.');
    expect(await result).toBe(false);
    expect(snap()).toEqual({ phase: 'anonymous', user: null, error: 'Invalid username or password.' });
  });

  it.each([
    ['no answer', undefined],
    ['null', null],
    ['an answer without an id', { username: 'alice' }],
  ])('refuses a success with %s as the user', async (_label, answer) => {
    const { gateway, state, snap } = started();
    gateway.take('currentUser').resolve(null);
    await flush();
    const result = state.authenticateWithSeed('seed');
    gateway.take('loginWithSeed').resolve(answer);
    expect(await result).toBe(false);
    expect(snap()).toEqual({ phase: 'anonymous', user: null, error: 'The authentication service returned an invalid response.' });
  });

  it('drops a sign-in answer after shutdown or a revocation', async () => {
    for (const end of ['shutdown', 'expire'] as const) {
      const { gateway, controller, state } = started();
      gateway.take('currentUser').resolve(null);
      await flush();
      const result = state.authenticate('login', 'alice', 'secret1');
      if (end === 'shutdown') controller.shutdown();
      else state.expireSession();
      const left = state.snapshot;
      gateway.take('login').resolve(makeUser());
      expect(await result).toBe(false);
      expect(state.snapshot).toBe(left);
    }
  });
});

describe('AuthState while signed in', () => {
  it('issueSeed marks the user and keeps the phase; failure shows and rethrows', async () => {
    const { gateway, state, snap } = await signedIn();
    const phrase = state.issueSeed();
    gateway.take('issueSeed').resolve('00000000 11111111');
    expect(await phrase).toBe('00000000 11111111');
    expect(snap().user?.seedIssued).toBe(true);
    expect(snap().phase).toBe('authenticated');
    expect(gateway.calls).toHaveLength(0); // no second look-up of the user

    const again = state.issueSeed();
    gateway.take('issueSeed').reject('The sign-in seed has already been issued.');
    await expect(again).rejects.toThrow('The sign-in seed has already been issued.');
    expect(snap().error).toBe('The sign-in seed has already been issued.');
  });

  it('issueSeed while signed out rejects without publishing', async () => {
    const { gateway, state, seen } = started();
    gateway.take('currentUser').resolve(null);
    await flush();
    const count = seen.length;
    await expect(state.issueSeed()).rejects.toThrow('Authentication is required.');
    expect(seen.length).toBe(count);
  });

  it('logout succeeds to anonymous; a failed logout keeps the user and shows why', async () => {
    const { gateway, state, snap } = await signedIn();
    const failed = state.logout();
    gateway.take('logout').reject('The authentication service could not be reached.');
    expect(await failed).toBe(false);
    expect(snap().phase).toBe('authenticated');
    expect(snap().error).toBe('The authentication service could not be reached.');
    const ok = state.logout();
    expect(snap().error).toBeNull();
    gateway.take('logout').resolve(undefined);
    expect(await ok).toBe(true);
    expect(snap()).toEqual({ phase: 'anonymous', user: null, error: null });
  });

  it('changeUsername sends the current name and publishes the new user', async () => {
    const { gateway, state, snap } = await signedIn();
    const result = state.changeUsername('Alicia', 'secret1');
    const call = gateway.take('changeUsername');
    expect(call.args).toEqual(['alice', 'Alicia', 'secret1']);
    call.resolve(makeUser({ username: 'alicia' }));
    expect(await result).toBe(true);
    expect(snap().user?.username).toBe('alicia');
  });

  it('changeUsername answered without a user keeps the old one and fails', async () => {
    const { gateway, state, snap } = await signedIn();
    const result = state.changeUsername('alicia', 'secret1');
    gateway.take('changeUsername').resolve(null);
    expect(await result).toBe(false);
    expect(snap().user?.username).toBe('alice');
    expect(snap().error).toBe('The authentication service returned an invalid response.');
  });

  it('changePassword keeps the user; a failure shows the sentence and stays signed in', async () => {
    const { gateway, state, snap } = await signedIn();
    const user = snap().user;
    const ok = state.changePassword('secret1', 'secret2');
    const call = gateway.take('changePassword');
    expect(call.args).toEqual(['alice', 'secret1', 'secret2']);
    call.resolve(undefined);
    expect(await ok).toBe(true);
    expect(snap().user).toBe(user);
    const second = state.changePassword('secret2', 'secret3');
    gateway.take('changePassword').reject('Authentication is required.');
    expect(await second).toBe(false);
    expect(snap().phase).toBe('authenticated');
    expect(snap().user).toBe(user);
    expect(snap().error).toBe('Authentication is required.');
  });

  it('an older change answer does not overwrite a newer sign-out', async () => {
    const { gateway, state, snap } = await signedIn();
    const change = state.changeUsername('alicia', 'secret1');
    const logout = state.logout();
    gateway.take('logout').resolve(undefined);
    await logout;
    gateway.take('changeUsername').resolve(makeUser({ username: 'alicia' }));
    expect(await change).toBe(false);
    expect(snap()).toEqual({ phase: 'anonymous', user: null, error: null });
  });

  it.each(['logout', 'changeUsername', 'changePassword'] as const)('%s while signed out answers false', async (op) => {
    const { gateway, state, seen } = started();
    gateway.take('currentUser').resolve(null);
    await flush();
    const count = seen.length;
    const result = op === 'logout' ? state.logout() : op === 'changeUsername' ? state.changeUsername('b', 'p') : state.changePassword('p', 'q');
    expect(await result).toBe(false);
    expect(seen.length).toBe(count);
    expect(gateway.calls).toHaveLength(0);
  });

  it('handleSessionRevoked signs out locally even when logout fails, and only when signed in', async () => {
    const { gateway, state, snap } = await signedIn();
    state.handleSessionRevoked();
    expect(snap()).toEqual({ phase: 'anonymous', user: null, error: 'Your session was ended by the service. Sign in again to continue.' });
    gateway.take('logout').reject('The authentication service could not be reached.');
    await flush();
    expect(snap().error).toBe('Your session was ended by the service. Sign in again to continue.');
    state.handleSessionRevoked();
    expect(gateway.calls).toHaveLength(0);
  });

  it('clearError publishes only when an error is shown', async () => {
    const { gateway, state, seen } = started();
    gateway.take('currentUser').reject('Down.');
    await flush();
    state.clearError();
    expect(state.snapshot.error).toBeNull();
    const count = seen.length;
    state.clearError();
    expect(seen.length).toBe(count);
  });
});

describe('the mark of a session this device held', () => {
  const ENDED = 'Your session was ended by the service. Sign in again to continue.';
  const memory = (open: boolean) => {
    let value = open;
    return { read: () => value, write: (next: boolean) => void (value = next), known: () => false, get open() { return value; } };
  };

  it.each([
    ['a start that finds no session after one the user did not end says the service ended it', true, null, ENDED, false],
    ['a start with no session ever held greets without a sentence', false, null, null, false],
    ['a start that finds the session keeps the mark', true, 'user', null, true],
  ] as const)('%s', async (_name, before, answer, error, after) => {
    const mark = memory(before);
    const gateway = new FakeAuthGateway();
    const controller = new AuthController(gateway, null, undefined, { sessionMark: mark });
    controller.start();
    gateway.take('currentUser').resolve(answer === 'user' ? makeUser() : null);
    await flush();
    expect(controller.state.snapshot.error).toBe(error);
    expect(mark.open).toBe(after);
    controller.shutdown();
  });

  it('is set at sign-in and cleared by the user signing out, so their next start is a plain one', async () => {
    const mark = memory(false);
    const gateway = new FakeAuthGateway();
    const controller = new AuthController(gateway, null, undefined, { sessionMark: mark });
    controller.start();
    gateway.take('currentUser').resolve(null);
    await flush();
    void controller.state.authenticate('login', 'alice', 'secret1');
    gateway.take('login').resolve(makeUser());
    await flush();
    expect(mark.open).toBe(true);
    void controller.state.logout();
    gateway.take('logout').resolve(undefined);
    await flush();
    expect(mark.open).toBe(false);
    controller.shutdown();
  });

  it('in local storage holds only a flag, and a refusing storage costs nothing but the sentence', () => {
    localStorage.clear();
    const mark = storedSessionMark(localStorage)!;
    expect(mark.known()).toBe(false);
    mark.write(true);
    expect({ ...localStorage }).toEqual({ 'trelvo.session-open': '1', 'trelvo.signed-in-here': '1' });
    expect(mark.read()).toBe(true);
    mark.write(false);
    expect(mark.read()).toBe(false);
    // A signed-out device is still one somebody signed in on.
    expect(mark.known()).toBe(true);
    const refusing = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); }, removeItem: () => { throw new Error('denied'); } } as unknown as Storage;
    const broken = storedSessionMark(refusing)!;
    expect(() => broken.write(true)).not.toThrow();
    expect(broken.read()).toBe(false);
  });
});

describe('a session the service ended', () => {
  it('keeps the mark, so a reload before the next sign-in still says why', async () => {
    let open = true;
    const mark = { read: () => open, write: (next: boolean) => void (open = next), known: () => true };
    const gateway = new FakeAuthGateway();
    const controller = new AuthController(gateway, makeUser(), undefined, { sessionMark: mark });
    controller.start();
    controller.state.handleSessionRevoked();
    expect(controller.state.snapshot.error).toBe('Your session was ended by the service. Sign in again to continue.');
    expect(open).toBe(true);
    controller.shutdown();
  });
});
