// Undo history of each workspace: at most 100 steps, one step per turn of the event loop.
// Snapshots hold the documents themselves, not copies: the editor never changes a document in
// place (every edit builds a new one that shares its unchanged elements), so 100 steps of a large
// canvas cost little more than the elements that actually changed.
import type { CanvasDocument, ObjectDocument } from '../model';

export const HISTORY_DEPTH = 100;

export interface HistorySnapshot {
  readonly canvasDocument: CanvasDocument;
  readonly objectDocuments: ReadonlyMap<string, ObjectDocument>;
}

interface WorkspaceHistory {
  past: HistorySnapshot[];
  future: HistorySnapshot[];
  marked: boolean;
}

export type TurnScheduler = (callback: () => void) => void;

const endOfTurn: TurnScheduler = (callback) => {
  setTimeout(callback, 0);
};

export class CanvasHistory {
  readonly #histories = new Map<string, WorkspaceHistory>();

  constructor(
    private readonly depth: number = HISTORY_DEPTH,
    private readonly afterTurn: TurnScheduler = endOfTurn,
    /** Told about snapshots that left the history, so resources only they used can go. */
    private readonly onDropped: (workspaceId: string) => void = () => {},
  ) {}

  #history(workspaceId: string): WorkspaceHistory {
    let history = this.#histories.get(workspaceId);
    if (!history) this.#histories.set(workspaceId, (history = { past: [], future: [], marked: false }));
    return history;
  }

  isMarked(workspaceId: string): boolean {
    return this.#histories.get(workspaceId)?.marked ?? false;
  }

  /** Records a step unless one was already taken in this turn. Gives whether it recorded. */
  record(workspaceId: string, snapshot: () => HistorySnapshot): boolean {
    const history = this.#history(workspaceId);
    if (history.marked) return false;
    history.past.push(snapshot());
    const dropped = history.past.length > this.depth || history.future.length > 0;
    if (history.past.length > this.depth) history.past.splice(0, history.past.length - this.depth);
    history.future = [];
    history.marked = true;
    this.afterTurn(() => {
      const current = this.#histories.get(workspaceId);
      if (current === history) history.marked = false;
    });
    if (dropped) this.onDropped(workspaceId);
    return true;
  }

  canUndo(workspaceId: string): boolean {
    return (this.#histories.get(workspaceId)?.past.length ?? 0) > 0;
  }

  canRedo(workspaceId: string): boolean {
    return (this.#histories.get(workspaceId)?.future.length ?? 0) > 0;
  }

  /**
   * Moves one step from `from` to the other side: takes the last snapshot of `from` and pushes the
   * current one onto the other list. Gives the taken snapshot and a function that undoes the move.
   */
  step(workspaceId: string, direction: 'undo' | 'redo', current: () => HistorySnapshot): { target: HistorySnapshot; revert: () => void } | null {
    const history = this.#histories.get(workspaceId);
    if (!history) return null;
    const from = direction === 'undo' ? history.past : history.future;
    const to = direction === 'undo' ? history.future : history.past;
    const target = from.pop();
    if (!target) return null;
    const pushed = current();
    to.push(pushed);
    if (to === history.past && to.length > this.depth) to.splice(0, to.length - this.depth);
    return {
      target,
      revert: () => {
        if (this.#histories.get(workspaceId) !== history) return;
        const index = to.lastIndexOf(pushed);
        if (index >= 0) to.splice(index, 1);
        from.push(target);
      },
    };
  }

  depthOf(workspaceId: string): { past: number; future: number } {
    const history = this.#histories.get(workspaceId);
    return { past: history?.past.length ?? 0, future: history?.future.length ?? 0 };
  }

  /** Every snapshot still held for the workspace, for deciding what is still referenced. */
  snapshots(workspaceId: string): HistorySnapshot[] {
    const history = this.#histories.get(workspaceId);
    return history ? [...history.past, ...history.future] : [];
  }

  forget(workspaceId: string): void {
    if (this.#histories.delete(workspaceId)) this.onDropped(workspaceId);
  }
}
