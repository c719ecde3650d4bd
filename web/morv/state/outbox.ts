// The draft with its files, and the send queue: one message at a time, in order, each listed at
// once as sending. A conversation being deleted takes no result of a send to its peer.
import { randomMessageId } from '../ids';
import { BODY_LIMIT, DRAFT_HOLD_LIMIT, FILE_NAME_LIMIT, MAX_ATTACHMENTS, cutText } from '../limits';
import { raiseMessageStatus, retype } from '../transport/messages';
import { transitSize, type MorvSendResult } from '../transport/MorvTransport';
import type { MorvLocalMessage, MorvMessageStatus, MorvSpace, MorvUser } from '../types';
import { shownError, type MorvContext } from './context';
import { TOO_LONG_TEXT, TOO_MANY_FILES_TEXT, WINDOW_TEXT, type MorvDraftFile, type MorvObjectUrls } from './snapshot';
import { markEvicted } from './evictions';
import { storageFields } from './storageWindow';
import { conversationEntry, newestView, replaceById, upsertConversation } from './view';

/** The store's own sentence for a write that failed. */
export const STORE_FAILED_TEXT = 'Message could not be saved locally.';
const STORE_ATTEMPTS = 3;

/** True once the write succeeded; false after the last of a few attempts failed. */
async function storeWithRetries(write: () => Promise<unknown>): Promise<boolean> {
  for (let attempt = 1; ; attempt++) {
    try {
      await write();
      return true;
    } catch {
      if (attempt >= STORE_ATTEMPTS) return false;
    }
  }
}

interface MorvOutgoing {
  body: string;
  createdAt: number;
  destination: string;
  files: MorvDraftFile[];
  id: string;
  ownerId: string;
  recipient: MorvUser;
}

export interface MorvOutboxLinks {
  urls: MorvObjectUrls;
  /** A message was stored for this peer: the chat folder is mirrored. */
  stored(owner: string, peer: MorvUser): void;
  /** A send changed the window's figures. */
  storageChanged(nodeId: string | undefined, space: MorvSpace | undefined): void;
}

export class MorvOutbox {
  readonly #ctx: MorvContext;
  readonly #links: MorvOutboxLinks;
  #queue: MorvOutgoing[] = [];
  #working = false;
  #outgoingPeer: string | null = null;
  #peerWaiters = new Map<string, (() => void)[]>();
  readonly #deletingPeers = new Set<string>();

  constructor(ctx: MorvContext, links: MorvOutboxLinks) {
    this.#ctx = ctx;
    this.#links = links;
  }

  setDraft(text: string): void {
    this.#ctx.patch({ draft: cutText(text, DRAFT_HOLD_LIMIT) });
  }

  addFiles(files: readonly (Blob & { name?: string })[]): void {
    const ctx = this.#ctx;
    const room = Math.max(0, MAX_ATTACHMENTS - ctx.snapshot.draftFiles.length);
    const taken = files.slice(0, room).map(
      (f): MorvDraftFile => ({
        blob: f,
        id: randomMessageId(),
        mimeType: f.type || 'application/octet-stream',
        name: cutText(f.name ?? 'file', FILE_NAME_LIMIT),
        size: f.size,
        url: this.#links.urls.create(f),
      }),
    );
    ctx.patch({
      draftFiles: [...ctx.snapshot.draftFiles, ...taken],
      attachmentError: files.length > room ? TOO_MANY_FILES_TEXT : null,
    });
  }

  removeFile(id: string): void {
    const ctx = this.#ctx;
    const file = ctx.snapshot.draftFiles.find((f) => f.id === id);
    if (file) this.#links.urls.revoke(file.url);
    ctx.patch({ draftFiles: ctx.snapshot.draftFiles.filter((f) => f.id !== id), attachmentError: null });
  }

  revokeFiles(files: readonly MorvDraftFile[]): void {
    for (const f of files) this.#links.urls.revoke(f.url);
  }

  #message(o: MorvOutgoing, status: MorvMessageStatus): MorvLocalMessage {
    return {
      attachments: o.files.map((f) => ({ id: f.id, name: f.name, mimeType: f.mimeType, size: f.size, blob: retype(f.blob, f.mimeType) })),
      body: o.body,
      conversationId: o.recipient.id,
      createdAt: o.createdAt,
      id: o.id,
      recipientId: o.recipient.id,
      senderId: o.ownerId,
      status,
    };
  }

  send(): boolean {
    const ctx = this.#ctx;
    const owner = ctx.owner;
    const recipient = ctx.snapshot.activeUser;
    if (owner === null || recipient === null) return false;
    const body = ctx.snapshot.draft.trim();
    const files = ctx.snapshot.draftFiles;
    if (body === '' && files.length === 0) return false;
    if (body.length > BODY_LIMIT) {
      ctx.patch({ error: TOO_LONG_TEXT });
      return false;
    }
    if (transitSize(body, files) > ctx.snapshot.stackLimitBytes) {
      ctx.patch({ error: WINDOW_TEXT });
      return false;
    }
    const outgoing: MorvOutgoing = {
      body,
      createdAt: ctx.clock.now(),
      destination: ctx.snapshot.selectedNodeId,
      files,
      id: randomMessageId(),
      ownerId: owner,
      recipient,
    };
    const sending = this.#message(outgoing, 'sending');
    this.#queue.push(outgoing);
    ctx.patch({
      conversations: upsertConversation(ctx.snapshot.conversations, conversationEntry(recipient, sending, owner)),
      draft: '',
      draftFiles: [],
      error: null,
      messages: ctx.isOpen(owner, recipient) ? newestView([...ctx.snapshot.messages, sending]) : ctx.snapshot.messages,
      sending: true,
    });
    void this.#process();
    return true;
  }

  async #process(): Promise<void> {
    if (this.#working) return;
    const ctx = this.#ctx;
    this.#working = true;
    while (this.#queue.length > 0) {
      const o = this.#queue.shift()!;
      const ticket = ctx.lifecycle.value;
      const current = () => ctx.lifecycle.isCurrent(ticket) && ctx.owner === o.ownerId;
      this.#outgoingPeer = o.recipient.id;
      let result: MorvSendResult;
      try {
        result = await ctx.transport.send(
          o.id,
          o.ownerId,
          o.recipient,
          o.destination,
          o.body,
          o.files,
          (progress) => {
            if (current()) ctx.patch({ uploadProgress: progress });
          },
          current,
        );
      } catch (error) {
        if (!this.#deletingPeers.has(o.recipient.id)) {
          const failed = this.#message(o, 'failed');
          await ctx.local.put(o.ownerId, failed).catch(() => {});
          this.#links.stored(o.ownerId, o.recipient);
          if (current()) ctx.patch({ error: shownError(error), messages: replaceById(ctx.snapshot.messages, failed), uploadProgress: null });
        }
        this.revokeFiles(o.files);
        this.#finishPeer(o.recipient.id);
        continue;
      }
      if (!this.#deletingPeers.has(o.recipient.id)) {
        // A receipt may come before the send has ended: the view already holds it.
        const shown = ctx.snapshot.messages.find((m) => m.id === o.id)?.status ?? 'queued';
        const stored = { ...result.message, createdAt: o.createdAt, status: raiseMessageStatus(shown, 'queued') };
        // The message went out: a store that fails is tried again, the send never is, and the
        // message is never shown as failed (sending it again would double it for the peer).
        const saved = await storeWithRetries(() => ctx.local.put(o.ownerId, stored));
        if (saved) this.#links.stored(o.ownerId, o.recipient);
        await markEvicted(ctx, o.ownerId, result.evicted ?? []);
        if (current()) {
          ctx.patch({
            messages: replaceById(ctx.snapshot.messages, stored),
            ...storageFields(result.storage),
            uploadProgress: null,
            ...(saved ? {} : { error: STORE_FAILED_TEXT }),
          });
          this.#links.storageChanged(result.nodeId, result.space);
        }
      }
      this.revokeFiles(o.files);
      this.#finishPeer(o.recipient.id);
    }
    this.#working = false;
    if (ctx.owner !== null) ctx.patch({ sending: false, uploadProgress: null });
  }

  /** Resolves once no send to this peer runs. */
  waitForPeer(peerId: string): Promise<void> {
    if (this.#outgoingPeer !== peerId) return Promise.resolve();
    return new Promise((resolve) => {
      const waiters = this.#peerWaiters.get(peerId) ?? [];
      waiters.push(resolve);
      this.#peerWaiters.set(peerId, waiters);
    });
  }

  #finishPeer(peerId: string): void {
    if (this.#outgoingPeer === peerId) this.#outgoingPeer = null;
    const waiters = this.#peerWaiters.get(peerId) ?? [];
    this.#peerWaiters.delete(peerId);
    for (const w of waiters) w();
  }

  removeQueued(owner: string, peerId: string): void {
    const dropped = this.#queue.filter((o) => o.ownerId === owner && o.recipient.id === peerId);
    this.#queue = this.#queue.filter((o) => !dropped.includes(o));
    for (const o of dropped) this.revokeFiles(o.files);
  }

  /** While the peer's conversation is being deleted, a send's result is dropped. */
  markDeleting(peerId: string): void {
    this.#deletingPeers.add(peerId);
  }

  unmarkDeleting(peerId: string): void {
    this.#deletingPeers.delete(peerId);
  }

  reset(): void {
    this.revokeFiles(this.#ctx.snapshot.draftFiles);
    for (const o of this.#queue) this.revokeFiles(o.files);
    this.#queue = [];
    for (const waiters of this.#peerWaiters.values()) for (const w of waiters) w();
    this.#peerWaiters.clear();
    this.#deletingPeers.clear();
  }
}
