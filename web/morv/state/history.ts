// The open conversation: its local pages, reconciled with both sides' cloud history, and older
// pages on request. Only the conversation opened last publishes.
import { Generation } from '../../shell/state/Generation';
import { cursorOf } from '../store/records';
import type { MorvHistoryOwner, MorvUser } from '../types';
import { prepareCloudMessage } from './cloudMessages';
import { shownError, type MorvContext } from './context';
import { PAGE, type MorvPreparedMessage } from './snapshot';
import { VIEW_LIMIT, mergeIntoView, newestView } from './view';

export interface MorvHistoryLinks {
  /** Before the pages are read: the search is dropped and a past deletion of this peer forgotten. */
  opening(user: MorvUser): void;
  /** The message the conversation was left scrolled to, read back to when opening. */
  anchor(peerId: string): string | null;
  /** The local pages are shown: the chat folder is mirrored. */
  shown(owner: string, user: MorvUser): void;
  hydrate(owner: string, lifecycleId: number, prepared: MorvPreparedMessage): void;
  markVisibleRead(): void;
}

export class MorvHistory {
  readonly #ctx: MorvContext;
  readonly #links: MorvHistoryLinks;
  readonly #open = new Generation();
  #localCursor: string | null = null;
  #peerCursor: string | null = null;
  #selfCursor: string | null = null;

  constructor(ctx: MorvContext, links: MorvHistoryLinks) {
    this.#ctx = ctx;
    this.#links = links;
  }

  hasOlder(): boolean {
    return this.#localCursor !== null || this.#peerCursor !== null || this.#selfCursor !== null;
  }

  #current(ticket: number, owner: string, user: MorvUser): boolean {
    return this.#open.isCurrent(ticket) && this.#ctx.isOpen(owner, user);
  }

  async open(user: MorvUser): Promise<void> {
    const ctx = this.#ctx;
    const owner = ctx.owner;
    if (owner === null) return;
    this.#links.opening(user);
    const ticket = this.#open.next();
    this.#forgetCursors();
    ctx.patch({
      activeUser: user,
      messages: [],
      hasOlder: false,
      loadingHistory: true,
      loadingOlder: false,
      searchPhase: 'idle',
      searchQuery: '',
      searchResults: [],
    });
    try {
      const anchor = this.#links.anchor(user.id);
      let page = await ctx.local.page(owner, user.id, null, PAGE);
      const read = [...page.messages];
      while (anchor !== null && !read.some((m) => m.id === anchor) && page.nextCursor !== null && read.length < VIEW_LIMIT) {
        page = await ctx.local.page(owner, user.id, page.nextCursor, PAGE);
        read.push(...page.messages);
      }
      if (!this.#current(ticket, owner, user)) return;
      this.#localCursor = page.nextCursor;
      ctx.patch({ messages: read.reverse(), hasOlder: this.hasOlder() });
      this.#links.shown(owner, user);
      this.#links.markVisibleRead();
      await this.#reconcile(owner, user, ticket);
    } catch (error) {
      if (this.#current(ticket, owner, user)) ctx.patch({ error: shownError(error), loadingHistory: false });
    }
  }

  async #reconcile(owner: string, user: MorvUser, ticket: number): Promise<void> {
    const ctx = this.#ctx;
    const [peer, self] = await Promise.all([
      this.#cloudPage(owner, user, 'peer', null, ticket),
      this.#cloudPage(owner, user, 'self', null, ticket),
    ]);
    if (!this.#current(ticket, owner, user)) return;
    try {
      let view = ctx.snapshot.messages;
      for (const p of [...peer, ...self]) {
        if (ctx.removed.has(p.message.id)) continue;
        view = mergeIntoView(view, p.message, p.replacePayload);
      }
      const shown = newestView(view);
      // Messages cut off the older end are stored locally: older pages go on from the oldest shown,
      // not from where the local reading stopped, or the cut ones would never be shown.
      if (shown.length < view.length) this.#localCursor = cursorOf(shown[0]);
      ctx.patch({ messages: shown, hasOlder: this.hasOlder(), loadingHistory: false });
      for (const p of [...peer, ...self]) if (p.pending) this.#links.hydrate(owner, ctx.lifecycle.value, p);
      this.#links.markVisibleRead();
    } catch (error) {
      if (this.#current(ticket, owner, user)) ctx.patch({ error: shownError(error), loadingHistory: false });
    }
  }

  async #cloudPage(owner: string, user: MorvUser, side: MorvHistoryOwner, cursor: string | null, ticket: number): Promise<MorvPreparedMessage[]> {
    const ctx = this.#ctx;
    const setCursor = (value: string | null) => {
      if (side === 'peer') this.#peerCursor = value;
      else this.#selfCursor = value;
    };
    try {
      const page = await ctx.api.history(user.username.toLowerCase(), side, cursor, PAGE);
      if (this.#current(ticket, owner, user)) setCursor(page.nextCursor ?? null);
      const prepared = await Promise.all((page.messages ?? []).map((d) => prepareCloudMessage(ctx, owner, d)));
      return prepared.filter((p): p is MorvPreparedMessage => p !== null);
    } catch {
      if (this.#current(ticket, owner, user)) setCursor(null);
      return [];
    }
  }

  /** Local pages first; once they end, one cloud page of each side is stored and read locally. */
  async loadOlder(): Promise<void> {
    const ctx = this.#ctx;
    const owner = ctx.owner;
    const user = ctx.snapshot.activeUser;
    if (owner === null || user === null || ctx.snapshot.loadingOlder || !this.hasOlder()) return;
    const ticket = this.#open.value;
    ctx.patch({ loadingOlder: true });
    try {
      let cursor = this.#localCursor;
      if (cursor === null) {
        for (const side of ['peer', 'self'] as const) {
          const sideCursor = side === 'peer' ? this.#peerCursor : this.#selfCursor;
          if (sideCursor === null) continue;
          const prepared = await this.#cloudPage(owner, user, side, sideCursor, ticket);
          for (const p of prepared) if (p.pending) this.#links.hydrate(owner, ctx.lifecycle.value, p);
        }
        const oldest = ctx.snapshot.messages[0];
        cursor = oldest ? cursorOf(oldest) : null;
      }
      const page = await ctx.local.page(owner, user.id, cursor, PAGE);
      if (!this.#current(ticket, owner, user)) return;
      this.#localCursor = page.nextCursor;
      const messages = [...[...page.messages].reverse(), ...ctx.snapshot.messages].slice(0, VIEW_LIMIT);
      ctx.patch({ messages, hasOlder: this.hasOlder(), loadingOlder: false });
      this.#links.markVisibleRead();
    } catch (error) {
      if (this.#open.isCurrent(ticket)) ctx.patch({ error: shownError(error), loadingOlder: false });
    }
  }

  /** Drops the open conversation's answers in flight and its cursors (its conversation is gone). */
  close(): void {
    this.#open.invalidate();
    this.#forgetCursors();
  }

  /** Drops the answers in flight; leaving the section. */
  stop(): void {
    this.#open.invalidate();
  }

  reset(): void {
    this.#open.invalidate();
    this.#forgetCursors();
  }

  #forgetCursors(): void {
    this.#localCursor = this.#peerCursor = this.#selfCursor = null;
  }
}
