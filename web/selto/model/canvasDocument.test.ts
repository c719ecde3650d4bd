import { describe, expect, it } from 'vitest';
import {
  canvasDocumentsEqual,
  cloneCanvasDocument,
  normalizeCanvasDocument,
  normalizeCanvasElement,
  parseCanvasDocument,
  serializeCanvasDocument,
} from './canvasDocument';
import type { ArrowElement, CanvasDocument } from './types';

const EMPTY = '{"elements":[],"placements":[],"version":1}';

const rect = { type: 'rectangle', id: 'r1', x: 1, y: 2, width: 30, height: 40, fill: '#fff', stroke: '#000', radius: 4, strokeWidth: 2 };
const text = { type: 'text', id: 't1', x: 0, y: 0, width: 100, height: 20, color: '#111111', fontSize: 16, html: 'hi', textAlign: 'left' };
const media = { type: 'media', id: 'm1', x: 0, y: 0, width: 10, height: 10, kind: 'image', mimeType: 'image/png', name: 'a.png', size: 3 };
const arrow = { type: 'arrow', id: 'a1', x: 0, y: 0, width: 10, height: 10, startX: 0, startY: 0, endX: 10, endY: 0, stroke: '#000', strokeWidth: 2 };

function doc(elements: unknown[], placements?: unknown): unknown {
  return { version: 1, elements, placements };
}

function written(value: unknown): string {
  return serializeCanvasDocument(normalizeCanvasDocument(value));
}

describe('canvas document: whole-document rules', () => {
  it.each([
    ['the text 1 as version', { version: '1', elements: [] }],
    ['null', null],
    ['an array', []],
    ['missing elements', { version: 1 }],
    ['elements that are not an array', { version: 1, elements: {} }],
    ['version 2', { version: 2, elements: [] }],
  ])('%s reads as the empty document', (_name, value) => {
    expect(written(value)).toBe(EMPTY);
  });

  it('drops unknown keys and writes elements, placements, version in that order', () => {
    expect(written({ zzz: 1, placements: [], version: 1, elements: [] })).toBe(EMPTY);
  });

  it.each([
    ['empty text', ''],
    ['nothing', null],
    ['text that does not parse', '{"version":1,'],
  ])('parses %s as the empty document', (_name, textValue) => {
    expect(serializeCanvasDocument(parseCanvasDocument(textValue as string | null))).toBe(EMPTY);
  });
});

describe('canvas document: golden texts', () => {
  it.each([
    [
      'a rectangle, keys in fixed order, parentElementId dropped',
      { ...rect, parentElementId: 'x', parentObjectId: 'p' },
      '{"fill":"#fff","height":40,"id":"r1","radius":4,"stroke":"#000","strokeWidth":2,"type":"rectangle","width":30,"x":1,"y":2,"parentObjectId":"p"}',
    ],
    [
      'a text with valid leftBars',
      { ...text, leftBars: 2, parentElementId: 'c', parentObjectId: 'p' },
      '{"color":"#111111","fontSize":16,"height":20,"html":"hi","id":"t1","textAlign":"left","type":"text","width":100,"x":0,"y":0,"parentObjectId":"p","parentElementId":"c","leftBars":2}',
    ],
    [
      'a text with leftBars 3 loses them',
      { ...text, leftBars: 3 },
      '{"color":"#111111","fontSize":16,"height":20,"html":"hi","id":"t1","textAlign":"left","type":"text","width":100,"x":0,"y":0}',
    ],
    [
      'a media element without mediaId takes its id; name cut, size raised',
      { ...media, name: 'n'.repeat(300), size: -5, width: 0 },
      `{"height":10,"id":"m1","kind":"image","mediaId":"m1","mimeType":"image/png","name":"${'n'.repeat(240)}","size":0,"type":"media","width":1,"x":0,"y":0}`,
    ],
    [
      'an arrow without control points or curvature gets the midpoint',
      { ...arrow, headMode: 'sideways', strokeWidth: 0, width: 0, height: 0 },
      '{"controlPoints":[{"x":5,"y":0}],"endX":10,"endY":0,"headMode":"end","height":1,"id":"a1","startX":0,"startY":0,"stroke":"#000","strokeWidth":1,"type":"arrow","lineStyle":"solid","width":1,"x":0,"y":0}',
    ],
  ])('%s', (_name, element, expected) => {
    const out = normalizeCanvasElement(element);
    expect(JSON.stringify(out)).toBe(expected);
  });

  it.each([
    ['a textAlign outside the three values', { ...text, textAlign: 'justify' }],
    ['a media kind outside the four values', { ...media, kind: 'pdf' }],
    ['an unknown type', { ...rect, type: 'ellipse' }],
    ['a non-finite coordinate', { ...rect, x: Number.NaN }],
    ['a missing id', { ...rect, id: 5 }],
  ])('drops an element with %s', (_name, element) => {
    expect(normalizeCanvasElement(element)).toBeUndefined();
    expect(written(doc([element, rect]))).toContain('"elements":[{"fill"');
  });
});

describe('canvas document: placements', () => {
  it.each([
    ['six upper-case digits kept', '#ABCDEF', true],
    ['a colour name dropped', 'red', false],
    ['three digits dropped', '#abc', false],
  ])('fill %s', (_name, fill, kept) => {
    const out = normalizeCanvasDocument(doc([], [{ objectId: 'o', x: 1, y: 2, width: 3, height: 4, fill }]));
    expect(out.placements).toHaveLength(1);
    expect(out.placements[0].fill).toBe(kept ? fill : undefined);
    expect('fill' in out.placements[0]).toBe(kept);
  });

  it('writes height, objectId, width, x, y, fill, stroke and drops invalid entries', () => {
    const out = written(doc([], [{ stroke: '#000000', fill: '#111111', y: 2, x: 1, width: 3, objectId: 'o', height: 4 }, { objectId: 'o' }]));
    expect(out).toBe('{"elements":[],"placements":[{"height":4,"objectId":"o","width":3,"x":1,"y":2,"fill":"#111111","stroke":"#000000"}],"version":1}');
  });

  it('gives an empty list for placements that are not an array', () => {
    expect(written(doc([], 'x'))).toBe(EMPTY);
  });
});

describe('canvas document: arrows', () => {
  const asArrow = (value: unknown) => normalizeCanvasElement(value) as ArrowElement;

  it('keeps an empty control point list empty and cuts 40 points to 32', () => {
    expect(asArrow({ ...arrow, controlPoints: [] }).controlPoints).toEqual([]);
    const forty = Array.from({ length: 40 }, (_, i) => ({ x: i, y: i }));
    expect(asArrow({ ...arrow, controlPoints: [{ x: 'a' }, ...forty] }).controlPoints).toEqual(forty.slice(0, 32));
  });

  it('reads curvature 5 as 1 and never writes curvature', () => {
    const out = asArrow({ ...arrow, curvature: 5 });
    const one = asArrow({ ...arrow, curvature: 1 });
    expect(out.controlPoints).toEqual(one.controlPoints);
    // From (0,0) to (10,0): the normal is (0,1), offset 1 × 10 × 0.45.
    expect(out.controlPoints[0].x).toBeCloseTo(5);
    expect(out.controlPoints[0].y).toBeCloseTo(4.5);
    expect(JSON.stringify(out)).not.toContain('curvature');
  });

  it.each([
    ['offset 1.5 and no target is dropped', { offset: 1.5, side: 'top' }, undefined],
    ['offset 1.5 with an objectId becomes 1', { offset: 1.5, side: 'top', objectId: 'o' }, { offset: 1, side: 'top', objectId: 'o' }],
    ['a bad side is dropped', { offset: 0.5, side: 'middle', elementId: 'e' }, undefined],
    [
      'both targets and a clamped point',
      { point: { y: -3, x: 0.25 }, objectId: 'o', elementId: 'e', side: 'left', offset: -1 },
      { offset: 0, side: 'left', elementId: 'e', objectId: 'o', point: { x: 0.25, y: 0 } },
    ],
    ['a point with a non-finite member is left out', { offset: 0, side: 'left', elementId: 'e', point: { x: 1 } }, { offset: 0, side: 'left', elementId: 'e' }],
  ])('attachment: %s', (_name, attachment, expected) => {
    const out = asArrow({ ...arrow, startAttachment: attachment });
    expect(JSON.stringify(out.startAttachment)).toBe(JSON.stringify(expected));
  });

  it('repairs a text range and its words', () => {
    const range = {
      x: 1, y: 2, width: 0, height: 0, quote: 'q'.repeat(600), startOffset: 10.7, endOffset: 3,
      words: [{ id: ' w ', text: 'x', startOffset: 10, endOffset: 12 }],
    };
    const out = asArrow({ ...arrow, startAttachment: { offset: 0, side: 'top', elementId: 'e', textRange: range } });
    const textRange = out.startAttachment!.textRange!;
    expect(textRange.startOffset).toBe(10);
    expect(textRange.endOffset).toBe(10);
    expect(textRange.quote).toHaveLength(512);
    expect(textRange.width).toBe(1);
    expect(textRange.height).toBe(1);
    // The range is empty, so the word starts at its end and is dropped.
    expect(textRange.words).toBeUndefined();
    expect(Object.keys(textRange)).toEqual(['endOffset', 'height', 'quote', 'startOffset', 'width', 'x', 'y']);
  });

  it('keeps the first of equal word ids and drops words outside the range', () => {
    const range = {
      x: 0, y: 0, width: 5, height: 5, quote: 'hello world', startOffset: 10, endOffset: 30,
      words: [
        { id: 'before', text: 'a', startOffset: 0, endOffset: 10 },
        { id: ' w1 ', text: 'b', startOffset: 10.9, endOffset: 15.2 },
        { id: 'w1', text: 'c', startOffset: 16, endOffset: 20 },
        { id: 'long', text: 'd', startOffset: 20, endOffset: 5000 },
        { id: 'after', text: 'e', startOffset: 30, endOffset: 35 },
        { id: '', text: 'f', startOffset: 11, endOffset: 12 },
      ],
    };
    const out = asArrow({ ...arrow, endAttachment: { offset: 0, side: 'top', elementId: 'e', textRange: range } });
    expect(out.endAttachment!.textRange!.words).toEqual([
      { endOffset: 15, id: 'w1', startOffset: 10, text: 'b' },
      { endOffset: 532, id: 'long', startOffset: 20, text: 'd' },
    ]);
  });

  it('keeps showTextOutline only when exactly true and never a parentElementId', () => {
    expect(asArrow({ ...arrow, showTextOutline: 'yes', parentElementId: 'c' })).not.toHaveProperty('showTextOutline');
    expect(asArrow({ ...arrow, showTextOutline: true, parentElementId: 'c' })).toMatchObject({ showTextOutline: true });
    expect(asArrow({ ...arrow, parentElementId: 'c' })).not.toHaveProperty('parentElementId');
  });
});

describe('canvas document: idempotence and copies', () => {
  const messy = doc(
    [
      { ...arrow, curvature: -0.3, startAttachment: { offset: 2, side: 'top', objectId: 'o', textRange: { x: 0, y: 0, width: 9, height: 9, quote: 'q', startOffset: 0, endOffset: 4, words: [{ id: 'w', text: 't', startOffset: 1, endOffset: 2 }] } } },
      { ...text, html: '<font color="red">a</font><script>b</script><img src=x>' },
      { ...media, mediaId: 'other' },
      rect,
      'junk',
    ],
    [{ objectId: 'o', x: 0, y: 0, width: 1, height: 1, fill: 'blue' }],
  );

  it('normalising twice writes the same text as normalising once', () => {
    const once = normalizeCanvasDocument(messy);
    expect(serializeCanvasDocument(normalizeCanvasDocument(once))).toBe(serializeCanvasDocument(once));
    expect(parseCanvasDocument(serializeCanvasDocument(once))).toEqual(once);
  });

  it('sanitises the HTML of every text element it reads', () => {
    const textElement = normalizeCanvasDocument(messy).elements.find((element) => element.type === 'text');
    expect(textElement).toMatchObject({ html: '<span style="color: red;">a</span>b' });
  });

  it('does not change its argument', () => {
    const before = JSON.stringify(messy);
    normalizeCanvasDocument(messy);
    expect(JSON.stringify(messy)).toBe(before);
  });

  it('clones elements one level deep, control points included', () => {
    const original = normalizeCanvasDocument(messy);
    const copy = cloneCanvasDocument(original);
    expect(copy).toEqual(original);
    const a = copy.elements[0] as ArrowElement;
    a.controlPoints[0].x = 999;
    copy.placements[0].x = 999;
    expect((original.elements[0] as ArrowElement).controlPoints[0].x).not.toBe(999);
    expect(original.placements[0].x).toBe(0);
  });

  it('counts documents equal by their text, whatever the key order of the input', () => {
    const a: CanvasDocument = normalizeCanvasDocument(doc([rect]));
    const b = normalizeCanvasDocument(doc([Object.fromEntries(Object.entries(rect).reverse())]));
    expect(serializeCanvasDocument(a)).toBe(serializeCanvasDocument(b));
  });
});

describe('canvas document: equality', () => {
  const placement = { objectId: 'o', x: 0, y: 0, width: 1, height: 1 };
  const same = (a: unknown, b: unknown) => canvasDocumentsEqual(a as CanvasDocument, b as CanvasDocument);
  // Equal exactly when the stored texts are equal, whichever entries are shared or repaired.
  it.each([
    ['the same entries', doc([rect, text]), doc([rect, text]), true],
    ['equal copies of the entries', doc([rect, text]), doc([{ ...rect }, { ...text }]), true],
    ['one entry moved', doc([rect, text]), doc([{ ...rect, x: 2 }, text]), false],
    ['the entries in another order', doc([rect, text]), doc([text, rect]), false],
    ['one entry more', doc([rect, text]), doc([rect, text, arrow]), false],
    ['one entry fewer at the end', doc([rect, text, arrow]), doc([rect, text]), false],
    ['an entry the reader drops', doc([rect, 'junk', text]), doc([rect, text]), true],
    ['only entries the reader drops at the end', doc([rect, { type: 'rectangle' }]), doc([rect, 7]), true],
    ['a field the reader drops', doc([rect]), doc([{ ...rect, extra: 1 }]), true],
    ['HTML that sanitises alike', doc([{ ...text, html: '<b>hi</b><script>x</script>' }]), doc([{ ...text, html: '<b>hi</b>x' }]), true],
    ['another placement', doc([rect], [placement]), doc([rect], [{ ...placement, x: 5 }]), false],
    ['no placements and an empty list', doc([rect]), doc([rect], []), true],
    ['a document the reader refuses and an empty one', { version: 2, elements: [rect] }, doc([]), true],
  ])('%s', (_name, a, b, expected) => {
    expect(written(a) === written(b)).toBe(expected);
    expect(same(a, b)).toBe(expected);
    expect(same(b, a)).toBe(expected);
  });
});
