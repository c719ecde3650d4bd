import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./passwordProof', () => ({
  passwordProof: vi.fn(async (username: string, password: string) => `proof(${username.trim().toLowerCase()}|${password})`),
}));

import { AuthBrowserGateway } from './AuthBrowserGateway';
import { AuthDesktopGateway } from './AuthDesktopGateway';
import { createAuthGateway } from './createAuthGateway';
import { passwordProof } from './passwordProof';
import { makeUser } from './testing/FakeAuthGateway';

const FALLBACK = 'The authentication service is unavailable.';

const makeSession = (id: string, current = false) => ({
  id, current, deviceName: 'Laptop', clientKind: 'desktop', createdAt: 1_700_000_000, lastActiveAt: 1_700_000_100,
});

describe('AuthDesktopGateway', () => {
  it.each([
    ['currentUser', [], 'auth_me', undefined],
    ['login', ['Alice', 'secret1'], 'auth_login', { password: 'secret1', username: 'Alice' }],
    ['register', ['Alice', 'secret1'], 'auth_register', { password: 'secret1', username: 'Alice' }],
    ['loginWithSeed', ['AB CD'], 'auth_seed_login', { seedPhrase: 'AB CD' }],
    ['issueSeed', [], 'auth_issue_seed', undefined],
    ['changeUsername', ['alice', 'bob', 'pw'], 'auth_change_username', { currentPassword: 'pw', currentUsername: 'alice', newUsername: 'bob' }],
    ['changePassword', ['alice', 'old', 'new'], 'auth_change_password', { currentPassword: 'old', newPassword: 'new', username: 'alice' }],
    ['logout', [], 'auth_logout', undefined],
    ['presence', [], 'auth_presence', undefined],
    ['terminateSession', ['s1'], 'auth_terminate_session', { sessionId: 's1' }],
  ] as const)('%s invokes %s', async (method, args, command, record) => {
    // Each command answers a well-formed record of its kind: the gateway refuses any other.
    const answer = command === 'auth_issue_seed' ? 'seed words' : /login|register|username/.test(command) ? makeUser() : null;
    const invoke = vi.fn(async () => answer);
    const gateway = new AuthDesktopGateway(invoke as never);
    await (gateway[method] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(invoke).toHaveBeenCalledWith(command, ...(record === undefined ? [] : [record]));
  });

  it('answers the sessions list out of the result and passes rejections unchanged', async () => {
    const sessions = [makeSession('s', true)];
    const gateway = new AuthDesktopGateway((async () => ({ sessions, other: 1 })) as never);
    expect(await gateway.listSessions()).toEqual(sessions);
    const failing = new AuthDesktopGateway((async () => Promise.reject('Authentication is required.')) as never);
    await expect(failing.login('a', 'b')).rejects.toBe('Authentication is required.');
  });

  it('the factory follows its flag', () => {
    expect(createAuthGateway(true)).toBeInstanceOf(AuthDesktopGateway);
    expect(createAuthGateway(false)).toBeInstanceOf(AuthBrowserGateway);
    expect(createAuthGateway()).toBeInstanceOf(AuthBrowserGateway);
  });
});

describe('AuthBrowserGateway', () => {
  let requests: { url: string; init: RequestInit; body: unknown }[];
  let answers: Response[];

  beforeEach(() => {
    requests = [];
    answers = [];
    vi.mocked(passwordProof).mockClear();
    vi.stubGlobal('fetch', vi.fn(async (url: string, init: RequestInit) => {
      requests.push({ url, init, body: typeof init.body === 'string' ? JSON.parse(init.body) : init.body });
      const next = answers.shift();
      if (!next) throw new TypeError('Failed to fetch');
      return next;
    }));
  });
  afterEach(() => vi.unstubAllGlobals());

  const json = (status: number, body: unknown) =>
    new Response(body === undefined ? '' : JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
  const gateway = new AuthBrowserGateway();

  it('currentUser: a 401 means nobody, a 500 without JSON the fallback, a 200 the user', async () => {
    answers.push(json(401, { error: 'Authentication is required.' }));
    expect(await gateway.currentUser()).toBeNull();
    answers.push(new Response('oops', { status: 500 }));
    await expect(gateway.currentUser()).rejects.toThrow(FALLBACK);
    const user = makeUser();
    answers.push(json(200, { user }));
    expect(await gateway.currentUser()).toEqual(user);
    expect(requests[0].url).toBe('/api/auth/me');
    expect(requests[0].init.credentials).toBe('include');
  });

  it('login and register send the proof and the name as typed', async () => {
    const user = makeUser();
    answers.push(json(200, { user }), json(201, { user }));
    expect(await gateway.login('  Alice ', 'secret1')).toEqual(user);
    expect(await gateway.register('Alice', 'secret1')).toEqual(user);
    expect(requests.map((r) => [r.url, r.init.method, r.body])).toEqual([
      ['/api/auth/login', 'POST', { passwordProof: 'proof(alice|secret1)', username: '  Alice ' }],
      ['/api/auth/register', 'POST', { passwordProof: 'proof(alice|secret1)', username: 'Alice' }],
    ]);
    expect(new Headers(requests[0].init.headers).get('content-type')).toBe('application/json');
  });

  it('shows the service sentence of a refused sign-in', async () => {
    answers.push(json(401, { error: 'Invalid username or password.' }));
    await expect(gateway.login('alice', 'secret1')).rejects.toThrow('Invalid username or password.');
  });

  it.each([
    ['register with 33 characters', () => gateway.register('alice', 'a'.repeat(33)), 'Password must be 6–32 characters.'],
    ['login with 5 characters', () => gateway.login('alice', 'abcde'), 'Password must be 6–128 characters.'],
    ['a name change to a 2-character name', () => gateway.changeUsername('alice', 'ab', 'secret1'), 'Username must be 3–32 characters using letters, numbers, or inner underscores.'],
    ['a name change to a name with a leading underscore', () => gateway.changeUsername('alice', '_bob', 'secret1'), 'Username must be 3–32 characters using letters, numbers, or inner underscores.'],
    ['a password change to 33 characters', () => gateway.changePassword('alice', 'secret1', 'a'.repeat(33)), 'Password must be 6–32 characters.'],
    ['a password change from 129 characters', () => gateway.changePassword('alice', 'a'.repeat(129), 'secret2'), 'Password must be 6–128 characters.'],
    ['seven seed groups', () => gateway.loginWithSeed('00000000 '.repeat(7)), 'Enter the complete seed phrase.'],
  ])('%s fails before any proof or request', async (_label, run, message) => {
    await expect(run()).rejects.toThrow(message);
    expect(passwordProof).not.toHaveBeenCalled();
    expect(requests).toHaveLength(0);
  });

  it('sends a seed typed in capitals over two lines as one normalised line', async () => {
    answers.push(json(200, { user: makeUser() }));
    await gateway.loginWithSeed('0A1B2C3D  4E5F6071 8293A4B5 C6D7E8F9\n00112233   44556677 8899AABB CCDDEEFF ');
    expect(requests[0].url).toBe('/api/auth/seed-login');
    expect(requests[0].body).toEqual({ seedPhrase: '0a1b2c3d 4e5f6071 8293a4b5 c6d7e8f9 00112233 44556677 8899aabb ccddeeff' });
  });

  it('issueSeed posts without a body and refuses a missing phrase', async () => {
    answers.push(json(200, { seedPhrase: 'abc' }), json(200, { seedPhrase: '' }), json(200, {}));
    expect(await gateway.issueSeed()).toBe('abc');
    await expect(gateway.issueSeed()).rejects.toThrow(FALLBACK);
    await expect(gateway.issueSeed()).rejects.toThrow(FALLBACK);
    expect(requests[0].init.body).toBeUndefined();
    expect(new Headers(requests[0].init.headers).get('content-type')).toBe('application/json');
  });

  it('changeUsername proves the password under both names', async () => {
    answers.push(json(200, { user: makeUser({ username: 'bob' }) }));
    await gateway.changeUsername('alice', ' Bob ', 'secret1');
    expect(requests[0]).toMatchObject({
      url: '/api/auth/account/username',
      init: { method: 'PATCH' },
      body: { newPasswordProof: 'proof(bob|secret1)', passwordProof: 'proof(alice|secret1)', username: ' Bob ' },
    });
  });

  it('changePassword proves both passwords under the user name', async () => {
    answers.push(json(200, { ok: true }));
    await gateway.changePassword('alice', 'secret1', 'secret2');
    expect(requests[0].body).toEqual({ currentPasswordProof: 'proof(alice|secret1)', newPasswordProof: 'proof(alice|secret2)' });
  });

  it('sessions: uncached list and the id as one encoded path segment', async () => {
    const sessions = [makeSession('x')];
    answers.push(json(200, { sessions }), json(200, { ok: true }));
    expect(await gateway.listSessions()).toEqual(sessions);
    await gateway.terminateSession('a/b?c');
    expect(requests[0].init.cache).toBe('no-store');
    expect(requests[1]).toMatchObject({ url: '/api/auth/sessions/a%2Fb%3Fc', init: { method: 'DELETE' } });
  });

  it('a network failure passes the browser error on', async () => {
    await expect(gateway.logout()).rejects.toThrow('Failed to fetch');
  });
});
