// The chat's folder of files on this machine (desktop only): mirrored shortly after the
// conversation's attachments change, and opened on request. A conversation whose messages were
// not written since the last whole pass is not read again (its files' bytes are what makes a read
// of a long conversation heavy): the folder is only read back against that pass's entries.
import type { MorvChatFileArchive } from '../files/archive';
import type { MorvUser } from '../types';
import { shownError, type MorvContext } from './context';

const ARCHIVE_DEBOUNCE_MS = 100;

export class MorvChatFolder {
  readonly #ctx: MorvContext;
  readonly #archive: MorvChatFileArchive;
  readonly #timers = new Map<string, unknown>();
  readonly #passes = new Map<string, Promise<void>>();

  constructor(ctx: MorvContext, archive: MorvChatFileArchive) {
    this.#ctx = ctx;
    this.#archive = archive;
  }

  /** Mirrors the conversation once its changes have settled for a moment. */
  schedule(owner: string, peer: MorvUser): void {
    if (!this.#archive.available) return;
    const ctx = this.#ctx;
    const key = `${owner}:${peer.id}`;
    const held = this.#timers.get(key);
    if (held !== undefined) ctx.clock.clearTimeout(held);
    this.#timers.set(
      key,
      ctx.clock.setTimeout(() => {
        this.#timers.delete(key);
        if (ctx.owner !== owner) return;
        // One pass of a conversation at a time: a pass's record must not be laid over a later one's.
        const pass = (this.#passes.get(key) ?? Promise.resolve()).then(() => this.#mirror(owner, peer)).catch(() => {});
        this.#passes.set(key, pass);
        void pass.then(() => {
          if (this.#passes.get(key) === pass) this.#passes.delete(key);
        });
      }, ARCHIVE_DEBOUNCE_MS),
    );
  }

  async #mirror(owner: string, peer: MorvUser): Promise<void> {
    const local = this.#ctx.local;
    if (this.#ctx.owner !== owner) return;
    // The revision is read before the files: a write after it gives a new one, so a record of this
    // pass can never stand for a later state of the conversation.
    const state = await local.mirrorState(owner, peer.id);
    const last = state.mirrored;
    if (last && last.revision === state.revision && this.#archive.holds && (await this.#archive.holds(owner, peer, last.entries))) return;
    if (this.#ctx.owner !== owner) return;
    const items = await local.attachments(owner, peer.id);
    const sent = await this.#archive.sync(owner, peer, items);
    // Only a pass that got through every file is kept; a failed one threw above.
    if (Array.isArray(sent)) await local.recordMirror(owner, peer.id, { revision: state.revision, entries: sent });
  }

  /** Settles once every pass asked for so far has ended. */
  async idle(): Promise<void> {
    while (this.#passes.size > 0) await Promise.all(this.#passes.values());
  }

  async open(): Promise<void> {
    const ctx = this.#ctx;
    const owner = ctx.owner;
    const user = ctx.snapshot.activeUser;
    if (!this.#archive.available || owner === null || user === null || ctx.snapshot.openingLocalFiles) return;
    ctx.patch({ error: null, openingLocalFiles: true });
    try {
      const items = await ctx.local.attachments(owner, user.id);
      if (ctx.owner !== owner) return;
      if (ctx.snapshot.activeUser?.id !== user.id) {
        ctx.patch({ openingLocalFiles: false });
        return;
      }
      await this.#archive.open(owner, user, items);
      ctx.patch({ openingLocalFiles: false });
    } catch (error) {
      ctx.patch({ error: shownError(error), openingLocalFiles: false });
    }
  }

  reset(): void {
    for (const t of this.#timers.values()) this.#ctx.clock.clearTimeout(t);
    this.#timers.clear();
  }
}
