import { describe, expect, it } from 'vitest';
import { clockText, countText, plural, sizeText } from './format';

describe('counts', () => {
  it.each([
    [0, 'word', undefined, '0 words'],
    [1, 'word', undefined, '1 word'],
    [2, 'word', undefined, '2 words'],
    [1, 'entry', 'entries', '1 entry'],
    [3, 'entry', 'entries', '3 entries'],
    [1200, 'member', undefined, '1200 members'],
    [Number.NaN, 'room', undefined, '0 rooms'],
  ])('%d %s reads %j', (count, singular, pluralForm, expected) => {
    expect(countText(count, singular, pluralForm)).toBe(expected);
  });

  it('gives the word alone for texts that place the number themselves', () => {
    expect(plural(1, 'card')).toBe('card');
    expect(plural(5, 'card')).toBe('cards');
  });
});

describe('sizes', () => {
  const KiB = 1024;
  const MiB = KiB * 1024;
  const GiB = MiB * 1024;
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [24 * MiB, '24 MB'],
    [12.34 * MiB, '12.3 MB'],
    [512.4 * MiB, '512 MB'],
    [GiB, '1 GB'],
    [1.5 * GiB, '1.5 GB'],
    [2 * GiB, '2 GB'],
    [1023.97 * KiB, '1 MB'],
    [3 * GiB * 1024, '3 TB'],
  ])('%d bytes read %j', (bytes, expected) => expect(sizeText(bytes)).toBe(expected));

  it('writes speeds and decimal units the same way', () => {
    expect(sizeText(1.5 * MiB, { perSecond: true })).toBe('1.5 MB/s');
    expect(sizeText(1_500_000_000, { decimal: true })).toBe('1.5 GB');
    expect(sizeText(999, { decimal: true })).toBe('999 B');
    expect(sizeText(1_000, { decimal: true })).toBe('1 KB');
  });
});

describe('clockText', () => {
  it('writes the time of day in the locale, two digits each, whatever form the moment comes in', () => {
    const at = new Date(2026, 11, 17, 8, 5).getTime();
    const expected = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' }).format(at);
    expect(clockText(at)).toBe(expected);
    expect(clockText(new Date(at))).toBe(expected);
    expect(clockText(at)).toMatch(/08.05/);
  });
});
