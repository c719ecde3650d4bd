import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ENTERING_MS, EnteringPanels } from './EnteringPanels';
import { canvasStore } from './testCanvas';

let store: ReturnType<typeof canvasStore>;
let entering: EnteringPanels;
beforeEach(() => {
  vi.useFakeTimers();
  store = canvasStore();
  entering = new EnteringPanels(store);
});
afterEach(() => vi.useRealTimers());

const mark = (workspaceId: string, ...ids: string[]) => store.patch({ enteringObjects: entering.mark(workspaceId, ids) });

describe('EnteringPanels', () => {
  it('clears each mark after the entrance, and a panel marked again waits a whole entrance anew', () => {
    mark('w', 'a', 'b');
    vi.advanceTimersByTime(ENTERING_MS - 100);
    mark('w', 'b');
    vi.advanceTimersByTime(100);
    expect([entering.isEntering('w', 'a'), entering.isEntering('w', 'b')]).toEqual([false, true]);
    vi.advanceTimersByTime(ENTERING_MS - 100);
    expect(entering.isEntering('w', 'b')).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('clears one mark at once and stops its timer', () => {
    mark('w', 'a', 'b');
    entering.clear('w', 'a');
    expect([entering.isEntering('w', 'a'), entering.isEntering('w', 'b')]).toEqual([false, true]);
    expect(vi.getTimerCount()).toBe(1);
    const after = store.snapshot;
    entering.clear('w', 'a');
    expect(store.snapshot).toBe(after);
  });

  it('leaves out one workspace’s marks and timers; stopping keeps the marks but ends every timer', () => {
    mark('w', 'a');
    mark('w2', 'a');
    const rest = entering.withoutWorkspace('w');
    expect(rest).toEqual({ 'w2:a': true });
    expect(vi.getTimerCount()).toBe(1);
    store.patch({ enteringObjects: rest });
    entering.stop();
    expect(vi.getTimerCount()).toBe(0);
    expect(entering.isEntering('w2', 'a')).toBe(true);
  });
});
