import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  anchorLineRects,
  domPositionOf,
  findAnchorRange,
  forgetTextBlocks,
  heldTextBlocks,
  notifyAllTextLayoutChanged,
  notifyTextLayoutChanged,
  onTextLayoutChanged,
  onTextLayoutChangedOf,
  setCanvasRenderZoom,
  textBlockSize,
  TEXT_LAYOUT_CHANGED,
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

  it('keeps one window listener for all blocks, removed with the last subscription', () => {
    const added = vi.spyOn(window, 'addEventListener');
    const removed = vi.spyOn(window, 'removeEventListener');
    const layoutCalls = (spy: typeof added) => spy.mock.calls.filter(([type]) => type === TEXT_LAYOUT_CHANGED).length;
    const stops = Array.from({ length: 200 }, (_, i) => onTextLayoutChangedOf([`block-${i}`], () => {}));
    const everything = onTextLayoutChanged(() => {});
    expect(layoutCalls(added)).toBe(1);
    for (const stop of stops) stop();
    expect(layoutCalls(removed)).toBe(0);
    everything();
    everything();
    expect(layoutCalls(removed)).toBe(1);
    const again = onTextLayoutChangedOf(['block-0'], () => {});
    expect(layoutCalls(added)).toBe(2);
    again();
    expect(layoutCalls(removed)).toBe(2);
  });

  it('brings a block notification to that block and a notification for all to every block once', () => {
    const seen: string[] = [];
    const stops = [
      onTextLayoutChangedOf(['a'], (id) => seen.push(`a<-${id}`)),
      onTextLayoutChangedOf(['b'], (id) => seen.push(`b<-${id}`)),
      // An arrow between a and b.
      onTextLayoutChangedOf(['a', 'b', 'a'], (id) => seen.push(`ab<-${id}`)),
      onTextLayoutChanged((id) => seen.push(`any<-${id}`)),
    ];
    const cases: Array<[() => void, string[]]> = [
      [() => notifyTextLayoutChanged('a'), ['a<-a', 'ab<-a', 'any<-a']],
      [() => notifyTextLayoutChanged('b'), ['b<-b', 'ab<-b', 'any<-b']],
      [() => notifyTextLayoutChanged('c'), ['any<-c']],
      [() => notifyAllTextLayoutChanged(), ['a<-*', 'b<-*', 'ab<-*', 'any<-*']],
    ];
    for (const [notify, expected] of cases) {
      seen.length = 0;
      notify();
      expect(seen.sort()).toEqual([...expected].sort());
    }
    stops[0]();
    seen.length = 0;
    notifyTextLayoutChanged('a');
    expect(seen.sort()).toEqual(['ab<-a', 'any<-a']);
    for (const stop of stops) stop();
    seen.length = 0;
    notifyAllTextLayoutChanged();
    expect(seen).toEqual([]);
  });

  it('skips a subscription that an earlier callback of the same notification stopped', () => {
    const seen: string[] = [];
    let stopSecond = () => {};
    const stopFirst = onTextLayoutChangedOf(['a'], () => {
      seen.push('first');
      stopSecond();
    });
    stopSecond = onTextLayoutChangedOf(['a'], () => seen.push('second'));
    notifyTextLayoutChanged('a');
    stopFirst();
    expect(seen).toEqual(['first']);
  });
});

describe('phrase measurements', () => {
  // A block at (100, 50) whose phrase lies on one line at (110, 60), 40 by 20, times the zoom.
  let zoom = 1;
  let reads = 0;
  let block: HTMLElement;
  // Measurements outlive a test; each uses a block of its own.
  let id = '';
  let blocks = 0;
  const anchor = { quote: 'beta', startOffset: 6, endOffset: 10, x: 0, y: 0, width: 1, height: 1 };
  const box = (left: number, top: number, width: number, height: number) => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top }) as DOMRect;

  beforeEach(() => {
    zoom = 1;
    reads = 0;
    setCanvasRenderZoom(1);
    vi.spyOn(Range.prototype, 'getClientRects').mockImplementation(() => {
      reads += 1;
      return [box(110 * zoom, 60 * zoom, 40 * zoom, 20 * zoom)] as unknown as DOMRectList;
    });
    vi.spyOn(Range.prototype, 'getBoundingClientRect').mockImplementation(() => box(110 * zoom, 60 * zoom, 40 * zoom, 20 * zoom));
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(() => box(100 * zoom, 50 * zoom, 200 * zoom, 80 * zoom));
    block = document.createElement('div');
    block.className = 'canvas-text-block';
    id = `m${++blocks}`;
    block.setAttribute('data-canvas-element-id', id);
    block.style.width = '200px';
    block.innerHTML = '<div class="canvas-text-surface">alpha beta gamma</div>';
    document.body.append(block);
  });

  afterEach(() => {
    block.remove();
    vi.restoreAllMocks();
    setCanvasRenderZoom(1);
  });

  it('measures a phrase once until its block changes, in the units of the scale asked for', () => {
    expect(anchorLineRects(id, anchor, 1)).toEqual([{ x: 10, y: 10, width: 40, height: 20 }]);
    expect(anchorLineRects(id, anchor, 2)).toEqual([{ x: 5, y: 5, width: 20, height: 10 }]);
    expect(textBlockSize(id, 1)).toEqual({ width: 200, height: 80 });
    expect(reads).toBe(1);
    block.style.textAlign = 'center';
    anchorLineRects(id, anchor, 1);
    expect(reads).toBe(2);
    block.querySelector('.canvas-text-surface')!.textContent = 'beta alpha gamma';
    expect(anchorLineRects(id, { ...anchor, startOffset: 0, endOffset: 4 }, 1)).toEqual([{ x: 10, y: 10, width: 40, height: 20 }]);
    expect(reads).toBe(3);
    block.remove();
    expect(anchorLineRects(id, anchor, 1)).toBeNull();
  });

  it('follows a zoom without reading layout, and measures again when the layout change is announced', () => {
    anchorLineRects(id, anchor, 1);
    zoom = 2;
    setCanvasRenderZoom(2);
    expect(anchorLineRects(id, anchor, 2)).toEqual([{ x: 10, y: 10, width: 40, height: 20 }]);
    expect(reads).toBe(1);
    // The announcement measures before its subscribers run; what they read then is ready.
    let readsSeen = -1;
    const stop = onTextLayoutChangedOf([id], () => (readsSeen = reads));
    notifyAllTextLayoutChanged();
    stop();
    expect(readsSeen).toBe(2);
    expect(anchorLineRects(id, anchor, 2)).toEqual([{ x: 10, y: 10, width: 40, height: 20 }]);
    expect(reads).toBe(2);
    // What nobody read since the last announcement is dropped at the next one, not measured.
    notifyTextLayoutChanged(id);
    notifyTextLayoutChanged(id);
    expect(reads).toBe(3);
  });

  it('measures again after the application scale changes, whoever announces it', () => {
    anchorLineRects(id, anchor, 1);
    expect(reads).toBe(1);
    zoom = 2;
    document.documentElement.style.setProperty('--app-scale', '2');
    try {
      // The appearance settings send the layout event to the window themselves.
      window.dispatchEvent(new CustomEvent('trelvo:text-layout-changed', { detail: { elementId: '*' } }));
      expect(anchorLineRects(id, anchor, 2)).toEqual([{ x: 10, y: 10, width: 40, height: 20 }]);
      expect(reads).toBe(2);
    } finally {
      document.documentElement.style.removeProperty('--app-scale');
    }
  });

  it('holds no surface or measurement of a canvas that went, and measures afresh afterwards', () => {
    forgetTextBlocks();
    anchorLineRects(id, anchor, 1);
    textBlockSize(id, 1);
    expect(heldTextBlocks()).toEqual({ surfaces: 1, phrases: 1, blocks: 1 });
    // The block leaves the page with its canvas; nothing asks for its id again.
    block.remove();
    forgetTextBlocks();
    expect(heldTextBlocks()).toEqual({ surfaces: 0, phrases: 0, blocks: 0 });
    document.body.append(block);
    expect(anchorLineRects(id, anchor, 1)).toEqual([{ x: 10, y: 10, width: 40, height: 20 }]);
    expect(reads).toBe(2);
  });
});
