import { describe, expect, it } from 'vitest';
import {
  checkPassword,
  checkUsername,
  codePointLength,
  isValidUsername,
  normalizeSeedPhrase,
  USERNAME_RULE,
} from './checks';

const NEW = 'Password must be 6–32 characters.';
const STANDARD = 'Password must be 6–128 characters.';

describe('checkPassword', () => {
  it.each([
    ['5 characters', 'a'.repeat(5), false, STANDARD],
    ['5 characters, new rule', 'a'.repeat(5), true, NEW],
    ['6 characters', 'a'.repeat(6), true, null],
    ['32 characters, new rule', 'a'.repeat(32), true, null],
    ['33 characters, new rule', 'a'.repeat(33), true, NEW],
    ['33 characters, standard rule', 'a'.repeat(33), false, null],
    ['128 characters', 'a'.repeat(128), false, null],
    ['129 characters', 'a'.repeat(129), false, STANDARD],
    ['100 three-byte characters (300 bytes)', '€'.repeat(100), false, STANDARD],
    ['6 four-byte characters', '😀'.repeat(6), true, null],
    // 20 code points, 40 UTF-16 units: counted as the backend counts, in code points.
    ['20 astral characters under the new rule', '😀'.repeat(20), true, null],
    ['3 astral characters (6 UTF-16 units)', '😀'.repeat(3), true, NEW],
    ['spaces count and are kept', '  ab  ', true, null],
  ])('%s', (_label, password, newRule, expected) => {
    const run = () => checkPassword(password, newRule);
    if (expected === null) expect(run).not.toThrow();
    else expect(run).toThrow(expected);
  });

  it('counts code points, not UTF-16 units', () => {
    expect(codePointLength('😀a')).toBe(2);
    expect('😀a'.length).toBe(3);
  });
});

describe('user-name rule', () => {
  it.each([
    ['abc', true],
    ['  Alice  ', true],
    ['Bob_9', true],
    ['a_b', true],
    ['x'.repeat(32), true],
    ['x'.repeat(33), false],
    ['ab', false],
    ['a', false],
    ['', false],
    ['_abc', false],
    ['abc_', false],
    ['ab-c', false],
    ['a b c', false],
    ['émile', false],
    // The Kelvin sign lower-cases to "k" in the page but not in the backend: refused.
    ['\u212Aarl', false],
  ])('%j → %s', (name, valid) => {
    expect(isValidUsername(name)).toBe(valid);
    if (valid) expect(() => checkUsername(name)).not.toThrow();
    else expect(() => checkUsername(name)).toThrow(USERNAME_RULE);
  });
});

describe('normalizeSeedPhrase', () => {
  const groups = ['0a1b2c3d', '4e5f6071', '8293a4b5', 'c6d7e8f9', '00112233', '44556677', '8899aabb', 'ccddeeff'];
  const phrase = groups.join(' ');

  it.each([
    ['the phrase itself', phrase, phrase],
    ['capitals over two lines with runs of spaces', `  ${groups.slice(0, 4).join('  ').toUpperCase()}\n\t${groups.slice(4).join('   ').toUpperCase()}\n`, phrase],
    ['CRLF line break', `${groups.slice(0, 4).join(' ')}\r\n${groups.slice(4).join(' ')}`, phrase],
    ['seven groups', groups.slice(0, 7).join(' '), null],
    ['nine groups', [...groups, '01234567'].join(' '), null],
    ['a group of seven digits', phrase.replace('0a1b2c3d', '0a1b2c3'), null],
    ['a non-hex digit', phrase.replace('0a1b2c3d', '0a1b2c3g'), null],
    ['groups run together', groups.join(''), null],
    ['empty', '', null],
  ])('%s', (_label, text, expected) => {
    expect(normalizeSeedPhrase(text)).toBe(expected);
  });
});
