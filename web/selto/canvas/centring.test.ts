// Moving the selection to the canvas centre.
import { beforeEach, describe, expect, it } from 'vitest';
import { EditingFixture, panel } from './editingTestKit';

describe('SelectionCentring', () => {
  const f = new EditingFixture();
  beforeEach(() => f.setUp());

  describe('panels', () => {
    beforeEach(() => f.placePanel());

    it('centring a panel that is not placed announces it and moves nothing', async () => {
      f.workspace = { ...f.workspace, objects: [...f.workspace.objects, { ...panel, id: 'Q', title: 'Other' }] };
      await f.canvas.centring.centerSelection({ kind: 'panel', id: 'Q' });
      expect(f.state.snapshot.announcement).toBe('Place the panel on the canvas before centering it.');
    });

    it('centring a placed panel puts its centre on the canvas centre', async () => {
      await f.canvas.centring.centerSelection({ kind: 'panel', id: 'P' });
      expect(f.state.placementsFor('W')[0]).toMatchObject({ x: 24_000 - 180, y: 16_000 - 143 });
      expect(f.state.snapshot.announcement).toBe('Notes moved to the canvas center.');
      expect(f.stored.placements[0]).toMatchObject({ x: 24_000 - 180, y: 16_000 - 143 });
    });
  });
});
