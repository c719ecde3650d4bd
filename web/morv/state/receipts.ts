// Read receipts both ways and the peers' presence. Receipts only ever raise a status.
import { KeyedSingleFlight } from '../../shell/state/SingleFlight';
import { isComplete, raiseMessageStatus } from '../transport/messages';
import type { MorvMessageStatus, MorvUser } from '../types';
import type { MorvContext } from './context';
import { PAGE } from './snapshot';

const RECEIPT_BATCH = 64;
const RECEIPT_REFRESH_MS = 30_000;

export class MorvReceipts {
  readonly #ctx: MorvContext;
  readonly #readInFlight = new Set<string>();
  readonly #refreshing = new KeyedSingleFlight<string, void>();
  #lastRefresh: { at: number; peerId: string } | null = null;

  constructor(ctx: MorvContext) {
    this.#ctx = ctx;
  }

  /**
   * The peer's complete messages in view are marked read, in batches; the first failure stops.
   * Only while the user can see them: a conversation left open behind another section or a
   * hidden window reads nothing.
   */
  async markVisibleRead(): Promise<void> {
    const ctx = this.#ctx;
    const owner = ctx.owner;
    const user = ctx.snapshot.activeUser;
    if (owner === null || user === null || !ctx.seenByUser) return;
    const ids = ctx.snapshot.messages
      .filter((m) => m.senderId === user.id && m.status !== 'read' && isComplete(m) && !this.#readInFlight.has(m.id))
      .map((m) => m.id);
    const ticket = ctx.lifecycle.value;
    for (let at = 0; at < ids.length; at += RECEIPT_BATCH) {
      // After a sign-out the next user's session sends nothing of the previous one's.
      if (!ctx.lifecycle.isCurrent(ticket) || ctx.owner !== owner) return;
      const batch = ids.slice(at, at + RECEIPT_BATCH);
      for (const id of batch) this.#readInFlight.add(id);
      try {
        await ctx.api.markRead(batch);
        await Promise.all(batch.map((id) => ctx.local.updateStatus(owner, id, 'read').catch(() => {})));
        if (ctx.isOpen(owner, user)) {
          const read = new Set(batch);
          ctx.patch({ messages: ctx.snapshot.messages.map((m) => (read.has(m.id) ? { ...m, status: raiseMessageStatus(m.status, 'read') } : m)) });
        }
      } catch {
        return;
      } finally {
        for (const id of batch) this.#readInFlight.delete(id);
      }
    }
  }

  /** Raises the user's own messages only: a receipt never changes what the peer sent. */
  async apply(messageIds: readonly string[], status: 'delivered' | 'read'): Promise<void> {
    const ctx = this.#ctx;
    const owner = ctx.owner;
    if (owner === null || messageIds.length === 0) return;
    await Promise.all(
      messageIds.map(async (id) => {
        const stored = await ctx.local.get(owner, id).catch(() => null);
        if (stored && stored.senderId === owner) await ctx.local.updateStatus(owner, id, status).catch(() => {});
      }),
    );
    if (ctx.owner !== owner) return;
    const named = new Set(messageIds);
    ctx.patch({
      messages: ctx.snapshot.messages.map((m) =>
        named.has(m.id) && m.senderId === owner ? { ...m, status: raiseMessageStatus(m.status, status) } : m,
      ),
    });
  }

  /** The open conversation's own statuses, read again at most every 30 s (receipts missed offline). */
  syncActive(): Promise<void> {
    const ctx = this.#ctx;
    const owner = ctx.owner;
    const user = ctx.snapshot.activeUser;
    if (owner === null || user === null) return Promise.resolve();
    if (!this.#refreshing.isRunning(user.id)) {
      const last = this.#lastRefresh;
      const now = ctx.clock.now();
      if (last && last.peerId === user.id && now - last.at < RECEIPT_REFRESH_MS) return Promise.resolve();
      this.#lastRefresh = { at: now, peerId: user.id };
    }
    return this.#refreshing.run(user.id, async () => {
      try {
        const page = await ctx.api.history(user.username.toLowerCase(), 'self', null, PAGE);
        const statuses = new Map<string, MorvMessageStatus>();
        for (const d of page.messages ?? []) statuses.set(d.id, d.status);
        await Promise.all([...statuses].map(([id, status]) => ctx.local.updateStatus(owner, id, status).catch(() => {})));
        if (!ctx.isOpen(owner, user)) return;
        ctx.patch({
          messages: ctx.snapshot.messages.map((m) => {
            const status = statuses.get(m.id);
            return status ? { ...m, status: raiseMessageStatus(m.status, status) } : m;
          }),
        });
      } catch {
        // A later opening or sync brings the statuses.
      }
    });
  }

  /** Reads whether these peers are online from the first page of conversations, which says so. */
  async readPresence(peerIds: readonly string[]): Promise<void> {
    const ctx = this.#ctx;
    const owner = ctx.owner;
    const ticket = ctx.lifecycle.value;
    if (owner === null) return;
    let page;
    try {
      page = await ctx.api.bootstrap(null);
    } catch {
      return; // the next presence frame or opening tells
    }
    if (!ctx.lifecycle.isCurrent(ticket) || ctx.owner !== owner) return;
    const wanted = new Set(peerIds);
    for (const c of page.conversations ?? []) if (wanted.has(c.user.id)) this.applyPresence(c.user.id, c.user.online);
  }

  applyPresence(userId: string, online: boolean): void {
    const ctx = this.#ctx;
    const s = ctx.snapshot;
    const set = (u: MorvUser) => (u.id === userId ? { ...u, online } : u);
    ctx.patch({
      activeUser: s.activeUser ? set(s.activeUser) : null,
      conversations: s.conversations.map((c) => (c.user.id === userId ? { ...c, user: set(c.user) } : c)),
      searchResults: s.searchResults.map(set),
    });
  }

  reset(): void {
    this.#lastRefresh = null;
    this.#refreshing.forget();
    this.#readInFlight.clear();
  }
}
