import { describe, expect, it } from 'vitest';
import { findTextMatch } from './textSearchMatch';
import { clampTextSize, formatShortcut, measuredTextHeight, textKeySize } from './textBlockSize';
import { buildAnchor, trimmedPhrase } from './TextSelection';
import { transferContent } from './htmlTransfer';

describe('search match', () => {
  it.each([
    ['Alpha Beta gamma', 'beta', { start: 6, end: 10 }],
    ['Alpha\n  Beta', 'alpha   beta', { start: 0, end: 12 }],
    ['Alpha Beta', 'ALPHA BETA', { start: 0, end: 10 }],
    ['a.b c', 'a.b', { start: 0, end: 3 }],
    ['abc', 'a.c', null],
    ['abc', '   ', null],
  ])('%j for %j', (text, query, expected) => {
    expect(findTextMatch(text, query)).toEqual(expected);
  });
});

describe('sizes', () => {
  it('never saves a height below 48', () => {
    expect(measuredTextHeight(20, { clientHeight: 0, scrollHeight: 10, scale: 1 })).toBe(48);
    expect(measuredTextHeight(48, { clientHeight: 125, scrollHeight: 90, scale: 1.25 })).toBe(100);
    expect(measuredTextHeight(48, { clientHeight: 60, scrollHeight: 120, scale: 1 })).toBe(124);
    expect(measuredTextHeight(48, { clientHeight: 60, scrollHeight: 120, scale: 1 }, 90)).toBe(90);
  });

  it('resizes between 100 × 48 and the host bounds', () => {
    expect(clampTextSize(10, 10, 1800, 500)).toEqual({ width: 100, height: 48 });
    expect(clampTextSize(5000, 5000, 1800, 500)).toEqual({ width: 1800, height: 500 });
    expect(textKeySize('ArrowRight', true, { width: 260, height: 48 }, 1800, 500)).toEqual({ width: 300, height: 48 });
    expect(textKeySize('ArrowUp', false, { width: 260, height: 48 }, 1800, 500)).toEqual({ width: 260, height: 48 });
  });

  it.each([
    [{ key: 'b', ctrlKey: true }, 'bold'],
    [{ key: 'i', metaKey: true }, 'italic'],
    [{ key: 'U', ctrlKey: true }, 'underline'],
    [{ key: 'X', ctrlKey: true, shiftKey: true }, 'strikeThrough'],
    [{ key: 'b', ctrlKey: true, altKey: true }, null],
    [{ key: 'B', ctrlKey: true, shiftKey: true }, null],
    [{ key: 'b', ctrlKey: true, isComposing: true }, null],
    [{ key: 'b' }, null],
  ])('shortcut %j', (event, command) => {
    expect(formatShortcut({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...event })).toBe(command);
  });
});

describe('phrase anchors', () => {
  it('trims whitespace off the selection and collapses line breaks in the quote', () => {
    expect(trimmedPhrase('say  hello  now', 3, 12)).toEqual({ start: 5, end: 10, quote: 'hello' });
    expect(trimmedPhrase('one\ntwo', 0, 7)).toEqual({ start: 0, end: 7, quote: 'one two' });
    expect(trimmedPhrase('a   b', 1, 4)).toBeNull();
  });

  it('measures the box in canvas units at the given scale', () => {
    const anchor = buildAnchor(
      'say hello now',
      { start: 4, end: 9 },
      {
        scale: 2,
        width: 260,
        height: 48,
        fontSize: 16,
        blockRect: { left: 100, top: 100 },
        rangeRect: { left: 140, top: 110, width: 60, height: 30 },
        scrollHeight: 40,
      },
      't1',
    );
    expect(anchor).toMatchObject({ startOffset: 4, endOffset: 9, quote: 'hello', x: 20, y: 5, width: 30, height: 15 });
    expect(anchor?.words?.map((w) => w.text)).toEqual(['hello']);
  });
});

describe('pasted and dropped content', () => {
  const data = (entries: Record<string, string>) => ({ types: Object.keys(entries), getData: (type: string) => entries[type] ?? '' });

  it('sanitises HTML and falls back to plain text', () => {
    const html = transferContent(data({ 'text/html': '<b onclick="x()">bold</b><script>alert(1)</script>', 'text/plain': 'bold' }));
    expect(html?.kind).toBe('html');
    expect(html && html.kind === 'html' ? html.html : '').not.toMatch(/onclick|script/);
    expect(transferContent(data({ 'text/plain': 'plain <b>' }))).toEqual({ kind: 'text', text: 'plain <b>' });
    expect(transferContent(data({}))).toBeNull();
  });
});
