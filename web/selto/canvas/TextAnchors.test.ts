import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  domPositionOf,
  findAnchorRange,
  notifyTextLayoutChanged,
  onTextLayoutChanged,
  textOffsetOf,
  toBlockLocalRects,
  unionRect,
  wordsOfRange,
} from './TextAnchors';

describe('wordsOfRange', () => {
  it('hashes the documented example', () => {
    expect(wordsOfRange('abc', 0, 3, 'abc')).toEqual([{ id: 'word-0-3-tg8ar8', text: 'abc', startOffset: 0, endOffset: 3 }]);
  });

  it.each([
    ['alpha beta gamma', 2, 8, ['alpha', 'beta']],
    ['alpha beta gamma', 5, 6, []],
    ['alpha beta gamma', 8, 2, []],
    ['alpha beta gamma', -4, 99, ['alpha', 'beta', 'gamma']],
    ['alpha beta', 6.9, 7.2, ['beta']],
  ])('words of %j [%d, %d)', (text, start, end, expected) => {
    expect(wordsOfRange(text, start, end, 'e').map((w) => w.text)).toEqual(expected);
  });

  it('keeps a word its own bounds and caps the count and word length', () => {
    expect(wordsOfRange('alpha beta', 2, 3, 'e')[0]).toMatchObject({ startOffset: 0, endOffset: 5 });
    expect(wordsOfRange('w '.repeat(200), 0, 400, 'e')).toHaveLength(128);
    expect(wordsOfRange('x'.repeat(300), 0, 300, 'e')[0].text).toHaveLength(160);
  });
});

describe('findAnchorRange', () => {
  const anchor = (quote: string, startOffset: number, words?: Array<{ text: string; startOffset: number }>) => ({
    quote,
    startOffset,
    words: words?.map((w, i) => ({ id: `w${i}`, text: w.text, startOffset: w.startOffset, endOffset: w.startOffset + w.text.length })),
  });

  it.each([
    ['nearest of two occurrences', 'the cat and the cat', anchor('cat', 15), { startOffset: 16, endOffset: 19 }],
    ['first of equally near', 'ab ab', anchor('ab', 1), { startOffset: 0, endOffset: 2 }],
    ['offset past the end is clamped', 'one two one', anchor('one', 500), { startOffset: 8, endOffset: 11 }],
    ['whitespace changed, no words', 'say  hello   world now', anchor('hello world', 4), { startOffset: 5, endOffset: 18 }],
    [
      'words find it first',
      'say  hello   world now',
      anchor('hello world', 4, [
        { text: 'hello', startOffset: 4 },
        { text: 'world', startOffset: 10 },
      ]),
      { startOffset: 5, endOffset: 18 },
    ],
    ['empty quote', 'anything', anchor('   ', 0), null],
    ['missing phrase', 'anything', anchor('nothing here', 0), null],
  ])('%s', (_name, text, value, expected) => {
    expect(findAnchorRange(text, value)).toEqual(expected);
  });

  it('prefers whole words near their own offsets', () => {
    const found = findAnchorRange('cats cat dog', anchor('cat  dog', 0, [{ text: 'cat', startOffset: 0 }, { text: 'dog', startOffset: 9 }]));
    expect(found).toEqual({ startOffset: 5, endOffset: 12 });
  });
});

describe('DOM offsets', () => {
  const build = (html: string) => {
    const root = document.createElement('div');
    root.innerHTML = html;
    return root;
  };

  it('maps offsets to text nodes and back', () => {
    const root = build('ab<b>cd</b>ef');
    const b = root.querySelector('b')!;
    expect(domPositionOf(root, 3)).toEqual({ node: b.firstChild, offset: 1 });
    expect(domPositionOf(root, 2).node).toBe(root.firstChild);
    expect(textOffsetOf(root, b.firstChild!, 1)).toBe(3);
    expect(textOffsetOf(root, root, 2)).toBe(4);
    expect(textOffsetOf(root, document.createElement('i'), 0)).toBeNull();
  });

  it('handles empty blocks and offsets past the end', () => {
    const empty = build('');
    expect(domPositionOf(empty, 5)).toEqual({ node: empty, offset: 0 });
    const root = build('ab<i>cd</i>');
    const last = root.querySelector('i')!.firstChild!;
    expect(domPositionOf(root, 99)).toEqual({ node: last, offset: 2 });
  });
});

describe('block-local rectangles', () => {
  const block = { left: 100, top: 50, width: 400, height: 200 };

  it('converts three lines and drops a duplicate', () => {
    const lines = [
      { left: 110, top: 60, width: 300, height: 20 },
      { left: 110, top: 60.0001, width: 300, height: 20 },
      { left: 100, top: 80, width: 380, height: 20 },
      { left: 100, top: 100, width: 50, height: 20 },
    ];
    const rects = toBlockLocalRects(lines, { left: 100, top: 60, width: 380, height: 60 }, block, 2);
    expect(rects).toEqual([
      { x: 5, y: 5, width: 150, height: 10 },
      { x: 0, y: 15, width: 190, height: 10 },
      { x: 0, y: 25, width: 25, height: 10 },
    ]);
    expect(unionRect(rects!)).toEqual({ x: 0, y: 5, width: 190, height: 30 });
  });

  it('falls back to the bounding rectangle and rejects invalid blocks', () => {
    expect(toBlockLocalRects([{ left: 0, top: 0, width: 0, height: 5 }], { left: 120, top: 70, width: 10, height: 10 }, block, 1)).toEqual([
      { x: 20, y: 20, width: 10, height: 10 },
    ]);
    expect(toBlockLocalRects([], { left: 0, top: 0, width: 1, height: 1 }, { ...block, width: 0 }, 1)).toBeNull();
  });
});

describe('layout notification', () => {
  afterEach(() => vi.restoreAllMocks());

  it('delivers element ids until unsubscribed', () => {
    const seen: string[] = [];
    const stop = onTextLayoutChanged((id) => seen.push(id));
    notifyTextLayoutChanged('a');
    notifyTextLayoutChanged('*');
    stop();
    notifyTextLayoutChanged('b');
    expect(seen).toEqual(['a', '*']);
  });
});
