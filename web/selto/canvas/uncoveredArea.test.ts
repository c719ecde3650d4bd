import { describe, expect, it } from 'vitest';
import { MIN_UNCOVERED, NO_COVER, insetRect, revealShift, uncoveredMetrics, uncoveredRect } from './uncoveredArea';

const metrics = { width: 1024, height: 632, scrollLeft: 23_000, scrollTop: 15_000 };
// The smallest window: Library and Contents open, two rows of toolbar options.
const cover = { left: 296, right: 312, top: 88, bottom: 0 };

describe('the uncovered part of the canvas view', () => {
  it.each([
    ['no cover, zoom 1', NO_COVER, 1, metrics],
    ['side panels and rows, zoom 1', cover, 1, { width: 416, height: 544, scrollLeft: 23_296, scrollTop: 15_088 }],
    ['side panels and rows, zoom 2', cover, 2, { width: 720, height: 588, scrollLeft: 23_148, scrollTop: 15_044 }],
    ['covers leaving too little', { ...cover, right: 1024 - 296 - MIN_UNCOVERED + 1 }, 1, metrics],
  ])('%s', (_name, edges, zoom, expected) => {
    expect(uncoveredMetrics(metrics, edges, zoom)).toEqual(expected);
  });

  it('is the scrollport less the covers in client pixels, or all of it when too little is left', () => {
    const port = { left: 0, top: 48, right: 1024, bottom: 680 };
    expect(uncoveredRect(port, cover, 1)).toEqual({ left: 296, right: 712, top: 136, bottom: 680 });
    expect(uncoveredRect(port, cover, 0.5)).toEqual({ left: 148, right: 868, top: 92, bottom: 680 });
    expect(uncoveredRect(port, { ...cover, left: 600 }, 1)).toEqual(port);
  });

  it('keeps a margin inside it while that leaves enough of it', () => {
    expect(insetRect({ left: 300, right: 700, top: 100, bottom: 600 }, 12)).toEqual({ left: 312, right: 688, top: 112, bottom: 588 });
    const narrow = { left: 300, right: 300 + MIN_UNCOVERED + 10, top: 100, bottom: 600 };
    expect(insetRect(narrow, 12)).toEqual(narrow);
  });

  const area = { left: 300, right: 700, top: 100, bottom: 600 };
  it.each([
    ['inside, nearest', { left: 400, right: 500, top: 200, bottom: 300 }, 'nearest', { x: 0, y: 0 }],
    ['under the rows, nearest', { left: 400, right: 500, top: 60, bottom: 160 }, 'nearest', { x: 0, y: -40 }],
    ['under the right panel, nearest', { left: 650, right: 750, top: 200, bottom: 300 }, 'nearest', { x: 50, y: 0 }],
    ['larger than the area, nearest: its start', { left: 200, right: 800, top: 200, bottom: 300 }, 'nearest', { x: -100, y: 0 }],
    ['centre', { left: 600, right: 800, top: 500, bottom: 700 }, 'center', { x: 200, y: 250 }],
  ] as const)('brings an item into it: %s', (_name, item, block, expected) => {
    expect(revealShift(item, area, block)).toEqual(expected);
  });
});
