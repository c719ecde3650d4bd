// Deleting a message or a whole conversation, here or as the service reports it. A deletion
// reported by the service is acknowledged once applied; a failed one comes again.
import type { MorvObjectUrlCache } from '../transport/MorvObjectUrlCache';
import type { MorvConversationDeletion, MorvDeletion, MorvEvicted, MorvUser } from '../types';
import { shownError, type MorvContext } from './context';
import { markEvicted } from './evictions';
import { DELETED_PREVIEW } from './snapshot';
import type { MorvOutbox } from './outbox';
import type { MorvStorage } from './storageWindow';

/** How far the read-back of a delete whose answer was lost goes: pages, and the clocks' leeway. */
const HISTORY_READ_PAGES = 10;
const CLOCK_MARGIN_MS = 10 * 60_000;
/** How many of a conversation's newest local messages the read-back of a delete for both looks for. */
const KNOWN_MESSAGES = 40;
/** What a peer's conversation deletion reads back of the service's histories, and local pages. */
const HELD_PAGE = 50;
const LOCAL_PAGE = 200;

export interface MorvDeletionLinks {
  storage: Pick<MorvStorage, 'apply' | 'invalidate' | 'refresh'>;
  outbox: Pick<MorvOutbox, 'markDeleting' | 'unmarkDeleting' | 'removeQueued' | 'waitForPeer' | 'revokeFiles'>;
  attachmentUrls: Pick<MorvObjectUrlCache, 'release'>;
  /** The peer's files changed: the chat folder is mirrored. */
  changed(owner: string, peer: MorvUser): void;
  /** The conversation is gone: so is where it was scrolled to. */
  forgetScroll(peerId: string): void;
  /** The open conversation is gone: its answers in flight and its cursors go too. */
  closeHistory(): void;
}

export class MorvDeletions {
  readonly #ctx: MorvContext;
  readonly #links: MorvDeletionLinks;

  constructor(ctx: MorvContext, links: MorvDeletionLinks) {
    this.#ctx = ctx;
    this.#links = links;
  }

  /** Only the user's own message, sent or failed; a failed one never reached the service. */
  async deleteMessage(messageId: string): Promise<boolean> {
    const ctx = this.#ctx;
    const { storage } = this.#links;
    const owner = ctx.owner;
    const user = ctx.snapshot.activeUser;
    const message = ctx.snapshot.messages.find((m) => m.id === messageId);
    if (owner === null || user === null || !message || message.senderId !== owner || message.status === 'sending') return false;
    storage.invalidate();
    let evicted: MorvEvicted[] = [];
    try {
      if (message.status !== 'failed') {
        const peer = user.username.toLowerCase();
        const change = await ctx.api.deleteMessage(messageId, peer).catch(async (error: unknown) => {
          // The answer may be lost (or the browser's repeat refused) after the service removed it.
          if (await this.#goneFromService(peer, messageId, message.createdAt)) return null;
          throw error;
        });
        storage.invalidate();
        if (change) {
          storage.apply(change.storage, false);
          await markEvicted(ctx, owner, change.evicted ?? []);
          evicted = change.evicted ?? [];
        }
      }
      await this.removeLocalMessage(owner, messageId, owner);
      this.#discardLater(evicted);
      void storage.refresh();
      return true;
    } catch (error) {
      ctx.patch({ error: shownError(error) });
      return false;
    }
  }

  /**
   * The envelopes the service no longer needs leave their nodes after the delete is done: a slow
   * or unreachable node never holds the user's delete. One that fails waits for the service to
   * name it again.
   */
  #discardLater(evicted: readonly MorvEvicted[]): void {
    if (evicted.length === 0) return;
    void Promise.resolve()
      .then(() => this.#ctx.transport.discard(evicted))
      .catch(() => {});
  }

  /**
   * True when the sender's history on the service, read back page by page down to a while before
   * the message was made, no longer holds it; false when it does or a read fails.
   */
  async #goneFromService(peer: string, messageId: string, createdAt: number): Promise<boolean> {
    let cursor: string | null = null;
    try {
      for (let pages = 0; pages < HISTORY_READ_PAGES; pages++) {
        const page = await this.#ctx.api.history(peer, 'self', cursor);
        if (page.messages.some((m) => m.id === messageId)) return false;
        const oldest = page.messages.at(-1)?.createdAt;
        if (page.nextCursor === null || oldest === undefined || oldest < createdAt - CLOCK_MARGIN_MS) return true;
        cursor = page.nextCursor;
      }
    } catch {
      return false;
    }
    return false;
  }

  /**
   * True when the service shows the conversation deleted: its record of the deletion waits for the
   * user's devices on the first inbox page, or none of the conversation's messages that reached the
   * service (at least one) is in either side's history any more. False when a read fails, a message
   * is still there, or nothing tells.
   */
  async #conversationGoneFromService(owner: string, user: MorvUser, peer: string): Promise<boolean> {
    const ctx = this.#ctx;
    try {
      const inbox = await ctx.api.inbox(null);
      if (inbox.conversationDeletions.some((d) => d.peerId === user.id || d.peerUsername.toLowerCase() === peer)) return true;
      const held = (await ctx.local.page(owner, user.id, null, KNOWN_MESSAGES)).messages.filter(
        (m) => m.status !== 'failed' && m.status !== 'sending',
      );
      if (held.length === 0) return false;
      const oldest = Math.min(...held.map((m) => m.createdAt));
      const ids = new Set(held.map((m) => m.id));
      for (const side of ['self', 'peer'] as const) {
        if (await this.#historyHoldsAny(peer, side, ids, oldest)) return false;
      }
      return true;
    } catch {
      return false;
    }
  }

  /** Pages through one side's history down to a while before `oldest`; a read failure throws. */
  async #historyHoldsAny(peer: string, side: 'self' | 'peer', ids: ReadonlySet<string>, oldest: number): Promise<boolean> {
    let cursor: string | null = null;
    for (let pages = 0; pages < HISTORY_READ_PAGES; pages++) {
      const page = await this.#ctx.api.history(peer, side, cursor);
      if (page.messages.some((m) => ids.has(m.id))) return true;
      const last = page.messages.at(-1)?.createdAt;
      if (page.nextCursor === null || last === undefined || last < oldest - CLOCK_MARGIN_MS) return false;
      cursor = page.nextCursor;
    }
    // Too deep to tell: taken as still there.
    return true;
  }

  /** Waits for a send to the peer that already runs; queued ones are dropped. */
  async deleteConversation(user: MorvUser): Promise<boolean> {
    const ctx = this.#ctx;
    const { storage, outbox } = this.#links;
    const owner = ctx.owner;
    if (owner === null || !ctx.snapshot.conversations.some((c) => c.user.id === user.id)) return false;
    storage.invalidate();
    outbox.markDeleting(user.id);
    try {
      outbox.removeQueued(owner, user.id);
      await outbox.waitForPeer(user.id);
      const peer = user.username.toLowerCase();
      const change = await ctx.api.deleteConversation(peer).catch(async (error: unknown) => {
        // As for one message: the answer may be lost after the service removed the conversation.
        if (await this.#conversationGoneFromService(owner, user, peer)) return null;
        throw error;
      });
      storage.invalidate();
      if (change) {
        storage.apply(change.storage, false);
        await markEvicted(ctx, owner, change.evicted ?? []);
      }
      await this.removeLocalConversation(owner, user.id, user);
      this.#discardLater(change?.evicted ?? []);
      void storage.refresh();
      return true;
    } catch (error) {
      outbox.unmarkDeleting(user.id);
      ctx.patch({ error: shownError(error) });
      return false;
    }
  }

  /** Removes a message only when it is the given sender's; a mismatch counts as handled. */
  async removeLocalMessage(owner: string, messageId: string, senderId: string): Promise<void> {
    const ctx = this.#ctx;
    const found = (await ctx.local.get(owner, messageId)) ?? ctx.snapshot.messages.find((m) => m.id === messageId) ?? null;
    if (found && found.senderId !== senderId) return;
    ctx.removed.add(messageId);
    await ctx.local.delete(owner, messageId);
    if (found) this.#links.attachmentUrls.release(found.attachments);
    const peer = found ? ctx.peerById(found.conversationId) : null;
    if (peer) this.#links.changed(owner, peer);
    if (ctx.owner !== owner) return;
    ctx.patch({
      conversations: ctx.snapshot.conversations.map((c) =>
        c.lastMessage.id === messageId ? { ...c, lastMessage: { ...c.lastMessage, preview: DELETED_PREVIEW } } : c,
      ),
      messages: ctx.snapshot.messages.filter((m) => m.id !== messageId),
    });
  }

  /**
   * `named` is the peer as the deletion names it: a conversation beyond the loaded part of the list
   * still has its chat folder found and emptied.
   */
  async removeLocalConversation(owner: string, peerId: string, named?: { id: string; username: string }): Promise<void> {
    const ctx = this.#ctx;
    const { outbox } = this.#links;
    const peer = ctx.peerById(peerId) ?? (named ? { id: named.id, username: named.username, online: false } : null);
    const removed = await ctx.local.deleteConversation(owner, peerId);
    for (const m of removed) {
      ctx.removed.add(m.id);
      this.#links.attachmentUrls.release(m.attachments);
    }
    outbox.removeQueued(owner, peerId);
    this.#links.forgetScroll(peerId);
    if (peer) this.#links.changed(owner, peer);
    if (ctx.owner !== owner) return;
    const open = ctx.snapshot.activeUser?.id === peerId;
    const conversations = ctx.snapshot.conversations.filter((c) => c.user.id !== peerId);
    if (!open) {
      ctx.patch({ conversations });
      return;
    }
    this.#links.closeHistory();
    outbox.revokeFiles(ctx.snapshot.draftFiles);
    ctx.patch({
      conversations,
      activeUser: null,
      draft: '',
      draftFiles: [],
      hasOlder: false,
      loadingHistory: false,
      loadingOlder: false,
      messages: [],
      uploadProgress: null,
    });
  }

  async applyDeletions(deletions: readonly MorvDeletion[]): Promise<void> {
    const ctx = this.#ctx;
    const owner = ctx.owner;
    if (owner === null || deletions.length === 0) return;
    const ticket = ctx.lifecycle.value;
    const sameSession = () => ctx.lifecycle.isCurrent(ticket) && ctx.owner === owner;
    const removed: string[] = [];
    for (const d of deletions) {
      try {
        await this.removeLocalMessage(owner, d.messageId, d.senderId);
        removed.push(d.messageId);
      } catch {
        // Not acknowledged: the service names it again with the next inbox page.
      }
    }
    // A session ended meanwhile: the next user's session acknowledges nothing of this one.
    if (removed.length === 0 || !sameSession()) return;
    if (deletions.some((d) => d.senderId === owner)) {
      this.#links.storage.invalidate();
      void this.#links.storage.refresh();
    }
    await Promise.resolve()
      .then(() => ctx.api.acknowledgeDeletions(removed))
      .catch(() => {});
  }

  /** The ids of the messages between the user and the peer that the service holds, newest first pages. */
  async #heldBetween(peer: string): Promise<Set<string>> {
    const api = this.#ctx.api;
    const [mine, theirs] = await Promise.all([api.history(peer, 'self', null, HELD_PAGE), api.history(peer, 'peer', null, HELD_PAGE)]);
    return new Set([...mine.messages, ...theirs.messages].map((m) => m.id));
  }

  /** Of the conversation's local messages, the ids in `among`. */
  async #localIds(owner: string, peerId: string, among: ReadonlySet<string>): Promise<string[]> {
    const found: string[] = [];
    let cursor: string | null = null;
    do {
      const page = await this.#ctx.local.page(owner, peerId, cursor, LOCAL_PAGE);
      for (const m of page.messages) if (among.has(m.id)) found.push(m.id);
      cursor = page.nextCursor;
    } while (cursor !== null);
    return found;
  }

  /** Removes every local message of the conversation except `kept`, which keeps it listed. */
  async #removeAllBut(owner: string, peerId: string, kept: ReadonlySet<string>): Promise<void> {
    const doomed: { id: string; senderId: string }[] = [];
    let cursor: string | null = null;
    do {
      const page = await this.#ctx.local.page(owner, peerId, cursor, LOCAL_PAGE);
      for (const m of page.messages) if (!kept.has(m.id)) doomed.push({ id: m.id, senderId: m.senderId });
      cursor = page.nextCursor;
    } while (cursor !== null);
    for (const m of doomed) await this.removeLocalMessage(owner, m.id, m.senderId);
    // Messages only in view (never stored, or not yet) go as the stored ones did.
    if (this.#ctx.owner === owner && this.#ctx.snapshot.activeUser?.id === peerId) {
      const stale = this.#ctx.snapshot.messages.filter((m) => !kept.has(m.id) && m.status !== 'sending');
      for (const m of stale) await this.removeLocalMessage(owner, m.id, m.senderId);
    }
  }

  async applyConversationDeletions(deletions: readonly MorvConversationDeletion[]): Promise<void> {
    const ctx = this.#ctx;
    const owner = ctx.owner;
    if (owner === null || deletions.length === 0) return;
    const ticket = ctx.lifecycle.value;
    const names: string[] = [];
    for (const d of deletions) {
      try {
        const peer = d.peerUsername.toLowerCase();
        // The deletion took what the service held then; a message it holds now came after (a send
        // that was under way meanwhile, from here or another tab) and stays.
        const since = await this.#heldBetween(peer);
        const kept = since.size === 0 ? [] : await this.#localIds(owner, d.peerId, since);
        if (kept.length === 0) await this.removeLocalConversation(owner, d.peerId, { id: d.peerId, username: d.peerUsername });
        else await this.#removeAllBut(owner, d.peerId, new Set(kept));
        names.push(peer);
      } catch {
        // Not acknowledged: it comes again.
      }
    }
    if (names.length === 0 || !ctx.lifecycle.isCurrent(ticket) || ctx.owner !== owner) return;
    await Promise.resolve()
      .then(() => ctx.api.acknowledgeConversationDeletions(names))
      .catch(() => {});
    this.#links.storage.invalidate();
    void this.#links.storage.refresh();
  }
}
