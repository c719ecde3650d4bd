import { describe, expect, it, vi } from 'vitest';
import type { ArrowElement, CanvasElement, RectangleElement, TextElement } from '../model';
import { CULL_MARGIN, CullWindow, MOUNT_SETTLE_MS, MountQueue, elementsInWindow, type CanvasBox } from './CullWindow';

const card = (id: string, x: number, y: number, extra: Partial<RectangleElement> = {}): RectangleElement => ({
  id, type: 'rectangle', x, y, width: 100, height: 80, fill: '#fff', stroke: '#000', strokeWidth: 1, radius: 4, ...extra,
});
const text = (id: string, x: number, y: number, extra: Partial<TextElement> = {}): TextElement => ({
  id, type: 'text', x, y, width: 200, height: 40, html: 'words', color: '#000', fontSize: 14, textAlign: 'left', ...extra,
});
const arrow = (id: string, from: [number, number], to: [number, number], extra: Partial<ArrowElement> = {}): ArrowElement => ({
  id, type: 'arrow', startX: from[0], startY: from[1], endX: to[0], endY: to[1], controlPoints: [], headMode: 'end', lineStyle: 'solid',
  stroke: '#000', strokeWidth: 2, x: Math.min(from[0], to[0]), y: Math.min(from[1], to[1]),
  width: Math.abs(to[0] - from[0]), height: Math.abs(to[1] - from[1]), ...extra,
});

const WINDOW: CanvasBox = { left: 1000, top: 1000, right: 2000, bottom: 1600 };
const ids = (elements: CanvasElement[]) => elements.map((element) => element.id);

describe('elementsInWindow', () => {
  const far = card('far', 9000, 9000);
  const farText = text('far-text', 8000, 8000);
  const cases: Array<{ name: string; elements: CanvasElement[]; keep?: string[]; shown: string[] }> = [
    { name: 'inside and outside', elements: [card('in', 1200, 1200), far], shown: ['in'] },
    { name: 'touching the edge', elements: [card('edge', 900, 1550), far], shown: ['edge'] },
    { name: 'a text block that may wrap below its stored height', elements: [text('tall', 1200, 700)], shown: ['tall'] },
    { name: 'kept while far away (selected, edited)', elements: [far, card('in', 1200, 1200)], keep: ['far'], shown: ['far', 'in'] },
    {
      name: 'an arrow crossing the window with both ends outside draws its ends',
      elements: [card('a', 0, 1300), card('b', 3000, 1300), arrow('ab', [100, 1340], [3000, 1340], { startAttachment: { side: 'right', offset: 0.5, elementId: 'a' }, endAttachment: { side: 'left', offset: 0.5, elementId: 'b' } })],
      shown: ['a', 'b', 'ab'],
    },
    {
      name: 'an arrow from a phrase of a far block to a card inside draws the block',
      elements: [farText, card('in', 1200, 1200), arrow('to-in', [8100, 8020], [1250, 1200], { startAttachment: { side: 'bottom', offset: 0.5, elementId: 'far-text', textRange: { startOffset: 0, endOffset: 5, quote: 'words', x: 0, y: 0, width: 40, height: 16 } }, endAttachment: { side: 'top', offset: 0.5, elementId: 'in' } })],
      shown: ['far-text', 'in', 'to-in'],
    },
    {
      name: 'an arrow between two far elements stays out',
      elements: [farText, far, arrow('far-arrow', [8100, 8040], [9000, 9000], { startAttachment: { side: 'bottom', offset: 0.5, elementId: 'far-text' }, endAttachment: { side: 'top', offset: 0.5, elementId: 'far' } })],
      shown: [],
    },
    {
      name: 'a card with its own text goes whole',
      elements: [card('host', 1950, 1550), text('inner', 2100, 1700, { parentElementId: 'host' })],
      shown: ['host', 'inner'],
    },
  ];
  for (const c of cases)
    it(c.name, () => {
      expect(ids(elementsInWindow(c.elements, WINDOW, new Set(c.keep ?? [])))).toEqual(c.elements.filter((e) => c.shown.includes(e.id)).map((e) => e.id));
    });

  it('draws only what is kept before any viewport has reported', () => {
    expect(ids(elementsInWindow([card('a', 0, 0), card('b', 10, 10)], null, new Set(['b'])))).toEqual(['b']);
  });
});

describe('CullWindow', () => {
  const visible = (left: number, top: number, width = 1000, height = 600): CanvasBox => ({ left, top, right: left + width, bottom: top + height });

  it('moves only when the visible area nears its edge or it grows far too big', () => {
    const cull = new CullWindow();
    const seen: Array<CanvasBox | null> = [];
    cull.subscribe((window) => seen.push(window));
    const margin = 1000 * CULL_MARGIN;
    const steps: Array<{ area: CanvasBox; moves: boolean }> = [
      { area: visible(5000, 5000), moves: true },
      { area: visible(5000 + margin / 2 - 1, 5000), moves: false },
      { area: visible(5000 + margin / 2 + 1, 5000), moves: true },
      // Zoomed in eight times: a window a quarter the size would do.
      { area: visible(5400, 5100, 125, 75), moves: true },
      { area: visible(5402, 5101, 125, 75), moves: false },
    ];
    for (const step of steps) expect(cull.show(step.area)).toBe(step.moves);
    expect(seen.length).toBe(1 + steps.filter((s) => s.moves).length);
    const last = cull.current!;
    expect(last.left).toBeCloseTo(5400 - 125 * CULL_MARGIN);
    expect(last.bottom).toBeCloseTo(5175 + 125 * CULL_MARGIN);
  });

  it('ignores an empty area and forgets on reset', () => {
    const cull = new CullWindow();
    expect(cull.show(visible(0, 0, 0, 0))).toBe(false);
    cull.show(visible(0, 0));
    cull.hold(true);
    cull.reset();
    expect(cull.current).toBeNull();
    // A viewport that went away in the middle of a zoom leaves nothing held for the next one.
    expect(cull.held).toBe(false);
  });

  it('stays held for the settling time after a zoom ends, and a step within it holds on', () => {
    vi.useFakeTimers();
    try {
      const cull = new CullWindow();
      cull.hold(false);
      expect(cull.held).toBe(false);
      cull.hold(true);
      cull.hold(false);
      vi.advanceTimersByTime(MOUNT_SETTLE_MS - 1);
      expect(cull.held).toBe(true);
      cull.hold(true);
      vi.advanceTimersByTime(MOUNT_SETTLE_MS);
      expect(cull.held).toBe(true);
      cull.hold(false);
      vi.advanceTimersByTime(MOUNT_SETTLE_MS);
      expect(cull.held).toBe(false);
      cull.hold(true);
      cull.hold(false);
      cull.reset();
      expect(cull.held).toBe(false);
      cull.hold(true);
      vi.advanceTimersByTime(MOUNT_SETTLE_MS);
      expect(cull.held).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('MountQueue', () => {
  it('mounts kept elements at once and the rest a batch a frame, nearest first, arrows last', () => {
    const queue = new MountQueue(2);
    const near = card('near', 1480, 1280);
    const mid = card('mid', 1700, 1300);
    const far = card('far', 1000, 1000);
    const link = arrow('link', [1500, 1300], [1700, 1300], { startAttachment: { side: 'right', offset: 0.5, elementId: 'near' } });
    const chosen = card('chosen', 1990, 1590);
    const target = [link, far, mid, near, chosen];
    queue.retarget(target, WINDOW, new Set(['chosen']));
    const batches = [[...queue.mounted]];
    while (queue.step()) batches.push([...queue.mounted]);
    batches.push([...queue.mounted]);
    expect(batches[0]).toEqual(['chosen', 'near', 'mid']);
    expect(batches.at(-1)).toEqual(['chosen', 'near', 'mid', 'far', 'link']);
  });

  it('while held neither mounts nor drops but for kept elements, and takes the newest target at the next step', () => {
    const queue = new MountQueue(2);
    const a = card('a', 1100, 1100);
    queue.retarget([a, card('b', 1200, 1200)], WINDOW, new Set());
    expect([...queue.mounted].sort()).toEqual(['a', 'b']);
    const held = [card('c', 1300, 1300), card('d', 1400, 1400), card('e', 1500, 1500), card('kept', 9000, 9000)];
    queue.retarget([a, card('x', 1250, 1250)], WINDOW, new Set(), true);
    queue.retarget(held, WINDOW, new Set(['kept']), true);
    expect([...queue.mounted].sort()).toEqual(['a', 'b', 'kept']);
    expect(queue.waiting).toBe(true);
    expect(queue.step()).toBe(true);
    expect([...queue.mounted].sort()).toEqual(['c', 'd', 'kept']);
    expect(queue.step()).toBe(false);
    expect([...queue.mounted].sort()).toEqual(['c', 'd', 'e', 'kept']);
  });

  it('keeps what is mounted, drops what left the window, and queues only what is new', () => {
    const queue = new MountQueue(10);
    queue.retarget([card('a', 1100, 1100), card('b', 1200, 1200)], WINDOW, new Set());
    const before = queue.version;
    queue.retarget([card('b', 1200, 1200), card('c', 1300, 1300)], WINDOW, new Set());
    expect([...queue.mounted].sort()).toEqual(['b', 'c']);
    expect(queue.waiting).toBe(false);
    expect(queue.version).toBeGreaterThan(before);
  });
});
