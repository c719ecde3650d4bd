// The storage browser's data, which the root holds: what it lists (one node space, or the whole
// public pool), the rows, the loading flag and the error. A generation drops a listing that Back,
// another target or a newer load overtook; deletions are not generation-checked.
import { errorMessage } from '../../shell/state/errorMessage';
import { settleWithConcurrency } from '../../shell/dataPlane/concurrency';
import type { DovnGateway } from '../gateways/DovnGateway';
import type { NodeSummary, StorageItem, StorageSpace } from '../types';

export const POOL_LISTINGS_AT_ONCE = 4;
export const POOL_UNREACHABLE = 'No Public Dovn is reachable from this network.';
export const LOAD_FALLBACK = 'Dovn storage could not be loaded.';
export const DELETE_FALLBACK = 'The storage item could not be deleted.';

export type StorageBrowserTarget =
  | { readonly kind: 'public'; readonly title: string; readonly subtitle: string }
  | { readonly kind: 'node'; readonly nodeId: string; readonly nodeName: string; readonly space: StorageSpace };

export const PUBLIC_POOL_TARGET: StorageBrowserTarget = Object.freeze({
  kind: 'public',
  title: 'Public Dovn contents',
  subtitle: 'Global public pool · compact metadata from every reachable Public Dovn',
});

export interface StorageBrowserView {
  readonly target: StorageBrowserTarget | null;
  readonly items: readonly StorageItem[];
  readonly loading: boolean;
  readonly error: string | null;
}

const spaceName = (space: StorageSpace) => (space === 'public' ? 'Public' : 'Private');

export function browserTitle(target: StorageBrowserTarget): string {
  return target.kind === 'public' ? target.title : `${target.nodeName} · ${spaceName(target.space)}`;
}

export function browserSubtitle(target: StorageBrowserTarget): string {
  return target.kind === 'public' ? target.subtitle : `${spaceName(target.space)} space · ${target.nodeName}`;
}

/** One row's identity: the same key may live on two nodes, or in both spaces of one. */
export function itemKey(item: Pick<StorageItem, 'nodeId' | 'space' | 'kind' | 'storageKey'>): string {
  return JSON.stringify([item.nodeId, item.space, item.kind, item.storageKey]);
}

function unique(items: readonly StorageItem[]): StorageItem[] {
  const seen = new Set<string>();
  return items.filter((item) => !seen.has(itemKey(item)) && Boolean(seen.add(itemKey(item))));
}

/** Newest first; equal times keep their order. */
export function newestFirst(items: readonly StorageItem[]): StorageItem[] {
  return [...items].sort((a, b) => b.createdAt - a.createdAt);
}

export interface StorageBrowserDeps {
  gateway: Pick<DovnGateway, 'listFeedNodeIds' | 'listStorageItems' | 'deleteStorageItem'>;
  /** The node state's current list. */
  nodes: () => readonly NodeSummary[];
  /** After a deletion: the node state, then (for a public item) the public storage, both forced. */
  refreshNodes: () => Promise<void>;
  refreshPublicStorage: () => Promise<void>;
  onChange: () => void;
}

const CLOSED: StorageBrowserView = Object.freeze({ target: null, items: [], loading: false, error: null });

export class StorageBrowserFlows {
  #view: StorageBrowserView = CLOSED;
  #generation = 0;

  constructor(private readonly deps: StorageBrowserDeps) {}

  get view(): StorageBrowserView {
    return this.#view;
  }

  get open(): boolean {
    return this.#view.target !== null;
  }

  #set(patch: Partial<StorageBrowserView>): void {
    this.#view = { ...this.#view, ...patch };
    this.deps.onChange();
  }

  openPublicPool(): Promise<void> {
    this.#generation += 1;
    this.#set({ target: PUBLIC_POOL_TARGET, items: [], error: null });
    return this.load();
  }

  openNodeSpace(nodeId: string, space: StorageSpace): Promise<void> {
    const node = this.deps.nodes().find((candidate) => candidate.id === nodeId);
    if (!node) return Promise.resolve();
    this.#generation += 1;
    this.#set({ target: { kind: 'node', nodeId, nodeName: node.deviceName, space }, items: [], error: null });
    return this.load();
  }

  /** Back, and every section change. */
  close(): void {
    this.#generation += 1;
    if (this.#view !== CLOSED) {
      this.#view = CLOSED;
      this.deps.onChange();
    }
  }

  async load(): Promise<void> {
    const target = this.#view.target;
    if (!target) return;
    const ticket = ++this.#generation;
    this.#set({ loading: true, error: null });
    try {
      const items = target.kind === 'public' ? await this.#listPool() : unique(await this.deps.gateway.listStorageItems(target.nodeId, target.space));
      if (ticket === this.#generation) this.#set({ items: newestFirst(items) });
    } catch (error) {
      if (ticket === this.#generation) this.#set({ error: errorMessage(error, LOAD_FALLBACK) });
    } finally {
      if (ticket === this.#generation) this.#set({ loading: false });
    }
  }

  async #listPool(): Promise<StorageItem[]> {
    // A node named twice is listed once, and a row whose key was already seen is left out, so
    // the keyed list never meets a repeat.
    const ids = [...new Set(await this.deps.gateway.listFeedNodeIds())];
    const outcomes = await settleWithConcurrency(ids, POOL_LISTINGS_AT_ONCE, (id) => this.deps.gateway.listStorageItems(id, 'public'));
    const items = unique(outcomes.flatMap((outcome) => (outcome.status === 'fulfilled' ? outcome.value : [])));
    if (items.length === 0 && outcomes.length > 0 && outcomes.every((outcome) => outcome.status === 'rejected')) {
      throw new Error(POOL_UNREACHABLE);
    }
    return items;
  }

  async deleteItem(item: StorageItem): Promise<boolean> {
    if (!item.deletable) return false;
    try {
      await this.deps.gateway.deleteStorageItem(item.nodeId, item.space, item.kind, item.storageKey);
    } catch (error) {
      this.#set({ error: errorMessage(error, DELETE_FALLBACK) });
      return false;
    }
    this.#set({ items: this.#view.items.filter((row) => !(row.nodeId === item.nodeId && row.storageKey === item.storageKey)) });
    void this.deps.refreshNodes();
    if (item.space === 'public') void this.deps.refreshPublicStorage();
    return true;
  }
}
