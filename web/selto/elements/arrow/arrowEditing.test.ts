// The selected arrow's width and bends.
import { beforeEach, describe, expect, it } from 'vitest';
import { arrow, EditingFixture } from '../../canvas/editingTestKit';

describe('ArrowEditing', () => {
  const f = new EditingFixture();
  beforeEach(() => f.setUp());

  describe('arrows', () => {
    it.each([
      [20, 12],
      [0, 1],
      [4.5, 4.5],
    ])('setArrowWidth(%d) stores %d', async (width, expected) => {
      await f.setElements([arrow(1)]);
      f.state.selectGlobalElement('a');
      await f.canvas.arrowEditing.setArrowWidth(width);
      expect(f.elements()[0]).toMatchObject({ strokeWidth: expected });
    });

    it.each([
      ['inserts the midpoint of the longest segment', 1, [{ x: 10, y: 0 }, { x: 55, y: 0 }]],
      ['does nothing at 32 points', 32, null],
    ])('addArrowControlPoint %s', async (_name, count, expected) => {
      await f.setElements([arrow(count)]);
      f.state.selectGlobalElement('a');
      const before = (f.elements()[0] as { controlPoints: unknown[] }).controlPoints;
      await f.canvas.arrowEditing.addArrowControlPoint();
      const after = (f.elements()[0] as { controlPoints: unknown[] }).controlPoints;
      expect(after).toEqual(expected ?? before);
    });

    it('removeArrowControlPoint keeps the last one', async () => {
      await f.setElements([arrow(1)]);
      f.state.selectGlobalElement('a');
      await f.canvas.arrowEditing.removeArrowControlPoint();
      expect((f.elements()[0] as { controlPoints: unknown[] }).controlPoints).toHaveLength(1);
    });
  });
});
