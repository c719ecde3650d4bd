// The chat's folder of files on this machine (desktop only): mirrored shortly after the
// conversation's attachments change, and opened on request.
import type { MorvChatFileArchive } from '../files/archive';
import type { MorvUser } from '../types';
import { shownError, type MorvContext } from './context';

const ARCHIVE_DEBOUNCE_MS = 100;

export class MorvChatFolder {
  readonly #ctx: MorvContext;
  readonly #archive: MorvChatFileArchive;
  readonly #timers = new Map<string, unknown>();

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
        ctx.local
          .attachments(owner, peer.id)
          .then((items) => this.#archive.sync(owner, peer, items))
          .catch(() => {});
      }, ARCHIVE_DEBOUNCE_MS),
    );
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
