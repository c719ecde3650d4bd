// The user's Morv cloud window (destination node and stack limit) and the node and pool figures
// shown beside it. A save or a send makes any figures still loading stale.
import { Generation } from '../../shell/state/Generation';
import { SingleFlight } from '../../shell/state/SingleFlight';
import type { MorvNodeSummary, MorvPublicStorage, MorvStorageWindow } from '../types';
import { markEvicted } from './evictions';
import { shownError, type MorvContext } from './context';
import type { MorvSnapshot } from './snapshot';

export function storageFields(storage: MorvStorageWindow | undefined): Partial<MorvSnapshot> {
  if (!storage) return {};
  return { selectedNodeId: storage.selectedNodeId, stackLimitBytes: storage.stackLimitBytes, stackUsedBytes: storage.stackUsedBytes };
}

export interface MorvFigureLoaders {
  loadNodes: () => Promise<MorvNodeSummary[]>;
  loadPublicStorage: () => Promise<MorvPublicStorage>;
}

export class MorvStorage {
  readonly #ctx: MorvContext;
  readonly #loaders: MorvFigureLoaders;
  readonly #figures = new Generation();
  readonly #refresh = new SingleFlight<void>();

  constructor(ctx: MorvContext, loaders: MorvFigureLoaders) {
    this.#ctx = ctx;
    this.#loaders = loaders;
  }

  apply(storage: MorvStorageWindow, saving: boolean): void {
    this.#ctx.patch({ ...storageFields(storage), storageSaving: saving });
  }

  async save(selectedNodeId: string, stackLimitBytes: number): Promise<boolean> {
    const ctx = this.#ctx;
    if (ctx.snapshot.storageSaving) return false;
    this.invalidate();
    ctx.patch({ error: null, storageSaving: true });
    try {
      const change = await ctx.api.updateStorage(selectedNodeId, stackLimitBytes);
      await ctx.transport.discard(change.evicted ?? []);
      if (ctx.owner !== null) await markEvicted(ctx, ctx.owner, change.evicted ?? []);
      this.invalidate();
      this.apply(change.storage, false);
      void this.refresh();
      return true;
    } catch (error) {
      ctx.patch({ error: shownError(error), storageSaving: false });
      return false;
    }
  }

  /** One load of the figures at a time; an answer counts only while nothing changed the window. */
  refresh(): Promise<void> {
    return this.#refresh.run(async () => {
      const ticket = this.#figures.value;
      try {
        const [nodes, publicStorage] = await Promise.all([this.#loaders.loadNodes(), this.#loaders.loadPublicStorage()]);
        if (this.#figures.isCurrent(ticket)) this.#ctx.patch({ nodes, publicStorage });
      } catch {
        // The figures stay as they were; the next refresh tries again.
      }
    });
  }

  /** Drops the figures loading now; the next refresh loads afresh. Every reset passes here too. */
  invalidate(): void {
    this.#figures.invalidate();
    this.#refresh.forget();
  }
}
