import { describe, expect, it } from 'vitest';
import type { ArrowElement, CanvasElement } from '../../model';
import { applyNotice, drawnArrowPoints, LiveNoticeQueue, noticeKey, zeroDeltas } from './ArrowLiveDeltas';

const arrow = (over: Partial<ArrowElement> = {}): ArrowElement => ({
  id: 'a',
  type: 'arrow',
  startX: 0,
  startY: 0,
  endX: 100,
  endY: 0,
  controlPoints: [{ x: 50, y: 0 }],
  headMode: 'end',
  lineStyle: 'solid',
  stroke: '#000',
  strokeWidth: 2,
  x: 0,
  y: 0,
  width: 100,
  height: 1,
  startAttachment: { elementId: 'c', side: 'right', offset: 0.5 },
  ...over,
});

const elements: CanvasElement[] = [
  { id: 'c', type: 'rectangle', x: 0, y: 0, width: 10, height: 10, fill: '#fff', stroke: '#000', strokeWidth: 1, radius: 0, parentObjectId: 'p' },
];

describe('live drag deltas', () => {
  it('moves the attached end and the control points with a dragged element', () => {
    const d = applyNotice(zeroDeltas(), { elementId: 'c', deltaX: 5, deltaY: 2, phase: 'move' }, arrow(), elements);
    expect(d.start).toEqual({ x: 5, y: 2 });
    expect(d.end).toEqual({ x: 0, y: 0 });
    expect(d.control.get(0)).toEqual({ x: 5, y: 2 });
  });

  it('follows a panel holding the attached element, unless it is the arrow’s own panel', () => {
    const notice = { objectIds: ['p'], deltaX: 7, deltaY: 0, phase: 'move' as const };
    expect(applyNotice(zeroDeltas(), notice, arrow(), elements).start).toEqual({ x: 7, y: 0 });
    expect(applyNotice(zeroDeltas(), notice, arrow({ parentObjectId: 'p' }), elements).start).toEqual({ x: 0, y: 0 });
  });

  it('returns to zero at the end of a drag and forgets only the released control point', () => {
    let d = applyNotice(zeroDeltas(), { arrowId: 'a', controlPoint: 0, deltaX: 3, deltaY: 3, phase: 'move' }, arrow(), elements);
    d = applyNotice(d, { arrowId: 'a', endpoint: 'end', deltaX: 4, deltaY: 0, phase: 'move' }, arrow(), elements);
    d = applyNotice(d, { arrowId: 'a', controlPoint: 0, deltaX: 0, deltaY: 0, phase: 'end' }, arrow(), elements);
    expect(d.control.size).toBe(0);
    expect(d.end).toEqual({ x: 4, y: 0 });
    expect(applyNotice(d, { elementId: 'c', deltaX: 0, deltaY: 0, phase: 'end' }, arrow(), elements)).toEqual(zeroDeltas());
  });

  it('keeps the newest notice per key', () => {
    const queue = new LiveNoticeQueue();
    queue.push({ elementId: 'c', deltaX: 1, deltaY: 0, phase: 'move' });
    queue.push({ elementId: 'c', deltaX: 2, deltaY: 0, phase: 'move' });
    queue.push({ arrowId: 'a', endpoint: 'start', deltaX: 1, deltaY: 0, phase: 'move' });
    expect(queue.drain().map((n) => [noticeKey(n), n.deltaX])).toEqual([
      ['element:c', 2],
      ['arrow:a:endpoint:start', 1],
    ]);
  });

  it('keeps a phrase arrow’s straight bend at the middle of the drawn ends', () => {
    const phrase = arrow({ startAttachment: { elementId: 't', side: 'right', offset: 0.5, textRange: { quote: 'x', startOffset: 0, endOffset: 1, x: 0, y: 0, width: 1, height: 1 } } });
    const points = drawnArrowPoints(phrase, { start: { x: 20, y: 10 }, end: { x: 100, y: 0 } }, zeroDeltas());
    expect(points.controlPoints).toEqual([{ x: 60, y: 5 }]);
  });
});
