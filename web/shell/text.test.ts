import { describe, expect, it } from 'vitest';
import { codePointLength, limitScalars, trimWhiteSpace } from './text';

describe('shared text rules', () => {
  it.each([
    ['  a b  ', 'a b'],
    ['\u00a0\u2003name\u3000', 'name'],
    ['\u0085x\u2028', 'x'],
    ['\u200bx', '\u200bx'],
    [' \t\n ', ''],
  ])('trims %j to %j', (given, expected) => expect(trimWhiteSpace(given)).toBe(expected));

  it.each([
    ['abc', 2, 'ab'],
    ['😀😀😀', 2, '😀😀'],
    ['a😀', 5, 'a😀'],
  ])('limits %j to %d scalars', (given, limit, expected) => {
    expect(limitScalars(given, limit)).toBe(expected);
    expect(codePointLength(limitScalars(given, limit))).toBeLessThanOrEqual(limit);
  });
});
