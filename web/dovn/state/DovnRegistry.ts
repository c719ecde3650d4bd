// The one list of node records that the node state and the feed state share. Every change installs
// a new array; tombstones keep a removed node out of later lists that still carry it.
import type { NodeSummary } from '../types';

/** Larger than any `lastSeenAt`: an unlisted removal refuses the id until the registry is reset. */
export const UNLISTED_TOMBSTONE = 9_007_199_254_740_991;

export type RegistryListener = (nodes: readonly NodeSummary[]) => void;

const seenAt = (node: NodeSummary) => (typeof node.lastSeenAt === 'number' ? node.lastSeenAt : 0);

export class DovnRegistry {
  #nodes: readonly NodeSummary[] = Object.freeze([]);
  #tombstones = new Map<string, number>();
  #listeners = new Set<RegistryListener>();

  get nodes(): readonly NodeSummary[] {
    return this.#nodes;
  }

  replace(records: readonly NodeSummary[]): void {
    const newest = new Map<string, NodeSummary>();
    for (const record of records) {
      const kept = newest.get(record.id);
      // A Map keeps the order of first insertion, which is the order the ids first appeared in.
      if (!kept || seenAt(record) > seenAt(kept)) newest.set(record.id, record);
    }
    const result: NodeSummary[] = [];
    for (const [id, record] of newest) {
      const tombstone = this.#tombstones.get(id);
      if (tombstone !== undefined) {
        if (seenAt(record) <= tombstone) continue;
        this.#tombstones.delete(id);
      }
      result.push(record);
    }
    this.#install(result);
  }

  remove(nodeId: string): void {
    const listed = this.#nodes.find((node) => node.id === nodeId);
    this.#tombstones.set(nodeId, listed ? seenAt(listed) : UNLISTED_TOMBSTONE);
    if (listed) this.#install(this.#nodes.filter((node) => node.id !== nodeId));
  }

  update(nodeId: string, change: (node: NodeSummary) => NodeSummary): void {
    const index = this.#nodes.findIndex((node) => node.id === nodeId);
    if (index < 0) return;
    const next = change(this.#nodes[index]);
    if (next === this.#nodes[index]) return;
    const nodes = [...this.#nodes];
    nodes[index] = next;
    this.#install(nodes);
  }

  reset(): void {
    if (this.#nodes.length === 0 && this.#tombstones.size === 0) return;
    this.#tombstones.clear();
    this.#install([]);
  }

  subscribe(listener: RegistryListener): () => void {
    this.#listeners.add(listener);
    listener(this.#nodes);
    return () => {
      this.#listeners.delete(listener);
    };
  }

  #install(nodes: NodeSummary[]): void {
    this.#nodes = Object.freeze(nodes);
    for (const listener of [...this.#listeners]) listener(this.#nodes);
  }
}
