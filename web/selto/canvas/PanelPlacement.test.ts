import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PanelPlacementDrag, type PlacementMove, type PlacementStatePort } from './PanelPlacement';
import { CanvasViewport, type ViewportStatePort } from './Viewport';
import type { PlacedPanel } from './types';
import { emptyCanvasDocument, type ObjectRecord, type WorkspaceRecord } from '../model';
import type { Point } from './geometry';

const object = (id: string, frame?: { width: number; height: number }): ObjectRecord => ({
  id,
  title: `Panel ${id}`,
  type: 'Knowledge object',
  document: { elements: [], version: 1, ...(frame ? { frame } : {}) },
});

class FakeState implements PlacementStatePort {
  placed: PlacedPanel[] = [];
  selected: string[] = [];
  announcements: string[] = [];
  moves: Array<Array<{ id: string; point: Point }>> = [];
  dragging: unknown[] = [];
  placementsFor() {
    return this.placed;
  }
  canvasDocumentFor() {
    return emptyCanvasDocument();
  }
  selectedPanelIds() {
    return this.selected;
  }
  selectCard(id: string | null, options?: { additive?: boolean }) {
    if (!id) this.selected = [];
    else if (options?.additive) this.selected = this.selected.includes(id) ? this.selected.filter((s) => s !== id) : [...this.selected, id];
    else this.selected = [id];
  }
  setDragging(panel: ObjectRecord, options: { floating: boolean; overCanvas: boolean }) {
    this.dragging.push({ id: panel.id, ...options });
  }
  resetInteractions() {}
  clearEntering() {}
  place(_w: string, record: ObjectRecord, point: Point) {
    const existing = this.placed.find((p) => p.id === record.id);
    const size = existing ?? record.document.frame ?? { width: 360, height: 286 };
    const next = { ...record, ...point, width: size.width, height: size.height };
    this.placed = existing ? this.placed.map((p) => (p.id === record.id ? next : p)) : [...this.placed, next];
    this.announcements.push(existing ? `${record.title} moved` : `${record.title} added to the canvas at ${point.x}, ${point.y}.`);
    return next;
  }
  movePlacements(_w: string, moves: readonly PlacementMove[]) {
    this.moves.push(moves.map((m) => ({ id: m.panel.id, point: m.point })));
    const result: PlacedPanel[] = [];
    for (const move of moves) {
      const current = this.placed.find((p) => p.id === move.panel.id)!;
      const next = { ...current, ...move.point };
      this.placed = this.placed.map((p) => (p.id === next.id ? next : p));
      result.push(next);
    }
    return result;
  }
  announceAlreadyPlaced(record: ObjectRecord) {
    this.announcements.push(`${record.title} is already on the canvas.`);
  }
}

const viewportState: ViewportStatePort = {
  cameraFor: () => undefined,
  zoomFor: () => 1,
  setZoom: (_id, z) => z,
  rememberCamera: () => {},
  cameraRestored: () => {},
  markCameraReady: () => {},
  setPanning: () => {},
};

describe('PanelPlacementDrag', () => {
  let state: FakeState;
  let element: HTMLElement;
  let viewport: CanvasViewport;
  let drag: PanelPlacementDrag;
  let persisted: PlacedPanel[];
  const workspace = { id: 'W', name: 'w', objects: [], path: '', warnings: [] } as WorkspaceRecord;

  function renderPanels() {
    const surface = element.querySelector('.canvas-surface')!;
    surface.innerHTML = '';
    for (const p of state.placed) {
      const positioner = document.createElement('div');
      positioner.dataset.canvasPositionerId = p.id;
      positioner.style.transform = `translate(${p.x}px, ${p.y}px)`;
      // The test viewport shows the canvas from (0, 0) at zoom 1, offset by its client position.
      positioner.getBoundingClientRect = () => ({ left: p.x * scale() + 100, top: p.y * scale() + 50 }) as DOMRect;
      positioner.innerHTML = `<div class="canvas-card" data-canvas-object-id="${p.id}"><button class="canvas-card-drag-handle"></button></div>`;
      surface.append(positioner);
    }
  }
  const scale = () => Number(document.documentElement.style.getPropertyValue('--app-scale') || 1);
  const header = (id: string) => element.querySelector(`[data-canvas-object-id="${id}"] button`)!;
  const pointer = (target: Element, clientX: number, clientY: number, extra: object = {}) => ({
    pointerId: 1,
    button: 0,
    clientX,
    clientY,
    target,
    currentTarget: target,
    preventDefault: vi.fn(),
    ...extra,
  });
  // Client position of a canvas point in the test viewport.
  const client = (x: number, y: number) => [x * scale() + 100, y * scale() + 50] as const;

  beforeEach(() => {
    state = new FakeState();
    persisted = [];
    element = document.createElement('div');
    element.className = 'canvas-viewport';
    element.innerHTML = '<div class="canvas-zoom-space"><div class="canvas-surface"></div></div>';
    Object.defineProperty(element, 'clientWidth', { get: () => 2000 });
    Object.defineProperty(element, 'clientHeight', { get: () => 1000 });
    element.getBoundingClientRect = () => ({ left: 100, top: 50, right: 2100, bottom: 1050 }) as DOMRect;
    document.body.append(element);
    viewport = new CanvasViewport(viewportState, () => 'W', { requestFrame: null, nextRender: () => Promise.resolve() });
    viewport.attach(element);
    drag = new PanelPlacementDrag(state, () => workspace, viewport, (p) => persisted.push(p), { nextRender: () => Promise.resolve() });
    state.placed = [
      { ...object('A'), x: 200, y: 200, width: 360, height: 286 },
      { ...object('B'), x: 700, y: 200, width: 360, height: 286 },
      { ...object('C'), x: 1200, y: 200, width: 360, height: 286 },
    ];
    renderPanels();
  });

  afterEach(() => {
    element.remove();
    document.documentElement.style.removeProperty('--app-scale');
  });

  it('a press released within 6 pixels moves and saves nothing; with a toggle it deselects', async () => {
    state.selected = ['A'];
    const [x, y] = client(210, 210);
    drag.start(pointer(header('A'), x, y), state.placed[0], false, true);
    drag.continue(pointer(header('A'), x + 5, y));
    await drag.finish(pointer(header('A'), x + 5, y));
    expect(state.moves).toEqual([]);
    expect(persisted).toEqual([]);
    expect(state.announcements).toEqual([]);
    expect(state.selected).toEqual([]);
  });

  it('dragged out and back announces and saves nothing', async () => {
    const [x, y] = client(210, 210);
    drag.start(pointer(header('A'), x, y), state.placed[0], false);
    drag.continue(pointer(header('A'), x + 80, y));
    drag.continue(pointer(header('A'), x, y));
    await drag.finish(pointer(header('A'), x, y));
    expect(state.moves).toEqual([]);
    expect(persisted).toEqual([]);
  });

  it('moves only transforms while dragging, then builds the placements once on release', async () => {
    state.selected = ['A', 'B', 'C'];
    const [x, y] = client(210, 210);
    drag.start(pointer(header('B'), x + 500, y), state.placed[1], false);
    drag.continue(pointer(header('B'), x + 600, y + 40));
    const positioner = element.querySelector<HTMLElement>('[data-canvas-positioner-id="A"]')!;
    expect(positioner.style.transform).toBe('translate(300px, 240px)');
    expect(state.moves).toEqual([]);
    await drag.finish(pointer(header('B'), x + 600, y + 40));
    expect(state.moves).toEqual([
      [
        { id: 'A', point: { x: 300, y: 240 } },
        { id: 'B', point: { x: 800, y: 240 } },
        { id: 'C', point: { x: 1300, y: 240 } },
      ],
    ]);
    expect(persisted.map((p) => p.id)).toEqual(['A', 'B', 'C']);
  });

  it('limits the group delta so that every member stays on the canvas', async () => {
    state.selected = ['A', 'B'];
    const [x, y] = client(210, 210);
    drag.start(pointer(header('B'), x + 500, y), state.placed[1], false);
    drag.continue(pointer(header('B'), x + 500 - 400, y));
    await drag.finish(pointer(header('B'), x + 500 - 400, y));
    expect(state.moves[0]).toEqual([
      { id: 'A', point: { x: 0, y: 200 } },
      { id: 'B', point: { x: 500, y: 200 } },
    ]);
  });

  it('keeps a panel dragged alone off the margins', async () => {
    const [x, y] = client(210, 210);
    drag.start(pointer(header('A'), x, y), state.placed[0], false);
    drag.continue(pointer(header('A'), x - 195, y - 195));
    await drag.finish(pointer(header('A'), x - 195, y - 195));
    expect(state.moves[0]).toEqual([{ id: 'A', point: { x: 40, y: 72 } }]);
  });

  it('divides the pointer travel by the interface scale', async () => {
    document.documentElement.style.setProperty('--app-scale', '2');
    renderPanels();
    const [x, y] = client(210, 210);
    drag.start(pointer(header('A'), x, y), state.placed[0], false);
    drag.continue(pointer(header('A'), x + 200, y + 100));
    await drag.finish(pointer(header('A'), x + 200, y + 100));
    expect(state.moves[0]).toEqual([{ id: 'A', point: { x: 300, y: 250 } }]);
  });

  it('puts every panel back when released outside the viewport or cancelled', async () => {
    state.selected = ['A', 'B'];
    const [x, y] = client(210, 210);
    drag.start(pointer(header('A'), x, y), state.placed[0], false);
    drag.continue(pointer(header('A'), x + 50, y));
    drag.continue(pointer(header('A'), 5000, y));
    await drag.finish(pointer(header('A'), 5000, y));
    expect(state.moves).toEqual([]);
    expect(element.querySelector<HTMLElement>('[data-canvas-positioner-id="B"]')!.style.transform).toBe('translate(700px, 200px)');
    drag.start(pointer(header('A'), x, y), state.placed[0], false);
    drag.continue(pointer(header('A'), x + 50, y));
    drag.cancel(pointer(header('A'), x + 50, y));
    expect(drag.isActive).toBe(false);
    expect(state.moves).toEqual([]);
  });

  it('ignores presses while blocked, other buttons and other pointers', async () => {
    const [x, y] = client(210, 210);
    drag.start(pointer(header('A'), x, y), state.placed[0], true);
    expect(drag.isActive).toBe(false);
    drag.start(pointer(header('A'), x, y, { button: 1 }), state.placed[0], false);
    expect(drag.isActive).toBe(false);
    drag.start(pointer(header('A'), x, y), state.placed[0], false);
    drag.continue(pointer(header('A'), x + 100, y, { pointerId: 2 }));
    await drag.finish(pointer(header('A'), x + 100, y, { pointerId: 2 }));
    expect(drag.isActive).toBe(true);
  });

  it.each([
    ['ArrowRight at the right margin is unchanged', { x: 47_600, y: 500 }, 'ArrowRight', false, null],
    ['Shift+ArrowDown moves by 48', { x: 500, y: 500 }, 'ArrowDown', true, { x: 500, y: 548 }],
    ['ArrowLeft moves by 24', { x: 500, y: 500 }, 'ArrowLeft', false, { x: 476, y: 500 }],
  ])('nudge: %s', (_name, at, key, shiftKey, expected) => {
    state.placed = [{ ...object('A'), ...at, width: 360, height: 286 }];
    drag.handleCanvasCardKeydown({ key, shiftKey, preventDefault: vi.fn() }, state.placed[0]);
    if (expected) {
      expect(state.placed[0]).toMatchObject(expected);
      expect(persisted).toHaveLength(1);
    } else {
      expect(persisted).toEqual([]);
      expect(state.announcements).toEqual([]);
    }
  });

  it('places panels by keyboard on a spiral around the visible centre', () => {
    state.placed = [];
    for (const id of ['P1', 'P2', 'P3']) drag.placeObjectFromKeyboard(object(id));
    const centred = { x: 1000 - 180, y: 500 - 143 };
    const offsets = state.placed.map((p) => [Math.hypot(p.x - centred.x, p.y - centred.y), (Math.atan2(p.y - centred.y, p.x - centred.x) * 180) / Math.PI]);
    expect(offsets[0][0]).toBe(0);
    expect(offsets[1][0]).toBeCloseTo(54, 0);
    expect(offsets[1][1]).toBeCloseTo(137.5, -0.5);
    expect(offsets[2][0]).toBeCloseTo(76.4, 0);
    expect((offsets[2][1] + 360) % 360).toBeCloseTo(275, -0.5);
    expect(persisted).toHaveLength(3);
    drag.placeObjectFromKeyboard(object('P1'));
    expect(state.announcements.at(-1)).toBe('Panel P1 is already on the canvas.');
    expect(state.placed).toHaveLength(3);
  });

  it('places each newly created panel at the visible centre or, when taken, clear of every placed one', () => {
    state.placed = [];
    for (const id of ['N1', 'N2', 'N3']) drag.placeObjectAtVisibleCenter(object(id));
    expect(state.placed[0]).toMatchObject({ x: 1000 - 180, y: 500 - 143 });
    for (const [i, a] of state.placed.entries())
      for (const b of state.placed.slice(i + 1)) {
        const apart = a.x >= b.x + b.width || b.x >= a.x + a.width || a.y >= b.y + b.height || b.y >= a.y + a.height;
        expect(apart, `${a.id} and ${b.id} overlap`).toBe(true);
      }
    expect(persisted).toHaveLength(3);
  });

  it('a click released by the same drag does not place or focus the panel', async () => {
    vi.useFakeTimers();
    try {
      const [x, y] = client(210, 210);
      drag.start(pointer(header('A'), x, y), state.placed[0], false);
      drag.continue(pointer(header('A'), x + 100, y));
      await drag.finish(pointer(header('A'), x + 100, y));
      drag.handleObjectSourceClick(state.placed[0]);
      expect(state.announcements).toEqual([]);
      vi.advanceTimersByTime(1);
      drag.handleObjectSourceClick(state.placed[0]);
      expect(state.announcements).toEqual(['Panel A is already on the canvas.']);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['cancelled', async (x: number, y: number) => drag.cancel(pointer(header('A'), x, y))],
    ['its capture lost', async (x: number, y: number) => drag.handleCaptureLost(pointer(header('A'), x, y))],
    ['released outside the viewport', async (_x: number, y: number) => drag.finish(pointer(header('A'), 5000, y))],
    ['cleared (window blur, section change)', async () => drag.clear()],
  ])('after a drag %s, the next click on the panel works again', async (_name, end) => {
    vi.useFakeTimers();
    try {
      const [x, y] = client(210, 210);
      drag.start(pointer(header('A'), x, y), state.placed[0], false);
      drag.continue(pointer(header('A'), x + 100, y));
      if (_name.startsWith('released')) drag.continue(pointer(header('A'), 5000, y));
      await end(x + 100, y);
      expect(drag.isActive).toBe(false);
      vi.advanceTimersByTime(1);
      drag.handleObjectSourceClick(state.placed[0]);
      expect(state.announcements).toEqual(['Panel A is already on the canvas.']);
    } finally {
      vi.useRealTimers();
    }
  });

  describe('a panel dragged out of the Contents panel', () => {
    const row = document.createElement('button');
    const fresh = object('N', { width: 400, height: 300 });

    it('floats over the page, shows when it is over the canvas, and lands with its corner at the pointer', () => {
      vi.useFakeTimers();
      try {
        drag.startSource(pointer(row, 20, 20), fresh, false);
        drag.continueSource(pointer(row, 23, 22));
        expect(state.dragging).toEqual([]);
        drag.continueSource(pointer(row, 60, 30));
        const [x, y] = client(900, 600);
        drag.continueSource(pointer(row, x, y));
        expect(state.dragging).toEqual([
          { id: 'N', floating: true, overCanvas: false },
          { id: 'N', floating: true, overCanvas: true },
        ]);
        drag.finishSource(pointer(row, x, y));
        expect(state.placed.find((p) => p.id === 'N')).toMatchObject({ x: 900, y: 600, width: 400, height: 300 });
        expect(persisted.map((p) => p.id)).toEqual(['N']);
        expect(state.announcements).toEqual(['Panel N added to the canvas at 900, 600.']);
        // The click of the same release does not place it a second time.
        drag.handleObjectSourceClick(fresh);
        expect(state.announcements).toHaveLength(1);
        expect(drag.isActive).toBe(false);
      } finally {
        vi.useRealTimers();
      }
    });

    it.each([
      ['released outside the canvas', () => drag.finishSource(pointer(row, 10, 10))],
      ['cancelled', () => drag.cancelSource(pointer(row, 10, 10))],
      ['cleared', () => drag.clear()],
    ])('places nothing when %s', (_name, end) => {
      drag.startSource(pointer(row, 20, 20), fresh, false);
      drag.continueSource(pointer(row, ...client(900, 600)));
      drag.continueSource(pointer(row, 10, 10));
      end();
      expect(state.placed.map((p) => p.id)).toEqual(['A', 'B', 'C']);
      expect(persisted).toEqual([]);
      expect(drag.isActive).toBe(false);
    });

    it('keeps to the canvas edges, and leaves a press that never moved to the click', () => {
      drag.startSource(pointer(row, 20, 20), fresh, false);
      const [x, y] = client(5, 5);
      drag.continueSource(pointer(row, x, y));
      drag.finishSource(pointer(row, x, y));
      expect(state.placed.find((p) => p.id === 'N')).toMatchObject({ x: 40, y: 72 });

      const other = object('M');
      drag.startSource(pointer(row, 20, 20), other, false);
      drag.finishSource(pointer(row, 22, 21));
      expect(state.placed.some((p) => p.id === 'M')).toBe(false);
      drag.handleObjectSourceClick(other);
      expect(state.placed.some((p) => p.id === 'M')).toBe(true);
    });

    it('starts for no placed panel, no other button, and not while blocked or during a header drag', () => {
      drag.startSource(pointer(row, 20, 20), state.placed[0], false);
      drag.startSource(pointer(row, 20, 20, { button: 2 }), fresh, false);
      drag.startSource(pointer(row, 20, 20), fresh, true);
      expect(drag.isActive).toBe(false);
      const [x, y] = client(210, 210);
      drag.start(pointer(header('A'), x, y), state.placed[0], false);
      drag.startSource(pointer(row, 20, 20, { pointerId: 2 }), fresh, false);
      drag.continueSource(pointer(row, ...client(900, 600), { pointerId: 2 }));
      expect(state.dragging).toEqual([]);
    });
  });
});
