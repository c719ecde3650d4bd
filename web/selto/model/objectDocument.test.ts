import { describe, expect, it } from 'vitest';
import { cloneObjectDocument, normalizeObjectDocument, parseObjectDocument, serializeObjectDocument } from './objectDocument';
import { normalizeLibraryListing, normalizeObjectRecord, normalizeWorkspaceRecord } from './records';

const EMPTY = '{"elements":[],"version":1}';
const rect = { type: 'rectangle', id: 'r', x: 0, y: 0, width: 1, height: 1, fill: 'f', stroke: 's', radius: 0, strokeWidth: 1 };

describe('object document', () => {
  it.each([
    ['null', null, EMPTY],
    ['version 2', { version: 2, elements: [] }, EMPTY],
    ['elements missing', { version: 1, frame: { width: 1, height: 2 } }, EMPTY],
    [
      'rich text kept unsanitised, rectangles kept, the rest dropped',
      { version: 1, elements: [{ type: 'rich-text', id: 'a', html: '<script>x</script>' }, { type: 'text', id: 't' }, rect, { type: 'rich-text', id: 1, html: '' }] },
      '{"elements":[{"html":"<script>x</script>","id":"a","type":"rich-text"},{"fill":"f","height":1,"id":"r","radius":0,"stroke":"s","strokeWidth":1,"type":"rectangle","width":1,"x":0,"y":0}],"version":1}',
    ],
    ['a frame with both sizes, unclamped', { frame: { width: -5, height: 9e9 }, elements: [], version: 1 }, '{"elements":[],"version":1,"frame":{"height":9000000000,"width":-5}}'],
    ['a frame missing a size is dropped', { version: 1, elements: [], frame: { width: 5 } }, EMPTY],
  ])('%s', (_name, value, expected) => {
    expect(serializeObjectDocument(normalizeObjectDocument(value))).toBe(expected);
  });

  it('parses empty or broken text as the empty document and is idempotent', () => {
    expect(serializeObjectDocument(parseObjectDocument(''))).toBe(EMPTY);
    expect(serializeObjectDocument(parseObjectDocument('{'))).toBe(EMPTY);
    const text = serializeObjectDocument(normalizeObjectDocument({ version: 1, elements: [rect], frame: { width: 3, height: 4 } }));
    expect(serializeObjectDocument(parseObjectDocument(text))).toBe(text);
  });

  it('clones the frame and each element', () => {
    const original = normalizeObjectDocument({ version: 1, elements: [rect], frame: { width: 3, height: 4 } });
    const copy = cloneObjectDocument(original);
    copy.frame!.width = 99;
    (copy.elements[0] as { x: number }).x = 99;
    expect(original.frame!.width).toBe(3);
    expect((original.elements[0] as { x: number }).x).toBe(0);
  });
});

describe('record readers', () => {
  it('builds an object record from documentJson, or normalises a stored document', () => {
    const fromIpc = normalizeObjectRecord({ documentJson: '', id: 'o', title: 'T', type: 'Knowledge object' });
    expect(fromIpc).toEqual({ document: { elements: [], version: 1 }, id: 'o', title: 'T', type: 'Knowledge object' });
    expect('warning' in fromIpc).toBe(false);
    const stored = normalizeObjectRecord({ document: { version: 1, elements: [], frame: { width: 1, height: 2 } }, id: 'o', title: 'T', type: 'K', warning: 'w' });
    expect(stored.document.frame).toEqual({ height: 2, width: 1 });
    expect(stored.warning).toBe('w');
  });

  it('fills missing arrays of workspace records and listings', () => {
    expect(normalizeWorkspaceRecord({ id: 'w', name: 'n', path: 'p' })).toEqual({ id: 'w', name: 'n', objects: [], path: 'p', warnings: [] });
    expect(normalizeLibraryListing({})).toEqual({ files: [], warnings: [] });
    expect(normalizeLibraryListing({ files: [{ id: 'a', name: 'b', path: 'c', warning: 'x' }], warnings: ['w'] })).toEqual({
      files: [{ id: 'a', name: 'b', path: 'c', warning: 'x' }],
      warnings: ['w'],
    });
  });
});
