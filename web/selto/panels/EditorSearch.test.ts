import { describe, expect, it, vi } from 'vitest';
import type { CanvasElement, WorkspaceRecord } from '../model';
import { EditorSearch, HIGHLIGHT_MS, type SearchTimers } from './EditorSearch';
import type { PanelsControllerPort } from './ports';

function fakeTimers() {
  const updates: Array<() => void> = [];
  const timeouts = new Map<number, () => void>();
  let next = 0;
  const timers: SearchTimers = {
    afterUpdate: (fn) => void updates.push(fn),
    setTimeout: (fn) => (timeouts.set(++next, fn), next),
    clearTimeout: (handle) => void timeouts.delete(handle as number),
  };
  return {
    timers,
    flushUpdates: () => updates.splice(0).forEach((fn) => fn()),
    fireTimeouts: () => [...timeouts.entries()].forEach(([id, fn]) => (timeouts.delete(id), fn())),
  };
}

function fakeCanvas(placed: string[] = []) {
  const highlights: unknown[] = [];
  const calls: string[] = [];
  const canvas = {
    state: { setSearchHighlight: (h: unknown) => highlights.push(h), setTool: vi.fn(), editText: vi.fn() },
    handleObjectSourceClick: (object: { id: string }) => calls.push(`place ${object.id}`),
    panelDrag: { handleObjectSourceKeydown: vi.fn() },
    isObjectPlaced: (_w: string, id: string) => placed.includes(id),
    focusCanvasElement: async (_w: string, id: string) => void calls.push(`focus ${id}`),
    documents: { deleteWorkspaceObject: vi.fn() },
    deleteCanvasElement: vi.fn(),
    centring: { centerSelection: vi.fn() },
  } as unknown as PanelsControllerPort;
  return { canvas, highlights, calls };
}

const ws: WorkspaceRecord = {
  id: 'w',
  name: 'W',
  path: '/w',
  warnings: [],
  objects: [{ id: 'p', title: 'Plans', type: 'note', document: { elements: [], version: 1 } }],
};
const elements = [
  { id: 'c1', type: 'rectangle', x: 0, y: 0, width: 1, height: 1 },
  { id: 'c2', type: 'rectangle', x: 0, y: 0, width: 1, height: 1 },
  { id: 't', type: 'text', html: '<p>needle</p>', parentObjectId: 'p', x: 0, y: 0, width: 1, height: 1 },
] as unknown as CanvasElement[];

describe('EditorSearch', () => {
  it('wraps the active result with Down and Up and keeps defaults without results', () => {
    const { canvas } = fakeCanvas();
    const search = new EditorSearch(canvas, fakeTimers().timers);
    search.show();
    search.setQuery('card');
    const results = search.results(ws, elements);
    expect(results.map((r) => r.label)).toEqual(['Card 1', 'Card 2']);
    for (let i = 0; i < 3; i += 1) expect(search.key('ArrowDown', results)).toBe('moved');
    expect(search.activeIndex).toBe(1);
    expect(search.key('ArrowUp', results)).toBe('moved');
    expect(search.key('ArrowUp', results)).toBe('moved');
    expect(search.activeIndex).toBe(1);
    expect(search.key('Enter', results)).toBe('chosen');
    expect(search.key('Escape', [])).toBe('close');
    for (const key of ['ArrowDown', 'ArrowUp', 'Enter', 'a']) expect(search.key(key, [])).toBe('none');
    search.setQuery('c');
    expect(search.activeIndex).toBe(0);
  });

  it('places an unplaced panel before focusing its text, then highlights it for a while', async () => {
    const { canvas, highlights, calls } = fakeCanvas();
    const t = fakeTimers();
    const search = new EditorSearch(canvas, t.timers);
    search.setQuery(' needle ');
    const [result] = search.results(ws, elements);
    await search.choose(result, ws, () => 'w');
    expect(calls).toEqual(['place p', 'focus t']);
    expect(highlights).toEqual([null]);
    t.flushUpdates();
    expect(highlights[1]).toEqual({ id: 't', kind: 'element', query: 'needle', token: 1 });
    t.fireTimeouts();
    expect(highlights).toHaveLength(3);
    expect(highlights[2]).toBeNull();
    expect(HIGHLIGHT_MS).toBe(1100);
  });

  it('lets only the newest choice set and clear the highlight', async () => {
    const { canvas, highlights } = fakeCanvas(['p']);
    const t = fakeTimers();
    const search = new EditorSearch(canvas, t.timers);
    search.highlight('a', 'element', 'q');
    t.flushUpdates();
    search.highlight('b', 'element', 'q');
    t.fireTimeouts(); // the first timer was cancelled
    t.flushUpdates();
    expect(highlights).toEqual([null, { id: 'a', kind: 'element', query: 'q', token: 1 }, null, { id: 'b', kind: 'element', query: 'q', token: 2 }]);
    search.dispose();
    t.fireTimeouts();
    expect(highlights.at(-1)).toBeNull();
    expect(highlights).toHaveLength(5);
  });

  it('does not highlight when the workspace changed while focusing, nor act without a workspace', async () => {
    const { canvas, highlights, calls } = fakeCanvas(['p']);
    const t = fakeTimers();
    const search = new EditorSearch(canvas, t.timers);
    search.setQuery('card');
    const [result] = search.results(ws, elements);
    await search.choose(result, ws, () => 'other');
    await search.choose(result, null, () => 'w');
    t.flushUpdates();
    expect(calls).toEqual(['focus c1']);
    expect(highlights).toEqual([]);
  });
});
