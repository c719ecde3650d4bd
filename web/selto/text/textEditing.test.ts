// Creating text blocks and starting an explanation arrow from one.
import { beforeEach, describe, expect, it } from 'vitest';
import { EditingFixture, flush } from '../canvas/editingTestKit';

describe('TextEditing', () => {
  const f = new EditingFixture();
  beforeEach(() => f.setUp());

  describe('text', () => {
    it('creates an empty text block and opens it for editing', async () => {
      const element = f.canvas.textEditing.createTextElement('W', { x: 10, y: 20 });
      await flush();
      expect(element).toMatchObject({ color: '#25332d', fontSize: 16, height: 48, width: 260, html: '', x: 10, y: 20 });
      expect(f.state.snapshot.editingTextId).toBe(element!.id);
      expect(f.state.snapshot.announcement).toBe('Text added. Start typing.');
      expect(f.stored.elements).toHaveLength(1);
    });

    it('commits every open editor before a close settles, even when one of them fails', async () => {
      const committed: string[] = [];
      const handle = (id: string, fails = false) => ({
        commit: async () => {
          committed.push(id);
          if (fails) throw new Error('disk full');
        },
        format: () => {},
        getTextAnchor: () => null,
      });
      f.canvas.textEditing.attachTextEditor('a', handle('a', true));
      f.canvas.textEditing.attachTextEditor('b', handle('b'));
      f.canvas.textEditing.attachTextEditor('c', handle('c'));
      f.canvas.textEditing.attachTextEditor('c', null);
      await expect(f.canvas.textEditing.commitOpenEditors()).resolves.toBeUndefined();
      expect(committed).toEqual(['a', 'b']);
    });

    it('explains what to do before an explanation arrow can start', async () => {
      expect(await f.canvas.textEditing.startArrowFromTextSelection()).toBe(false);
      expect(f.state.snapshot.announcement).toBe('Open a text block and select a word or phrase first.');
    });
  });
});
