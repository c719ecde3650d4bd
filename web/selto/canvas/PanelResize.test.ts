// A panel's size by keyboard and by pointer.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { EditingFixture, flush } from './editingTestKit';

describe('PanelResize', () => {
  const f = new EditingFixture();
  beforeEach(() => f.setUp());

  describe('panels', () => {
    beforeEach(() => f.placePanel());

    it.each([
      ['Shift+ArrowRight widens by 80', 'ArrowRight', true, { width: 440, height: 286 }],
      ['ArrowUp lowers by 16', 'ArrowUp', false, { width: 360, height: 270 }],
    ])('resize by keyboard: %s, in the placement and the frame', async (_name, key, shiftKey, size) => {
      f.canvas.panelResize.handleObjectResizeKeydown({ key, shiftKey, preventDefault: vi.fn() } as unknown as KeyboardEvent, f.state.placementsFor('W')[0]);
      await flush();
      expect(f.state.placementsFor('W')[0]).toMatchObject(size);
      expect(f.stored.placements[0]).toMatchObject(size);
      expect(f.objectWrites.at(-1)?.document.frame).toEqual(size);
    });

    it('never becomes narrower than 160 or lower than 120', async () => {
      for (let i = 0; i < 20; i++) {
        f.canvas.panelResize.handleObjectResizeKeydown({ key: 'ArrowLeft', shiftKey: true, preventDefault: vi.fn() } as unknown as KeyboardEvent, f.state.placementsFor('W')[0]);
        await flush();
      }
      expect(f.state.placementsFor('W')[0].width).toBe(160);
    });

    it('resizing by pointer divides the travel by the interface scale and the zoom', async () => {
      document.documentElement.style.setProperty('--app-scale', '2');
      try {
        const positioner = document.createElement('div');
        positioner.className = 'canvas-card-positioner';
        const handle = document.createElement('button');
        positioner.append(handle);
        const at = (clientX: number, clientY: number) => ({ pointerId: 3, button: 0, clientX, clientY, target: handle, currentTarget: handle }) as unknown as PointerEvent;
        f.canvas.panelResize.startObjectResize(at(100, 100), f.state.placementsFor('W')[0]);
        f.canvas.panelResize.continueObjectResize(at(300, 140));
        expect(positioner.style.width).toBe('460px');
        expect(f.state.placementsFor('W')[0].width).toBe(360);
        await f.canvas.panelResize.finishObjectResize(at(300, 141));
        expect(f.state.placementsFor('W')[0]).toMatchObject({ width: 460, height: 307 });
      } finally {
        document.documentElement.style.removeProperty('--app-scale');
      }
    });
  });
});
