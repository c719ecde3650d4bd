import { describe, expect, it } from 'vitest';
import { decodeCurrentUser, decodeSeedAnswer, decodeSeedPhrase, decodeSessions, decodeUser, MAX_SESSIONS } from './decoders';
import { AUTH_FALLBACK, INVALID_ANSWER } from './messages';
import { makeUser } from './testing/FakeAuthGateway';

const huge = 'x'.repeat(10 * 1024 * 1024);
const session = (id: string, patch: Record<string, unknown> = {}) => ({
  id, current: false, deviceName: 'Laptop', clientKind: 'desktop', createdAt: 1_700_000_000, lastActiveAt: 1_700_000_100, ...patch,
});

describe('the signed-in user', () => {
  it('keeps a well-formed user and reads a missing one as nobody', () => {
    expect(decodeUser(makeUser())).toEqual(makeUser());
    expect(decodeCurrentUser(makeUser({ username: '<b>alice</b>' }))).toEqual(makeUser({ username: '<b>alice</b>' }));
    expect(decodeCurrentUser(null)).toBeNull();
  });

  it.each([
    ['no record', undefined],
    ['a list', [makeUser()]],
    ['an id of another form', { ...makeUser(), id: 'short' }],
    ['a missing name', { ...makeUser(), username: undefined }],
    ['a name that is a number', { ...makeUser(), username: 42 }],
    ['a 10 MB name', { ...makeUser(), username: huge }],
    ['a 10 MB role', { ...makeUser(), role: huge }],
    ['a creation time that is not finite', { ...makeUser(), createdAt: Infinity }],
    ['a creation time past the year 2200', { ...makeUser(), createdAt: 1e16 }],
    ['a negative creation time', { ...makeUser(), createdAt: -1 }],
    ['the seed flag as text', { ...makeUser(), seedIssued: 'false' }],
  ])('refuses a user with %s with the invalid-answer sentence', (_name, answer) => {
    expect(() => decodeUser(answer)).toThrow(INVALID_ANSWER);
    if (answer !== undefined) expect(() => decodeCurrentUser(answer)).toThrow(INVALID_ANSWER);
  });
});

describe('the sessions list', () => {
  it.each([
    ['an id that is a number', { id: 7 }],
    ['a blank id', { id: ' ' }],
    ['current as text', { current: 'yes' }],
    ['a 10 MB device name', { deviceName: huge }],
    ['a device name that is a record', { deviceName: { name: 'x' } }],
    ['a last activity that is NaN', { lastActiveAt: NaN }],
    ['a creation time past the year 2200', { createdAt: 1e13 }],
    ['no client kind', { clientKind: undefined }],
  ])('drops a session with %s and keeps the others', (_name, patch) => {
    const answer = { sessions: [session('a'), session('b', patch), session('c', { deviceName: null })] };
    expect(decodeSessions(answer).map((s) => s.id)).toEqual(['a', 'c']);
  });

  it('keeps the first of two sessions with one id, and markup as text', () => {
    const answer = { sessions: [session('a', { deviceName: '<script>x</script>' }), session('a', { deviceName: 'twin' })] };
    expect(decodeSessions(answer)).toEqual([session('a', { deviceName: '<script>x</script>' })]);
  });

  it.each([
    ['null', null],
    ['no list', {}],
    ['a list that is a record', { sessions: { a: session('a') } }],
    ['more sessions than an account keeps', { sessions: new Array(MAX_SESSIONS + 1).fill(0) }],
  ])('refuses an answer with %s', (_name, answer) => {
    expect(() => decodeSessions(answer)).toThrow(INVALID_ANSWER);
  });
});

describe('the seed phrase', () => {
  it.each([
    ['a number', 5, INVALID_ANSWER],
    ['a 10 MB phrase', huge, INVALID_ANSWER],
  ])('refuses a desktop phrase that is %s', (_name, answer, sentence) => {
    expect(() => decodeSeedPhrase(answer)).toThrow(sentence);
  });

  it('passes the desktop phrase on, an empty one included, and refuses an empty browser phrase', () => {
    expect(decodeSeedPhrase('0a1b 2c3d')).toBe('0a1b 2c3d');
    expect(decodeSeedPhrase('')).toBe('');
    expect(decodeSeedAnswer({ seedPhrase: 'abc' })).toBe('abc');
    for (const bad of [{ seedPhrase: '' }, {}, null, { seedPhrase: huge }, { seedPhrase: ['abc'] }])
      expect(() => decodeSeedAnswer(bad)).toThrow(AUTH_FALLBACK);
  });
});
