// The editor's canvas search: query, active result, keys, and the short highlight of a choice.
import { searchCanvas } from '../model';
import type { CanvasElement, CanvasSearchResult, WorkspaceRecord } from '../model';
import type { PanelsControllerPort } from './ports';

export const HIGHLIGHT_MS = 1_100;

export interface SearchTimers {
  /** Runs fn after the next update of the page. */
  afterUpdate(fn: () => void): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserTimers: SearchTimers = {
  afterUpdate: (fn) => void Promise.resolve().then(() => requestAnimationFrame(() => fn())),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export type SearchKeyResult = 'close' | 'moved' | 'chosen' | 'none';

export class EditorSearch {
  open = false;
  query = '';
  activeIndex = 0;
  #token = 0;
  #clearTimer: unknown = null;

  constructor(
    private readonly canvas: PanelsControllerPort,
    private readonly timers: SearchTimers = browserTimers,
  ) {}

  results(workspace: WorkspaceRecord | null, elements: readonly CanvasElement[]): CanvasSearchResult[] {
    return searchCanvas(workspace, elements, this.query);
  }

  show(): void {
    this.open = true;
    this.activeIndex = 0;
  }

  close(): void {
    this.open = false;
    this.query = '';
    this.activeIndex = 0;
  }

  setQuery(query: string): void {
    this.query = query;
    this.activeIndex = 0;
  }

  /** Handles a key in the field; 'none' means the key did nothing and keeps its default. */
  key(key: string, results: readonly CanvasSearchResult[]): SearchKeyResult {
    if (key === 'Escape') return 'close';
    if (results.length === 0) return 'none';
    if (key === 'ArrowDown') {
      this.activeIndex = (this.activeIndex + 1) % results.length;
      return 'moved';
    }
    if (key === 'ArrowUp') {
      this.activeIndex = (this.activeIndex - 1 + results.length) % results.length;
      return 'moved';
    }
    if (key === 'Enter') return results[this.activeIndex] ? 'chosen' : 'none';
    return 'none';
  }

  /**
   * Places or focuses what the result stands for, then highlights it. `currentWorkspaceId`
   * is read again after focusing so a choice in a workspace since closed highlights nothing.
   */
  async choose(result: CanvasSearchResult, workspace: WorkspaceRecord | null, currentWorkspaceId: () => string | null): Promise<void> {
    if (!workspace) return;
    const query = this.query.trim();
    if (result.kind === 'panel') {
      this.canvas.handleObjectSourceClick(result.object);
      this.highlight(result.id, 'panel', query);
      return;
    }
    const panelId = result.element.parentObjectId;
    if (panelId && !this.canvas.isObjectPlaced(workspace.id, panelId)) {
      const panel = workspace.objects.find((object) => object.id === panelId);
      if (panel) this.canvas.handleObjectSourceClick(panel);
    }
    await this.canvas.focusCanvasElement(workspace.id, result.id);
    if (currentWorkspaceId() === workspace.id) this.highlight(result.id, 'element', query);
  }

  highlight(id: string, kind: 'panel' | 'element', query: string): void {
    const token = ++this.#token;
    this.#cancelTimer();
    this.canvas.state.setSearchHighlight(null);
    // Cleared first and set one update later, so choosing the same result again replays it.
    this.timers.afterUpdate(() => {
      if (token !== this.#token) return;
      this.canvas.state.setSearchHighlight({ id, kind, query, token });
      this.#clearTimer = this.timers.setTimeout(() => {
        if (token !== this.#token) return;
        this.#clearTimer = null;
        this.canvas.state.setSearchHighlight(null);
      }, HIGHLIGHT_MS);
    });
  }

  dispose(): void {
    this.#token += 1;
    this.#cancelTimer();
    this.canvas.state.setSearchHighlight(null);
  }

  #cancelTimer(): void {
    if (this.#clearTimer !== null) this.timers.clearTimeout(this.#clearTimer);
    this.#clearTimer = null;
  }
}
