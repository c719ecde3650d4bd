import { describe, expect, it, vi } from 'vitest';
import {
  DecodeError,
  array,
  boolean,
  decodeJsonText,
  decodeOr,
  epochMs,
  integer,
  isoTime,
  link,
  list,
  nullable,
  object,
  oneOf,
  optional,
  orElse,
  record,
  refine,
  size,
  text,
  type Decoder,
} from './decode';

vi.spyOn(console, 'warn').mockImplementation(() => {});

const accepts = <T>(d: Decoder<T>, value: unknown) => d(value, 'v');
const refuses = (d: Decoder<unknown>, value: unknown) => expect(() => d(value, 'v')).toThrow(DecodeError);

describe('field decoders', () => {
  // Each row: a decoder, values it takes, values it must refuse.
  const rows: [string, Decoder<unknown>, unknown[], unknown[]][] = [
    [
      'text up to 10',
      text({ max: 10 }),
      ['', 'hello', '<b>x</b>', 'ä😀'],
      [5, null, undefined, {}, [], true, 'x'.repeat(11), '\ud800', 'a\udc00b'],
    ],
    ['non-blank text', text({ nonBlank: true }), ['a', ' a '], ['', '   ']],
    ['10 MB of text', text(), ['x'.repeat(64 * 1024)], ['x'.repeat(10 * 1024 * 1024)]],
    ['integer 0..5', integer(0, 5), [0, 5, 3], [-1, 6, 1.5, NaN, Infinity, -Infinity, '3', null, 1e308]],
    ['size up to 100', size(100), [0, 100], [-1, 101, 2 ** 60, 0.5]],
    [
      'epoch ms',
      epochMs,
      [Date.UTC(2024, 5, 1), Date.UTC(2199, 0, 1)],
      [1e16, -1, 0, Date.UTC(1999, 0, 1), '2024-01-01', 1.5e12 + 0.5],
    ],
    ['ISO time', isoTime, ['2025-03-01T10:00:00Z'], ['yesterday', '+275760-09-13T00:00:00Z', 12]],
    ['boolean', boolean, [true, false], [0, 1, 'true', null]],
    ['one of', oneOf(['image', 'video'] as const), ['image', 'video'], ['Image', 'audio', 0]],
    [
      'http(s) link',
      link(),
      ['https://example.org/a', 'http://127.0.0.1:8421/x'],
      ['javascript:alert(1)', 'data:text/html,<script>', 'file:///etc/passwd', '/relative', 'not a url', 7],
    ],
  ];
  it.each(rows)('%s takes what fits and refuses the rest', (_name, decoder, good, bad) => {
    for (const value of good) expect(accepts(decoder, value)).toBe(value);
    for (const value of bad) refuses(decoder, value);
  });
});

describe('objects', () => {
  const post = object({
    id: text({ max: 36 }),
    body: text({ max: 50 }),
    createdAt: epochMs,
    quote: optional(object({ id: text({ max: 36 }), body: text({ max: 50 }) })),
    editedAt: nullable(epochMs),
  });

  it('keeps the named fields only and reads no inherited or prototype field', () => {
    const raw = JSON.parse(
      '{"id":"p1","body":"hi","createdAt":1735689600000,"extra":"x","__proto__":{"polluted":true}}',
    );
    const decoded = accepts(post, raw);
    expect(decoded).toEqual({ id: 'p1', body: 'hi', createdAt: 1735689600000, editedAt: null });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('names the failing field in the error', () => {
    try {
      post({ id: 'p1', body: 'hi', createdAt: 1735689600000, quote: {} }, 'posts[2]');
      throw new Error('decoded');
    } catch (error) {
      expect(error).toBeInstanceOf(DecodeError);
      expect((error as DecodeError).path).toBe('posts[2].quote.id');
    }
  });

  it.each([
    ['a missing field', { body: 'hi', createdAt: 1735689600000 }],
    ['a field of the wrong type', { id: 5, body: 'hi', createdAt: 1735689600000 }],
    ['an empty quote object', { id: 'p', body: 'hi', createdAt: 1735689600000, quote: {} }],
    ['an array in place of the object', [{ id: 'p' }]],
    ['null', null],
  ])('refuses %s', (_name, value) => refuses(post, value));

  it('checks rules across fields', () => {
    const range = refine(object({ from: integer(0, 9), to: integer(0, 9) }), (r) => (r.from > r.to ? 'reversed' : null));
    expect(accepts(range, { from: 1, to: 2 })).toEqual({ from: 1, to: 2 });
    refuses(range, { from: 3, to: 2 });
  });

  it('falls back where a field may be broken without costing the record', () => {
    const d = object({ name: text(), avatar: orElse(nullable(link()), null) });
    expect(accepts(d, { name: 'a', avatar: 'javascript:x' })).toEqual({ name: 'a', avatar: null });
  });
});

describe('lists', () => {
  const item = object({ id: text({ max: 10 }), n: integer(0, 10) });
  const items = list(item, { max: 5, key: (i) => i.id });

  it('keeps the good entries, drops the bad and repeated ones, and counts them', () => {
    const kept = accepts(items, [{ id: 'a', n: 1 }, { id: 'b', n: 99 }, 'junk', { id: 'a', n: 2 }, { id: 'c', n: 3 }]);
    expect(kept.items).toEqual([
      { id: 'a', n: 1 },
      { id: 'c', n: 3 },
    ]);
    expect(kept.dropped).toBe(3);
  });

  it('refuses a list longer than its bound, or no list at all', () => {
    refuses(items, new Array(6).fill({ id: 'a', n: 1 }));
    refuses(items, { 0: { id: 'a', n: 1 }, length: 1 });
  });

  it('a strict array fails whole on one bad entry', () => {
    refuses(array(integer(0, 1), 3), [0, 1, 2]);
    expect(accepts(array(integer(0, 1), 3), [0, 1])).toEqual([0, 1]);
  });
});

describe('records', () => {
  const counts = record(integer(0, 9), { max: 2, key: /^[a-z]+$/ });
  it.each([
    ['keys and values that fit', { a: 1, b: 2 }, { a: 1, b: 2 }],
    ['no keys', {}, {}],
  ])('takes %s', (_name, value, expected) => {
    expect(accepts(counts, value)).toEqual(expected);
  });
  it.each([
    ['too many keys', { a: 1, b: 2, c: 3 }],
    ['a malformed key', { A1: 1 }],
    ['a bad value', { a: 10 }],
    ['a list', [1]],
  ])('refuses %s', (_name, value) => refuses(counts, value));
  it('keeps __proto__ as an own key, never as the prototype', () => {
    const out = accepts(record(integer(0, 9), { max: 2 }), JSON.parse('{"__proto__": 1}'));
    expect(Object.getPrototypeOf(out)).toBe(Object.prototype);
    expect(Object.keys(out)).toEqual(['__proto__']);
  });
});

describe('whole answers', () => {
  const answer = object({ nodes: list(object({ id: text() }), { max: 100 }) });

  it('a whole answer of the wrong shape is refused with the section sentence', () => {
    expect(() => decodeOr(answer, {}, 'Dovn sent an answer it cannot use.')).toThrow('Dovn sent an answer it cannot use.');
    expect(() => decodeOr(answer, { nodes: 'none' }, 'S.')).toThrow('S.');
  });

  it.each([
    ['malformed JSON', '{"nodes": ['],
    ['deep nesting', '['.repeat(100_000) + ']'.repeat(100_000)],
    ['text over the cap', JSON.stringify({ nodes: [{ id: 'x'.repeat(2000) }] })],
  ])('JSON text: %s is refused with the sentence', (_name, raw) => {
    expect(() => decodeJsonText(answer, raw, 'Cannot use it.', 1000)).toThrow('Cannot use it.');
  });

  it('decodes JSON text that fits', () => {
    expect(decodeJsonText(answer, '{"nodes":[{"id":"a"},{"id":1}]}', 'S.', 1000)).toEqual({
      nodes: { items: [{ id: 'a' }], dropped: 1 },
    });
  });
});
