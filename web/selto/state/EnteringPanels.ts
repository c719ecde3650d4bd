// The panels that just came onto a canvas: each is marked entering for the length of its entrance
// animation, then the mark clears itself.

import { without, type CanvasStore } from './canvasSnapshot';

export const ENTERING_MS = 320;

const enteringKey = (workspaceId: string, objectId: string) => `${workspaceId}:${objectId}`;

export class EnteringPanels {
  readonly #store: CanvasStore;
  readonly #timers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(store: CanvasStore) {
    this.#store = store;
  }

  isEntering(workspaceId: string, objectId: string): boolean {
    return this.#store.snapshot.enteringObjects[enteringKey(workspaceId, objectId)] === true;
  }

  /**
   * The marks with these panels added, for the caller to publish with its own change; a panel
   * marked again has its timer started afresh.
   */
  mark(workspaceId: string, objectIds: readonly string[]): Record<string, true> {
    const marks = { ...this.#store.snapshot.enteringObjects };
    for (const objectId of objectIds) {
      const key = enteringKey(workspaceId, objectId);
      marks[key] = true;
      const running = this.#timers.get(key);
      if (running) clearTimeout(running);
      this.#timers.set(
        key,
        setTimeout(() => {
          this.#timers.delete(key);
          this.#drop(key);
        }, ENTERING_MS),
      );
    }
    return marks;
  }

  clear(workspaceId: string, objectId: string): void {
    const key = enteringKey(workspaceId, objectId);
    const timer = this.#timers.get(key);
    if (timer) clearTimeout(timer);
    this.#timers.delete(key);
    this.#drop(key);
  }

  /** The marks without this workspace's, for the caller to publish; its timers stop now. */
  withoutWorkspace(workspaceId: string): Record<string, true> {
    const prefix = `${workspaceId}:`;
    const entering = { ...this.#store.snapshot.enteringObjects };
    for (const key of Object.keys(entering)) {
      if (!key.startsWith(prefix)) continue;
      delete entering[key];
    }
    for (const [key, timer] of this.#timers) {
      if (!key.startsWith(prefix)) continue;
      clearTimeout(timer);
      this.#timers.delete(key);
    }
    return entering;
  }

  /** Stops every timer; the marks stay for the caller to clear. */
  stop(): void {
    for (const timer of this.#timers.values()) clearTimeout(timer);
    this.#timers.clear();
  }

  #drop(key: string): void {
    const marks = this.#store.snapshot.enteringObjects;
    if (marks[key]) this.#store.patch({ enteringObjects: without(marks, key) });
  }
}
