// Stored media blobs that no document holds any more.
import { beforeEach, describe, expect, it } from 'vitest';
import { emptyCanvasDocument, normalizeCanvasDocument, type CanvasDocument, type ObjectRecord } from '../model';
import { OrphanMedia } from './OrphanMedia';
import { CanvasController } from './CanvasController';
import { CanvasState } from '../state/CanvasState';
import { ControllerRig, doc, FakeGateway, media } from './controllerTestKit';

describe('OrphanMedia', () => {
  let rig: ControllerRig;
  let gateway: FakeGateway;
  let state: CanvasState;
  let canvas: CanvasController;

  function build(objects: ObjectRecord[] = []) {
    rig = new ControllerRig(objects);
    ({ gateway, state, canvas } = rig);
  }

  const enter = () => rig.enter();

  beforeEach(() => build());

  describe('sweeping', () => {
    it('sweeps blobs an earlier run left behind at the first load, and only those', async () => {
      const kept = 'aaaaaaaa-0000-4000-8000-000000000001';
      const left = 'bbbbbbbb-0000-4000-8000-000000000002';
      gateway.listsMedia = true;
      gateway.failListing = 1;
      for (const id of [kept, left]) gateway.media.set(`W:${id}`, new Blob(['x']));
      // The document may spell an identifier in capitals; the store names it in lower case.
      gateway.stored.set('W', { ...emptyCanvasDocument(), elements: [media(kept.toUpperCase())] });
      await enter();
      expect(gateway.deletedMedia).toEqual([]);
      // A failed listing is tried again at the next load.
      canvas.leaveWorkspace('W');
      await enter();
      expect(gateway.deletedMedia).toEqual([left]);
      // Media added in this run is never swept, even before the document holds it.
      await canvas.media.store('W', 'cccccccc-0000-4000-8000-000000000003', new Blob(['y']));
      canvas.leaveWorkspace('W');
      await enter();
      expect(gateway.listings).toBe(2);
      expect([...gateway.media.keys()].sort()).toEqual([`W:${kept}`, 'W:cccccccc-0000-4000-8000-000000000003']);
    });

    it('keeps the blobs of stored media entries that reading the document drops', async () => {
      const unknownKind = 'eeeeeeee-0000-4000-8000-000000000005';
      const noSize = 'ffffffff-0000-4000-8000-000000000006';
      const byId = 'abababab-0000-4000-8000-000000000007';
      const unused = 'cdcdcdcd-0000-4000-8000-000000000008';
      gateway.listsMedia = true;
      for (const id of [unknownKind, noSize, byId, unused]) gateway.media.set(`W:${id}`, new Blob(['x']));
      const box = { height: 10, width: 10, x: 0, y: 0 };
      // A document a later version wrote: a media kind this one does not know, a media entry without a size.
      const stored = normalizeCanvasDocument({
        elements: [
          { ...box, id: 'm1', kind: 'hologram', mediaId: unknownKind, mimeType: 'model/x', name: 'h', size: 1, type: 'media' },
          { ...box, id: 'm2', kind: 'image', mediaId: noSize, mimeType: 'image/png', name: 'p', type: 'media' },
          { ...box, id: byId, kind: 'image', mimeType: 'image/png', name: 'q', type: 'media' },
        ],
        placements: [],
        version: 1,
      });
      expect(stored.elements).toEqual([]);
      gateway.stored.set('W', stored);
      await enter();
      expect(gateway.listings).toBe(1);
      expect(gateway.deletedMedia).toEqual([unused]);
      expect([...gateway.media.keys()].sort()).toEqual([unknownKind, byId, noSize].map((id) => `W:${id}`).sort());
    });

    it('sweeps nothing while some panel of the workspace could not be read', async () => {
      build([{ id: 'p', title: 'p', type: 'Knowledge object', document: { elements: [], version: 1 }, warning: 'The object could not be read.' } as ObjectRecord]);
      gateway.listsMedia = true;
      gateway.media.set('W:dddddddd-0000-4000-8000-000000000004', new Blob(['x']));
      await enter();
      expect(gateway.listings).toBe(0);
      expect(gateway.deletedMedia).toEqual([]);
    });
  });

  describe('collecting', () => {
    it.each([
      ['an orphan no document holds goes', ['a'], [], [], false, ['a']],
      ['an orphan back on screen stays', ['a'], ['a'], [], false, []],
      ['an orphan an undo step holds stays', ['a'], [], ['a'], false, []],
      ['leaving, an undo step no longer keeps it', ['a'], [], ['a'], true, ['a']],
    ])('%s', async (_name, orphans, onScreen, inHistory, leaving, deleted) => {
      const gone: string[] = [];
      const documentOf = (ids: string[]): CanvasDocument => doc(ids.map((id) => media(id)));
      const orphanMedia = new OrphanMedia({
        canvasDocumentFor: () => documentOf(onScreen),
        historyDocuments: () => [documentOf(inHistory)],
        liveDocuments: () => [],
        deleteStored: async (_workspaceId, ids) => void gone.push(...ids),
      });
      orphanMedia.add('W', orphans);
      orphanMedia.collect('W', leaving);
      expect(gone).toEqual(deleted);
    });

    it('an orphan put back on screen while leaving is no longer one', () => {
      const gone: string[] = [];
      let onScreen = ['a'];
      const orphanMedia = new OrphanMedia({
        canvasDocumentFor: () => doc(onScreen.map((id) => media(id))),
        historyDocuments: () => [],
        liveDocuments: () => [],
        deleteStored: async (_workspaceId, ids) => void gone.push(...ids),
      });
      orphanMedia.add('W', ['a']);
      orphanMedia.collect('W', true);
      onScreen = [];
      orphanMedia.collect('W', false);
      expect(gone).toEqual([]);
    });
  });
});
