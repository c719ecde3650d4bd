import { describe, expect, it } from 'vitest';
import { searchCanvas } from './canvasSearch';
import { childrenByParent, elementSubtree, panelElementIds } from './elementTree';
import { normalizeCanvasDocument } from './canvasDocument';
import type { CanvasElement, ObjectRecord, WorkspaceRecord } from './types';

const object = (id: string, title: string): ObjectRecord => ({ document: { elements: [], version: 1 }, id, title, type: 'Knowledge object' });
const workspace = (objects: ObjectRecord[]): WorkspaceRecord => ({ id: 'w', name: 'W', objects, path: 'p', warnings: [] });
const box = { x: 0, y: 0, width: 10, height: 10 };
const card = (id: string, extra: object = {}) => ({ ...box, type: 'rectangle', id, fill: '#fff', stroke: '#000', radius: 0, strokeWidth: 1, ...extra });
const text = (id: string, html: string, extra: object = {}) => ({ ...box, type: 'text', id, html, color: '#000', fontSize: 12, textAlign: 'left', ...extra });
const elements = (list: unknown[]): CanvasElement[] => normalizeCanvasDocument({ version: 1, elements: list }).elements;

describe('searchCanvas', () => {
  const doc = elements([
    card('c1'),
    card('c2', { parentObjectId: 'p1' }),
    text('t1', '<b>Hello</b> world', { parentElementId: 'c2', parentObjectId: 'p1' }),
    card('c3'),
    { ...box, type: 'media', id: 'm1', kind: 'image', mimeType: 'image/png', name: '  ', size: 1, parentObjectId: 'p1' },
    { ...box, type: 'arrow', id: 'a1', startX: 0, startY: 0, endX: 1, endY: 1, stroke: '#000', strokeWidth: 1, startAttachment: { offset: 0, side: 'top', elementId: 't1', textRange: { x: 0, y: 0, width: 1, height: 1, startOffset: 0, endOffset: 5, quote: ` ${'q'.repeat(80)} ` } } },
    { ...box, type: 'arrow', id: 'a2', startX: 0, startY: 0, endX: 1, endY: 1, stroke: '#000', strokeWidth: 1 },
  ]);
  const ws = workspace([object('p1', '  Ideas '), object('p2', '')]);

  it.each([
    ['card', ['element:c1', 'element:c2', 'element:t1', 'element:c3']],
    ['knowledge', ['panel:p1', 'panel:p2']],
    ['HELLO', ['element:t1']],
    ['image/png', ['element:m1']],
    ['qqqq', ['element:a1']],
    ['arrow · canvas', ['element:a2']],
    ['   ', []],
  ])('query %j finds %j', (query, keys) => {
    expect(searchCanvas(ws, doc, query).map((result) => result.key)).toEqual(keys);
  });

  it('labels and subtitles each kind', () => {
    const all = searchCanvas(ws, doc, ' ', 50);
    expect(all).toEqual([]);
    const byId = Object.fromEntries(
      [...searchCanvas(ws, doc, 'panel'), ...searchCanvas(ws, doc, 'card'), ...searchCanvas(ws, doc, 'arrow'), ...searchCanvas(ws, doc, 'image')].map((r) => [r.id, [r.label, r.subtitle]]),
    );
    expect(byId).toMatchObject({
      p1: ['Ideas', 'Panel'],
      p2: ['Untitled panel', 'Panel'],
      c2: ['Card 2', 'Card · Panel'],
      c3: ['Card 3', 'Card · Canvas'],
      m1: ['Untitled media', 'image · Panel'],
      a1: ['Arrow', `Arrow · “${'q'.repeat(72)}…”`],
      a2: ['Arrow', 'Arrow · Canvas'],
    });
    expect(searchCanvas(ws, doc, 'hello')[0]).toMatchObject({ label: 'Hello world', subtitle: 'Text · Card' });
  });

  it('numbers the third rectangle Card 3 even when the first two do not match', () => {
    expect(searchCanvas(ws, doc, 'card 3').map((r) => r.label)).toEqual(['Card 3']);
  });

  it('stops at the limit: 60 matching panels give the first 50 and no elements', () => {
    const many = workspace(Array.from({ length: 60 }, (_, i) => object(`p${i}`, `card ${i}`)));
    const results = searchCanvas(many, doc, 'card');
    expect(results).toHaveLength(50);
    expect(results.every((r) => r.kind === 'panel')).toBe(true);
    expect(results[49].id).toBe('p49');
  });

  it('gives nothing without a workspace or with a limit of 0', () => {
    expect(searchCanvas(null, doc, 'card')).toEqual([]);
    expect(searchCanvas(ws, doc, 'card', 0)).toEqual([]);
  });
});

describe('element tree', () => {
  const list = elements([
    card('c1', { parentObjectId: 'p' }),
    text('t1', 'a', { parentElementId: 'c1' }),
    text('t2', 'b', { parentElementId: 'c1', parentObjectId: 'p' }),
    text('loopA', 'x', { parentElementId: 'loopB' }),
    text('loopB', 'y', { parentElementId: 'loopA' }),
    card('free'),
  ]);

  it('maps cards to their children in document order', () => {
    expect(childrenByParent(list).get('c1')).toEqual(['t1', 't2']);
  });

  it('collects a subtree once even through a loop', () => {
    expect([...elementSubtree(list, 'loopA')].sort()).toEqual(['loopA', 'loopB']);
  });

  it('counts a descendant as part of the panel even without parentObjectId', () => {
    const doc = { elements: list, placements: [], version: 1 as const };
    expect([...panelElementIds(doc, 'p')].sort()).toEqual(['c1', 't1', 't2']);
  });
});

describe('content of panels that are gone', () => {
  const elements = normalizeCanvasDocument({
    elements: [
      card('ghost', { parentObjectId: 'gone' }),
      text('inside', 'ghost words', { parentObjectId: 'gone', parentElementId: 'ghost' }),
      text('kept', 'kept words', { parentObjectId: 'P' }),
      text('free', 'free words'),
    ],
    version: 1,
  }).elements;

  it.each([
    ['words', ['kept', 'free']],
    ['ghost', []],
    ['card', []],
  ])('a search for %j finds only content of panels that exist', (query, ids) => {
    const found = searchCanvas(workspace([object('P', 'Notes')]), elements, query).filter((r) => r.kind === 'element');
    expect(found.map((r) => r.id)).toEqual(ids);
  });
});
