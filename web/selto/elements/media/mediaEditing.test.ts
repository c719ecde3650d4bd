// Adding media files to the canvas, and loading their blobs.
import { beforeEach, describe, expect, it } from 'vitest';
import type { CanvasElement } from '../../model';
import { card, EditingFixture, file } from '../../canvas/editingTestKit';

describe('MediaEditing', () => {
  const f = new EditingFixture();
  beforeEach(() => f.setUp());

  describe('media', () => {
    it('adds the supported files and announces the count', async () => {
      const added = await f.canvas.mediaEditing.addCanvasMediaFiles('W', [file('a.png', 'image/png'), file('b.txt', 'text/plain'), file('c.mp3', '')], [{ width: 4000, height: 3000 }, null, null]);
      expect(added).toBe(2);
      expect(f.state.snapshot.announcement).toBe('2 media items added to the canvas.');
      const list = f.elements();
      expect(list.map((e) => [e.type, e.width, e.height, (e as { mimeType: string }).mimeType])).toEqual([
        ['media', 720, 540, 'image/png'],
        ['media', 360, 76, 'audio/mpeg'],
      ]);
      expect(list.every((e) => e.id === (e as { mediaId: string }).mediaId)).toBe(true);
      expect(f.state.snapshot.selectedGlobalElementId).toBe(list[1].id);
      expect(f.media.size).toBe(2);
    });

    it('announces an unsupported selection and adds nothing', async () => {
      expect(await f.canvas.mediaEditing.addCanvasMediaFiles('W', [file('a.txt', 'text/plain')], [])).toBe(0);
      expect(f.state.snapshot.announcement).toBe('The selected media format is not supported.');
    });

    it('deletes every stored media of the call when one store fails', async () => {
      f.failMedia = true;
      await expect(f.canvas.mediaEditing.addCanvasMediaFiles('W', [file('a.png', 'image/png'), file('b.png', 'image/png')], [])).rejects.toThrow(
        'could not be stored',
      );
      expect(f.deleted).toHaveLength(2);
      expect(f.elements()).toEqual([]);
    });

    it.each([
      ['the first goes 14 in from the card corner', 0, { x: 1014, y: 1014 }],
      ['each text or media already in the card adds 18', 2, { x: 1050, y: 1050 }],
      ['never closer than 14 to the card edge', 40, { x: 1000 + 300 - 120 - 14, y: 1000 + 200 - 72 - 14 }],
    ])('inside a selected card: %s', async (_name, siblings, expected) => {
      const children = Array.from({ length: siblings }, (_, i) =>
        ({ ...card(`t${i}`), type: 'text', color: '#000000', fontSize: 16, html: '', textAlign: 'left', parentElementId: 'C', width: 10, height: 10 }) as unknown as CanvasElement,
      );
      await f.setElements([card('C'), ...children]);
      f.state.selectGlobalElement('C');
      await f.canvas.mediaEditing.addCanvasMediaFiles('W', [file('a.png', 'image/png')], [{ width: 100, height: 50 }]);
      const added = f.elements().at(-1)!;
      expect(added).toMatchObject({ ...expected, parentElementId: 'C', width: 120, height: 72 });
    });

    it('re-labels a stored blob with the element type and shares loads', async () => {
      f.media.set('m', new Blob(['x']));
      const [a, b] = await Promise.all([
        f.canvas.media.load('W', 'm', 'image/png'),
        f.canvas.media.load('W', 'm', 'image/png'),
      ]);
      expect(a).toBe(b);
      expect(a?.type).toBe('image/png');
    });
  });
});
