import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { observeCanvasItem, resumeCanvasObservers, revealCanvasItem, suspendCanvasObservers } from './OffscreenObserver';

class FakeObserver {
  static all: FakeObserver[] = [];
  observed = new Set<Element>();
  disconnected = 0;
  constructor(
    readonly callback: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit,
  ) {
    FakeObserver.all.push(this);
  }
  observe(target: Element) {
    this.observed.add(target);
  }
  unobserve(target: Element) {
    this.observed.delete(target);
  }
  disconnect() {
    this.disconnected++;
    this.observed.clear();
  }
  report(target: Element, isIntersecting: boolean) {
    this.callback([{ target, isIntersecting } as IntersectionObserverEntry], this as unknown as IntersectionObserver);
  }
}

describe('offscreen observation', () => {
  let root: HTMLElement;
  beforeEach(() => {
    FakeObserver.all = [];
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    root = document.createElement('div');
    root.className = 'canvas-viewport';
  });
  afterEach(() => vi.unstubAllGlobals());

  it('shares one observer per root and margin and drops it when the last target goes', () => {
    const a = document.createElement('div');
    const b = document.createElement('div');
    const stopA = observeCanvasItem(a, root, () => {});
    const stopB = observeCanvasItem(b, root, () => {});
    const stopC = observeCanvasItem(a, root, () => {}, { rootMargin: '320px' });
    expect(FakeObserver.all).toHaveLength(2);
    expect(FakeObserver.all[0].options).toMatchObject({ rootMargin: '420px', threshold: 0 });
    stopA();
    stopA();
    expect(FakeObserver.all[0].disconnected).toBe(0);
    stopB();
    expect(FakeObserver.all[0].disconnected).toBe(1);
    stopC();
  });

  it('ignores reports while zooming, refreshes after, and unregisters a once target', () => {
    const target = document.createElement('div');
    const seen: boolean[] = [];
    observeCanvasItem(target, root, (visible) => seen.push(visible), { once: true });
    const observer = FakeObserver.all[0];
    observer.report(target, false);
    root.classList.add('canvas-viewport--zooming');
    suspendCanvasObservers(root);
    observer.report(target, true);
    expect(observer.observed.size).toBe(0);
    root.classList.remove('canvas-viewport--zooming');
    resumeCanvasObservers(root);
    expect(observer.observed.has(target)).toBe(true);
    observer.report(target, true);
    observer.report(target, false);
    expect(seen).toEqual([false, true]);
  });

  it('counts everything as visible without observer support', () => {
    vi.stubGlobal('IntersectionObserver', undefined);
    const callback = vi.fn();
    observeCanvasItem(document.createElement('div'), root, callback)();
    expect(callback).toHaveBeenCalledWith(true);
  });

  it('reveals an item and its ancestors up to the viewport', () => {
    root.classList.add('canvas-canvas-item--offscreen');
    const positioner = document.createElement('div');
    const item = document.createElement('div');
    positioner.className = item.className = 'canvas-canvas-item--offscreen';
    root.append(positioner);
    positioner.append(item);
    revealCanvasItem(item);
    expect([item, positioner, root].map((e) => e.classList.contains('canvas-canvas-item--offscreen'))).toEqual([false, false, true]);
  });
});
