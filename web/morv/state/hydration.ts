// Downloading the files of received messages: at most three at once, each delivery once. A
// download finishes under the owner it began for; after a change of user it publishes nothing.
import { raiseMessageStatus } from '../transport/messages';
import { peerForDelivery } from './inboxSync';
import type { MorvContext } from './context';
import type { MorvPreparedMessage } from './snapshot';
import { replaceById } from './view';
import type { MorvUser } from '../types';

const HYDRATIONS_AT_ONCE = 3;

interface MorvHydrationJob {
  /** Whether the delivery is acknowledged once its files are stored. */
  complete: boolean;
  lifecycleId: number;
  ownerId: string;
  update: MorvPreparedMessage;
}

export interface MorvHydrationLinks {
  /** The message was stored complete: the chat folder is mirrored. */
  stored(owner: string, peer: MorvUser): void;
  markVisibleRead(): void;
}

export class MorvHydration {
  readonly #ctx: MorvContext;
  readonly #links: MorvHydrationLinks;
  #queue: MorvHydrationJob[] = [];
  readonly #jobs = new Map<string, MorvHydrationJob>();
  #running = 0;

  constructor(ctx: MorvContext, links: MorvHydrationLinks) {
    this.#ctx = ctx;
    this.#links = links;
  }

  enqueue(owner: string, lifecycleId: number, prepared: MorvPreparedMessage, complete: boolean): void {
    const key = `${owner}:${prepared.delivery.id}`;
    const held = this.#jobs.get(key);
    if (held) {
      if (complete) held.complete = true;
      return;
    }
    const job: MorvHydrationJob = { complete, lifecycleId, ownerId: owner, update: prepared };
    this.#jobs.set(key, job);
    this.#queue.push(job);
    this.#drain();
  }

  #drain(): void {
    while (this.#running < HYDRATIONS_AT_ONCE && this.#queue.length > 0) {
      const job = this.#queue.shift()!;
      const key = `${job.ownerId}:${job.update.delivery.id}`;
      this.#running += 1;
      void this.#hydrate(job).finally(() => {
        if (this.#jobs.get(key) === job) this.#jobs.delete(key);
        this.#running -= 1;
        this.#drain();
      });
    }
  }

  async #hydrate(job: MorvHydrationJob): Promise<void> {
    const ctx = this.#ctx;
    const { update, ownerId } = job;
    const pending = update.pending;
    if (!pending || ctx.removed.has(update.delivery.id)) return;
    const current = () => ctx.lifecycle.isCurrent(job.lifecycleId) && ctx.owner === ownerId;
    try {
      const full = await ctx.transport.hydrate(update.delivery, pending);
      if (ctx.removed.has(update.delivery.id)) return;
      const stored = await ctx.local.get(ownerId, full.id).catch(() => null);
      const message = stored ? { ...full, status: raiseMessageStatus(stored.status, full.status) } : full;
      await ctx.local.put(ownerId, message);
      const peer = peerForDelivery(ctx, ownerId, update.delivery);
      this.#links.stored(ownerId, peer);
      if (!current()) return;
      if (ctx.isOpen(ownerId, peer)) {
        const inView = ctx.snapshot.messages.find((m) => m.id === message.id);
        const shown = inView ? { ...message, status: raiseMessageStatus(inView.status, message.status) } : message;
        ctx.patch({ messages: replaceById(ctx.snapshot.messages, shown) });
      }
      if (job.complete) await ctx.transport.complete(update.delivery).catch(() => {});
      if (current()) this.#links.markVisibleRead();
    } catch {
      // The delivery stays unacknowledged and comes back with a later sync.
    }
  }

  /** Running downloads finish under their own owner; waiting ones are dropped. */
  reset(): void {
    for (const job of this.#queue) this.#jobs.delete(`${job.ownerId}:${job.update.delivery.id}`);
    this.#queue = [];
  }
}
