// The feed's node list and the composer's storage target: which node a new post goes to, kept per
// user in local storage, and falling back to the public pool when that node leaves the list.
import type { FeedNodeSummary } from '../types';

export const TARGET_PREFIX = 'trelvo.pirn-node.v1.';

/** The node list shared with the Dovn section. */
export interface FeedNodeRegistry {
  readonly nodes: readonly FeedNodeSummary[];
  replace(nodes: readonly FeedNodeSummary[]): void;
  subscribe(listener: (nodes: readonly FeedNodeSummary[]) => void): () => void;
}

/** A registry of the state's own, for an author feed. */
export class LocalNodeRegistry implements FeedNodeRegistry {
  #nodes: FeedNodeSummary[] = [];
  #listeners = new Set<(nodes: readonly FeedNodeSummary[]) => void>();
  get nodes(): readonly FeedNodeSummary[] {
    return this.#nodes;
  }
  replace(nodes: readonly FeedNodeSummary[]): void {
    const byId = new Map<string, FeedNodeSummary>();
    for (const node of nodes) {
      const held = byId.get(node.id);
      if (!held || (node.lastSeenAt ?? 0) > (held.lastSeenAt ?? 0)) byId.set(node.id, node);
    }
    this.#nodes = [...byId.values()];
    for (const listener of this.#listeners) listener(this.#nodes);
  }
  subscribe(listener: (nodes: readonly FeedNodeSummary[]) => void): () => void {
    this.#listeners.add(listener);
    listener(this.#nodes);
    return () => this.#listeners.delete(listener);
  }
}

/** What the target needs of the feed store's snapshot. */
export interface TargetStore {
  readonly snapshot: { readonly nodes: readonly FeedNodeSummary[]; readonly selectedNodeId: string };
  /** Publishes the node list and the selected target. */
  setNodes(nodes: FeedNodeSummary[], selectedNodeId: string): void;
  setSelected(selectedNodeId: string): void;
}

export class FeedTarget {
  #owner: string | null = null;
  /** Set once the service listed the nodes: before, an unknown saved target is kept. */
  #listed = false;

  constructor(
    private readonly store: TargetStore,
    /** Local storage for the target; none for an author feed or when unavailable. */
    private readonly storage: Storage | null,
  ) {}

  /** The user the target is kept for; the caller publishes `read()` for the new one. */
  setOwner(owner: string | null): void {
    this.#owner = owner;
  }

  #key(): string | null {
    return this.#owner === null ? null : TARGET_PREFIX + encodeURIComponent(this.#owner);
  }

  read(): string {
    const key = this.#key();
    if (key === null || this.storage === null) return 'public';
    try {
      const value = this.storage.getItem(key);
      return value && value.trim() !== '' ? value : 'public';
    } catch {
      return 'public';
    }
  }

  #save(target: string): void {
    const key = this.#key();
    if (key === null || this.storage === null) return;
    try {
      this.storage.setItem(key, target);
    } catch {
      // A target that cannot be kept is chosen again next time.
    }
  }

  select(target: string): void {
    const s = this.store.snapshot;
    if (target === s.selectedNodeId) return;
    if (target !== 'public' && !s.nodes.some((node) => node.id === target)) return;
    this.store.setSelected(target);
    this.#save(target);
  }

  /** The service answered with its node list. */
  markListed(): void {
    this.#listed = true;
  }

  reset(): void {
    this.#listed = false;
  }

  apply(nodes: readonly FeedNodeSummary[]): void {
    const selected = this.store.snapshot.selectedNodeId;
    let next = selected;
    if (this.#listed && selected !== 'public' && !nodes.some((node) => node.id === selected)) {
      next = 'public';
      this.#save(next);
    }
    this.store.setNodes([...nodes], next);
  }
}
