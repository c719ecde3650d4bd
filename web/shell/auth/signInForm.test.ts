import { describe, expect, it } from 'vitest';
import { connectionText, signInTexts, submitSignIn, type SignInFields } from './signInForm';

const base: SignInFields = { way: 'credentials', mode: 'login', username: 'alice', password: 'secret1', confirmation: '', seed: '' };
const USERNAME = 'Use 3–32 letters, numbers, or inner underscores.';
const SEED = 'Enter all 8 groups from your seed.';
const seed = ['0a1b2c3d', '4e5f6071', '8293a4b5', 'c6d7e8f9', '00112233', '44556677', '8899aabb', 'ccddeeff'];

describe('submitSignIn', () => {
  it.each<[string, Partial<SignInFields>, unknown]>([
    ['a trimmed name keeps its capital', { username: '  Alice ' }, { kind: 'credentials', mode: 'login', username: 'Alice', password: 'secret1' }],
    ['a 2-character name', { username: 'ab' }, { kind: 'invalid', error: USERNAME, focus: 'username' }],
    ['a 1-character name', { username: 'a' }, { kind: 'invalid', error: USERNAME, focus: 'username' }],
    ['a leading underscore', { username: '_alice' }, { kind: 'invalid', error: USERNAME, focus: 'username' }],
    ['a trailing underscore', { username: 'alice_' }, { kind: 'invalid', error: USERNAME, focus: 'username' }],
    ['33 characters at login pass', { password: 'a'.repeat(33) }, { kind: 'credentials', mode: 'login', username: 'alice', password: 'a'.repeat(33) }],
    ['33 characters at registration', { mode: 'register', password: 'a'.repeat(33), confirmation: 'a'.repeat(33) }, { kind: 'invalid', error: 'Password must be 6–32 characters.', focus: 'password' }],
    ['5 characters at login', { password: 'abcde' }, { kind: 'invalid', error: 'Password must be 6–128 characters.', focus: 'password' }],
    ['5 characters at registration', { mode: 'register', password: 'abcde', confirmation: 'abcde' }, { kind: 'invalid', error: 'Password must be 6–32 characters.', focus: 'password' }],
    ['129 characters at login', { password: 'a'.repeat(129) }, { kind: 'invalid', error: 'Password must be 6–128 characters.', focus: 'password' }],
    ['the password is not trimmed', { password: '  abc ' }, { kind: 'credentials', mode: 'login', username: 'alice', password: '  abc ' }],
    ['20 emoji count as 20 at registration', { mode: 'register', password: '😀'.repeat(20), confirmation: '😀'.repeat(20) }, { kind: 'credentials', mode: 'register', username: 'alice', password: '😀'.repeat(20) }],
    ['matching 6-character passwords', { mode: 'register', password: 'abcdef', confirmation: 'abcdef' }, { kind: 'credentials', mode: 'register', username: 'alice', password: 'abcdef' }],
    ['one differing character', { mode: 'register', password: 'abcdef', confirmation: 'abcdeg' }, { kind: 'invalid', error: 'Passwords do not match.', focus: 'confirmation' }],
    ['a seed in capitals over two lines', { way: 'seed', seed: `${seed.slice(0, 4).join('  ').toUpperCase()}\n${seed.slice(4).join('  ').toUpperCase()}` }, { kind: 'seed', phrase: seed.join(' ') }],
    ['seven seed groups', { way: 'seed', seed: seed.slice(0, 7).join(' ') }, { kind: 'invalid', error: SEED, focus: 'seed' }],
    ['a seed group of seven digits', { way: 'seed', seed: [...seed.slice(0, 7), '0123456'].join(' ') }, { kind: 'invalid', error: SEED, focus: 'seed' }],
  ])('%s', (_label, change, expected) => {
    expect(submitSignIn({ ...base, ...change })).toEqual(expected);
  });
});

describe('what the sign-in screen promises', () => {
  it.each([
    [true, 'encrypted', 'Welcome back', 'Your seed is checked over an encrypted connection and never saved on this device.', { text: 'Encrypted connection', secure: true }],
    [false, 'encrypted', 'Welcome to Trelvo', 'Your seed is checked over an encrypted connection and never saved on this device.', { text: 'Encrypted connection', secure: true }],
    [true, 'plain', 'Welcome back', 'Your seed is never saved on this device.', { text: 'Unencrypted connection', secure: false }],
    [false, 'unknown', 'Welcome to Trelvo', 'Your seed is never saved on this device.', null],
  ] as const)('returning %s over a %s connection', (returning, connection, title, seedNote, footer) => {
    expect(signInTexts('credentials', 'login', { returning, connection }).title).toBe(title);
    expect(signInTexts('seed', 'login', { returning, connection }).note).toBe(seedNote);
    expect(connectionText(connection)).toEqual(footer);
  });
});
