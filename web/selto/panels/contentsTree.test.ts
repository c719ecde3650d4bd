import { describe, expect, it } from 'vitest';
import type { CanvasElement, WorkspaceRecord } from '../model';
import { buildContentsTree, contentsRows, contentsWindow, rowButtonName, shownRowCount, visibleRows, type ContentsRow } from './contentsTree';

const panel = (id: string, title: string) => ({ id, title, type: 'note', document: { elements: [], version: 1 as const } });
const workspace = (...objects: ReturnType<typeof panel>[]): WorkspaceRecord => ({ id: 'w', name: 'W', path: '/w', warnings: [], objects });
const card = (id: string, extra: object = {}) => ({ id, type: 'rectangle', x: 0, y: 0, width: 10, height: 10, ...extra }) as unknown as CanvasElement;
const text = (id: string, html: string, extra: object = {}) => ({ id, type: 'text', html, x: 0, y: 0, width: 10, height: 10, ...extra }) as unknown as CanvasElement;
const arrow = (id: string, extra: object = {}) => ({ id, type: 'arrow', x: 0, y: 0, width: 1, height: 1, ...extra }) as unknown as CanvasElement;
const media = (id: string, name: string, extra: object = {}) => ({ id, type: 'media', kind: 'image', name, x: 0, y: 0, width: 1, height: 1, ...extra }) as unknown as CanvasElement;

function tree(ws: WorkspaceRecord, elements: CanvasElement[], placed: string[] = [], selected: { kind: 'panel' | 'element'; id: string }[] = []) {
  return buildContentsTree(contentsRows(ws, elements, new Set(placed), selected));
}
const shape = (rows: ContentsRow[]): unknown => rows.map((row) => [row.key, row.subtitle, row.depth, shape(row.children)]);

describe('contents tree', () => {
  it('nests a card, its text and an arrow from that text, with subtitles', () => {
    const ws = workspace(panel('p1', 'One'), panel('p2', 'Two'));
    const rows = tree(ws, [card('c'), text('t', '<p>Hello</p>', { parentElementId: 'c' }), arrow('a', { startAttachment: { elementId: 't' } })]);
    expect(shape(rows)).toEqual([
      ['panel:p1', 'Panel', 0, []],
      ['panel:p2', 'Panel', 0, []],
      ['card:c', 'Card · Canvas', 0, [['text:t', 'Text · Card', 1, [['arrow:a', 'Arrow · Text', 2, []]]]]],
    ]);
  });

  it('puts elements of a panel under it and labels them by place; content of a panel that is gone has no row', () => {
    const ws = workspace(panel('p', 'P'));
    const rows = tree(ws, [card('c', { parentObjectId: 'p' }), media('m', 'pic.png', { parentObjectId: 'p' }), arrow('a', { parentObjectId: 'gone' })], ['p']);
    expect(shape(rows)).toEqual([['panel:p', 'Panel', 0, [['card:c', 'Card · Panel', 1, []], ['media:m', 'image · Panel', 1, []]]]]);
    expect(rowButtonName(rows[0])).toBe('Focus P on canvas');
    expect(rowButtonName({ ...rows[0], placed: false })).toBe('Place P on canvas');
  });

  it.each([
    ['a deleted parent element', [text('t', 'x', { parentElementId: 'gone' })], [['text:t', 'Text · Canvas', 0, []]]],
    ['an arrow as parent', [arrow('a'), text('t', 'x', { parentElementId: 'a' })], [['arrow:a', 'Arrow · Canvas', 0, []], ['text:t', 'Text · Canvas', 0, []]]],
    ['a self parent', [card('c', { parentElementId: 'c' })], [['card:c', 'Card · Canvas', 0, []]]],
    ['a cycle', [card('a', { parentElementId: 'b' }), card('b', { parentElementId: 'a' })], [['card:a', 'Card · Canvas', 0, []], ['card:b', 'Card · Canvas', 0, []]]],
    ['a duplicate id', [card('c'), card('c')], [['card:c', 'Card · Canvas', 0, []]]],
  ])('makes top-level rows of %s', (_name, elements, expected) => {
    expect(shape(tree(workspace(), elements as CanvasElement[]))).toEqual(expected);
  });

  it('numbers cards in document order and marks selection through parents', () => {
    const ws = workspace(panel('p', 'P'));
    const rows = tree(ws, [card('c1'), card('c2', { parentObjectId: 'p' })], [], [{ kind: 'panel', id: 'p' }]);
    expect(rows[0].selected).toBe(true);
    expect(rows[0].children[0].label).toBe('Card 2');
    expect(rows[0].children[0].selected).toBe(true);
    expect(rows[1].label).toBe('Card 1');
    expect(rows[1].selected).toBe(false);
  });

  it('hides the descendants of a collapsed row', () => {
    const ws = workspace(panel('p', 'P'));
    const rows = tree(ws, [card('c', { parentObjectId: 'p' }), text('t', 'x', { parentElementId: 'c', parentObjectId: 'p' })]);
    expect(visibleRows(rows, new Set()).map((row) => row.key)).toEqual(['panel:p', 'card:c', 'text:t']);
    expect(visibleRows(rows, new Set(['card:c'])).map((row) => row.key)).toEqual(['panel:p', 'card:c']);
    expect(visibleRows(rows, new Set(['panel:p'])).map((row) => row.key)).toEqual(['panel:p']);
  });
});

describe('content of panels that are gone', () => {
  it('lists no row for it, nor for what lies inside it', () => {
    const rows = tree(workspace(panel('P', 'Notes')), [
      card('ghost', { parentObjectId: 'gone' }),
      text('inside', 'ghost words', { parentObjectId: 'gone', parentElementId: 'ghost' }),
      card('kept', { parentObjectId: 'P' }),
    ]);
    expect(shape(rows)).toEqual([['panel:P', 'Panel', 0, [['card:kept', 'Card · Panel', 1, []]]]]);
  });
});

describe('contents window', () => {
  const pitch = 40;
  it.each([
    { name: 'a short tree is drawn in full', counts: [1, 3, 1], scrollTop: 0, expected: { start: 0, end: 3, rowsBefore: 0, rowsAfter: 0 } },
    { name: 'the top of a long tree: the visible rows and the overscan', counts: Array(1000).fill(1), scrollTop: 0, expected: { start: 0, end: 44, rowsBefore: 0, rowsAfter: 956 } },
    { name: 'scrolled down: rows before are skipped, their space kept', counts: Array(1000).fill(1), scrollTop: 400 * pitch, expected: { start: 376, end: 444, rowsBefore: 376, rowsAfter: 556 } },
    { name: 'the bottom of a long tree', counts: Array(1000).fill(1), scrollTop: 990 * pitch, expected: { start: 966, end: 1000, rowsBefore: 966, rowsAfter: 0 } },
    { name: 'an entry with open children is drawn whole when any of its rows is in view', counts: [...Array(500).fill(1), 13, ...Array(500).fill(1)], scrollTop: 530 * pitch, expected: { start: 500, end: 562, rowsBefore: 500, rowsAfter: 439 } },
  ])('$name', ({ counts, scrollTop, expected }) => {
    expect(contentsWindow(counts, { scrollTop, height: 20 * pitch, pitch })).toEqual(expected);
  });

  it('draws only the first rows of a long tree until its row pitch is known', () => {
    expect(contentsWindow(Array(1000).fill(1), { scrollTop: 0, height: 800, pitch: 0 })).toEqual({ start: 0, end: 48, rowsBefore: 0, rowsAfter: 952 });
  });

  it('counts a collapsed entry as one row and an open one with all its open descendants', () => {
    const ws = workspace(panel('p', 'P'));
    const [top] = tree(ws, [card('c', { parentObjectId: 'p' }), text('t', '<p>x</p>', { parentElementId: 'c', parentObjectId: 'p' }), card('d', { parentObjectId: 'p' })], ['p']);
    expect(shownRowCount(top, new Set())).toBe(4);
    expect(shownRowCount(top, new Set(['card:c']))).toBe(3);
    expect(shownRowCount(top, new Set(['panel:p']))).toBe(1);
  });
});
