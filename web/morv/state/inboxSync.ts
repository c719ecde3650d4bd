// Reading the inbox: deletions first, then the deliveries page by page, each stored and listed; a
// delivery with files is acknowledged only once its files are downloaded. Syncs never overlap:
// asking during one runs exactly one more after it.
import { DovnHttpError } from '../../shell/dataPlane/errors';
import { UNREADABLE_ENVELOPE, unavailableMessage } from '../transport/envelope';
import type { MorvConversationDeletion, MorvDeletion, MorvDelivery, MorvUser } from '../types';
import { prepareCloudMessage } from './cloudMessages';
import { shownError, type MorvContext } from './context';
import type { MorvPreparedMessage } from './snapshot';
import { conversationEntry, mergeIntoView, newestView, upsertConversation } from './view';

const FULL_DELETION_PAGE = 64;
/** Syncs in a row a delivery's envelope is refused or gone before it is settled as unavailable. */
export const UNREADABLE_ATTEMPTS = 3;

/** The envelope answered, and what it said can never become a message: it is no passing fault. */
function readForGood(error: unknown): boolean {
  return (error instanceof Error && error.message === UNREADABLE_ENVELOPE) || (error instanceof DovnHttpError && error.status === 404);
}

export interface MorvInboxLinks {
  applyDeletions(deletions: readonly MorvDeletion[]): Promise<void>;
  applyConversationDeletions(deletions: readonly MorvConversationDeletion[]): Promise<void>;
  hydrate(owner: string, lifecycleId: number, prepared: MorvPreparedMessage): void;
  markVisibleRead(): void;
  /** After a sync that did not ask for another: the next poll is set. */
  schedulePoll(): void;
  /**
   * Peers met for the first time in a delivery: a delivery does not say whether its sender is
   * online, and the service tells presence only to those who already share a conversation.
   */
  newPeers?(peerIds: readonly string[]): void;
}

/** The conversation's peer: whoever of the two is not the owner. */
export function peerForDelivery(ctx: MorvContext, owner: string, delivery: MorvDelivery): MorvUser {
  const other = delivery.sender.id !== owner ? delivery.sender : delivery.recipient;
  const known = ctx.peerById(other.id);
  return { id: other.id, username: other.username, online: known?.online ?? false };
}

export class MorvInboxSync {
  readonly #ctx: MorvContext;
  readonly #links: MorvInboxLinks;
  #running = false;
  #runningTicket = -1;
  #again = false;
  #emptySyncs = 0;
  /** Deliveries this session has seen: one that fails again and again is no new arrival. */
  readonly #counted = new Set<string>();
  /** Delivery id → syncs in a row its envelope was refused or gone. */
  readonly #unreadable = new Map<string, number>();

  constructor(ctx: MorvContext, links: MorvInboxLinks) {
    this.#ctx = ctx;
    this.#links = links;
  }

  /** Syncs in a row that found nothing, at most 3: the poll waits longer after each. */
  get emptySyncs(): number {
    return this.#emptySyncs;
  }

  /** The live socket opened: the poll starts again from its shortest delay. */
  resetBackoff(): void {
    this.#emptySyncs = 0;
  }

  request(): void {
    if (this.#running && this.#ctx.lifecycle.isCurrent(this.#runningTicket)) this.#again = true;
    else void this.sync();
  }

  async sync(): Promise<void> {
    const ctx = this.#ctx;
    const owner = ctx.owner;
    if (owner === null) return;
    // A sync of an ended session stops at its next step; it does not hold back the new user's.
    if (this.#running && ctx.lifecycle.isCurrent(this.#runningTicket)) {
      this.#again = true;
      return;
    }
    this.#running = true;
    const ticket = ctx.lifecycle.value;
    this.#runningTicket = ticket;
    const current = () => ctx.lifecycle.isCurrent(ticket) && ctx.owner === owner;
    this.#again = false;
    ctx.patch({ syncing: true });
    try {
      let cursor: string | null = null;
      let first = true;
      let counted = 0;
      const seen = new Set<string>();
      for (;;) {
        const page = await ctx.api.inbox(cursor);
        if (!current()) return;
        const deliveries = page.deliveries ?? [];
        const deletions = page.deletions ?? [];
        const conversationDeletions = page.conversationDeletions ?? [];
        if (first) {
          first = false;
          if (conversationDeletions.length > 0) {
            await this.#links.applyConversationDeletions(conversationDeletions);
            if (conversationDeletions.length === FULL_DELETION_PAGE) this.#again = true;
          }
          if (deletions.length > 0 && current()) {
            await this.#links.applyDeletions(deletions);
            if (deletions.length === FULL_DELETION_PAGE) this.#again = true;
          }
          if (!current()) return;
        }
        // A delivery deleted here already is acknowledged and not counted: a service that kept
        // listing it would otherwise hold the poll at its shortest delay.
        const fresh = deliveries.filter((d) => !ctx.removed.has(d.id));
        for (const d of deliveries) if (ctx.removed.has(d.id)) void ctx.transport.complete(d).catch(() => {});
        counted += deletions.length + conversationDeletions.length;
        const settled: MorvPreparedMessage[] = [];
        const prepared = (
          await Promise.all(
            fresh.map(async (d) => {
              let refused = false;
              const p = await prepareCloudMessage(ctx, owner, d, (error) => (refused = readForGood(error))).catch(() => null);
              if (p?.verified) this.#unreadable.delete(d.id);
              // A delivery whose envelope cannot be read (its node offline) counts the first time
              // only, so it does not hold the poll at its shortest delay.
              if (p?.verified || !this.#counted.has(d.id)) counted += 1;
              this.#counted.add(d.id);
              if (p === null && refused) {
                const stand = await this.#settleUnreadable(owner, d);
                if (stand) settled.push(stand);
              }
              return p;
            }),
          )
        ).filter((p): p is MorvPreparedMessage => p !== null);
        if (!current()) return;
        this.publish(owner, [...prepared, ...settled]);
        for (const p of settled) void ctx.transport.complete(p.delivery).catch(() => {});
        for (const p of prepared) {
          if (p.pending) this.#links.hydrate(owner, ticket, p);
          else if (p.verified) void ctx.transport.complete(p.delivery).catch(() => {});
        }
        const next = page.nextCursor ?? null;
        // A service that hands back a cursor seen before would keep this loop going for ever.
        if (next === null || seen.has(next) || ctx.owner !== owner) break;
        seen.add(next);
        cursor = next;
      }
      if (!current()) return;
      this.#emptySyncs = counted > 0 ? 0 : Math.min(3, this.#emptySyncs + 1);
      ctx.patch({ syncing: false });
      this.#links.markVisibleRead();
    } catch (error) {
      if (current()) ctx.patch({ error: shownError(error), syncing: false });
    } finally {
      if (this.#runningTicket === ticket) this.#running = false;
      if (ctx.lifecycle.isCurrent(ticket)) {
        if (this.#again) {
          this.#again = false;
          queueMicrotask(() => void this.sync());
        } else this.#links.schedulePoll();
      }
    }
  }

  /** The prepared messages into the list, and into the view when their conversation is open. */
  publish(owner: string, prepared: readonly MorvPreparedMessage[]): void {
    const ctx = this.#ctx;
    let conversations = ctx.snapshot.conversations;
    let view = ctx.snapshot.messages;
    let viewChanged = false;
    const newPeers = new Set<string>();
    for (const p of prepared) {
      if (ctx.removed.has(p.message.id)) continue;
      const peer = peerForDelivery(ctx, owner, p.delivery);
      if (ctx.peerById(peer.id) === null) newPeers.add(peer.id);
      conversations = upsertConversation(conversations, conversationEntry(peer, p.message, owner));
      if (ctx.isOpen(owner, peer)) {
        view = mergeIntoView(view, p.message, p.replacePayload);
        viewChanged = true;
      }
    }
    ctx.patch({ conversations, messages: viewChanged ? newestView(view) : view });
    if (newPeers.size > 0) this.#links.newPeers?.([...newPeers]);
  }

  /**
   * A delivery whose envelope was refused or gone for a few syncs in a row: kept as an
   * unavailable message so the recipient sees that something came, and acknowledged, so the
   * service lets it go and the sender's window is not held for ever. Null while it still waits.
   */
  async #settleUnreadable(owner: string, delivery: MorvDelivery): Promise<MorvPreparedMessage | null> {
    const ctx = this.#ctx;
    const attempts = (this.#unreadable.get(delivery.id) ?? 0) + 1;
    this.#unreadable.set(delivery.id, attempts);
    if (attempts < UNREADABLE_ATTEMPTS || ctx.removed.has(delivery.id)) return null;
    const message = unavailableMessage(owner, delivery, ctx.clock.now());
    try {
      await ctx.local.put(owner, message);
    } catch {
      return null;
    }
    this.#unreadable.delete(delivery.id);
    return { delivery, message, pending: null, replacePayload: true, verified: false };
  }

  reset(): void {
    this.#emptySyncs = 0;
    this.#again = false;
    this.#counted.clear();
    this.#unreadable.clear();
  }
}
