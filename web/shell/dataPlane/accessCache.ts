import { KeyedSingleFlight } from '../state/SingleFlight';
import type { NodeAccess } from './routes';

/** Anything that hands out node accesses; `forceRefresh` bypasses every cache. */
export interface AccessProvider {
  accessNode(nodeId: string, options?: { forceRefresh?: boolean }): Promise<NodeAccess>;
}

/**
 * Node accesses kept a few seconds, never until 30 s before the ticket's expiry. A fetch that
 * began before an `invalidate` or `clear` still answers its caller but is not kept.
 */
export class DovnAccessCache {
  readonly ttlMilliseconds: number;
  #entries = new Map<string, { access: NodeAccess; expiresAt: number }>();
  #generations = new Map<string, number>();
  #generation = 0;
  #flights = new KeyedSingleFlight<string, NodeAccess>();

  constructor(ttlMilliseconds = 15_000) {
    this.ttlMilliseconds = ttlMilliseconds;
  }

  get(nodeId: string, fetchAccess: () => Promise<NodeAccess>, force = false): Promise<NodeAccess> {
    const key = `access:${nodeId}:${force ? 'force' : 'normal'}`;
    const global = this.#generation;
    const node = this.#generations.get(nodeId) ?? 0;
    return this.#flights.get(key, async () => {
      const entry = this.#entries.get(nodeId);
      if (!force && entry && entry.expiresAt > Date.now()) return entry.access;
      const access = await fetchAccess();
      const now = Date.now();
      const keepUntil = Math.min(now + this.ttlMilliseconds, access.expiresAt * 1000 - 30_000);
      if (global === this.#generation && node === (this.#generations.get(nodeId) ?? 0)) {
        if (keepUntil > now) this.#entries.set(nodeId, { access, expiresAt: keepUntil });
        else this.#entries.delete(nodeId);
      }
      return access;
    });
  }

  invalidate(nodeId: string): void {
    this.#generations.set(nodeId, (this.#generations.get(nodeId) ?? 0) + 1);
    this.#entries.delete(nodeId);
  }

  clear(): void {
    this.#generation += 1;
    this.#generations.clear();
    this.#entries.clear();
    this.#flights.clear();
  }
}
