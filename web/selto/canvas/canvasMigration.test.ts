import { describe, expect, it } from 'vitest';
import type { CanvasElement, ObjectRecord, WorkspaceRecord } from '../model';
import { card, doc, text } from './controllerTestKit';
import { ghostPanelIds, migratedCanvasDocument, withoutPanels } from './canvasMigration';

const object = (id: string, extra: Partial<ObjectRecord> = {}): ObjectRecord => ({ id, title: id, type: 'Knowledge object', document: { elements: [], version: 1 }, ...extra });
const workspace = (objects: ObjectRecord[], warnings: string[] = []): WorkspaceRecord => ({ id: 'W', name: 'W', objects, path: '', warnings });
const placement = (objectId: string) => ({ height: 286, objectId, width: 360, x: 0, y: 0 });

describe('canvasMigration', () => {
  it.each([
    ['content and placements of a panel not held', workspace([object('P')]), ['gone']],
    ['nothing while the workspace has a warning', workspace([object('P')], ['unreadable']), []],
    ['nothing while a panel could not be read', workspace([object('P', { warning: 'unreadable' })]), []],
  ])('ghost panels: %s', (_name, record, expected) => {
    const document = doc([card('a', { parentObjectId: 'gone' }), card('b', { parentObjectId: 'P' })], [placement('P'), placement('gone')]);
    expect([...ghostPanelIds(record, document)]).toEqual(expected);
  });

  it('dropping a panel takes its content and placement and the attachments to them', () => {
    const arrow = { type: 'arrow', id: 'arrow', startAttachment: { elementId: 'a', offset: 0.5, side: 'left' }, endAttachment: { objectId: 'P', offset: 0.5, side: 'left' } } as unknown as CanvasElement;
    const document = doc([card('a', { parentObjectId: 'P' }), card('free'), arrow], [placement('P'), placement('Q')]);
    const result = withoutPanels(document, new Set(['P']));
    expect(result.elements.map((e) => e.id)).toEqual(['free', 'arrow']);
    expect(result.placements.map((p) => p.objectId)).toEqual(['Q']);
    expect(result.elements[1]).not.toHaveProperty('startAttachment');
    expect(result.elements[1]).not.toHaveProperty('endAttachment');
    expect(withoutPanels(document, new Set())).toBe(document);
  });

  it('copies a panel document element in once and keeps a loaded document that needs nothing', () => {
    const record = workspace([object('P', { document: { elements: [{ html: 'old', id: 't', type: 'rich-text' }], version: 1 } })]);
    const migrated = migratedCanvasDocument(record, doc([], [placement('P')]), [], []);
    expect(migrated.elements).toMatchObject([{ id: 't', type: 'text', parentObjectId: 'P' }]);
    const loaded = doc([text('t', { parentObjectId: 'P' })], [placement('P')]);
    expect(migratedCanvasDocument(record, loaded, [], [])).toBe(loaded);
  });
});
