// One shared intersection observer per (root, margin) tells canvas items whether they are near
// the visible area. Reports are held back while the viewport is zooming and refreshed after.

export const OFFSCREEN_CLASS = 'canvas-canvas-item--offscreen';
const ZOOMING_CLASS = 'canvas-viewport--zooming';

type Callback = (visible: boolean) => void;

interface Registration {
  callback: Callback;
  once: boolean;
}

interface SharedObserver {
  root: Element;
  observer: IntersectionObserver;
  targets: Map<Element, Registration>;
}

const observersByRoot = new Map<Element, Map<string, SharedObserver>>();
const suspendedRoots = new Set<Element>();

function dropObserver(shared: SharedObserver, margin: string): void {
  shared.observer.disconnect();
  const byMargin = observersByRoot.get(shared.root);
  byMargin?.delete(margin);
  if (byMargin && byMargin.size === 0) {
    observersByRoot.delete(shared.root);
    suspendedRoots.delete(shared.root);
  }
}

function sharedObserver(root: Element, margin: string): SharedObserver {
  let byMargin = observersByRoot.get(root);
  if (!byMargin) observersByRoot.set(root, (byMargin = new Map()));
  const existing = byMargin.get(margin);
  if (existing) return existing;
  const targets = new Map<Element, Registration>();
  const shared: SharedObserver = {
    root,
    targets,
    observer: new IntersectionObserver(
      (entries) => {
        if (root.classList.contains(ZOOMING_CLASS)) return;
        for (const entry of entries) {
          const registration = targets.get(entry.target);
          if (!registration) continue;
          if (registration.once && entry.isIntersecting) {
            targets.delete(entry.target);
            shared.observer.unobserve(entry.target);
            if (targets.size === 0) dropObserver(shared, margin);
          }
          registration.callback(entry.isIntersecting);
        }
      },
      { root, rootMargin: margin, threshold: 0 },
    ),
  };
  byMargin.set(margin, shared);
  return shared;
}

export function observeCanvasItem(
  target: Element,
  root: Element | null,
  callback: Callback,
  options: { rootMargin?: string; once?: boolean } = {},
): () => void {
  if (typeof IntersectionObserver === 'undefined' || !root) {
    callback(true);
    return () => {};
  }
  const margin = options.rootMargin ?? '420px';
  const shared = sharedObserver(root, margin);
  shared.targets.set(target, { callback, once: options.once ?? false });
  if (!suspendedRoots.has(root)) shared.observer.observe(target);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    if (!shared.targets.delete(target)) return;
    shared.observer.unobserve(target);
    if (shared.targets.size === 0) dropObserver(shared, margin);
  };
}

export function suspendCanvasObservers(root: Element): void {
  suspendedRoots.add(root);
  for (const shared of observersByRoot.get(root)?.values() ?? []) shared.observer.disconnect();
}

export function resumeCanvasObservers(root: Element): void {
  if (!suspendedRoots.delete(root)) return;
  for (const shared of observersByRoot.get(root)?.values() ?? []) {
    shared.observer.disconnect();
    for (const target of shared.targets.keys()) shared.observer.observe(target);
  }
}

export function revealCanvasItem(element: Element | null): void {
  for (let node: Element | null = element; node; node = node.parentElement) {
    if (node.classList.contains('canvas-viewport')) break;
    node.classList.remove(OFFSCREEN_CLASS);
  }
}
