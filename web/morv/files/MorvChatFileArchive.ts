// Mirrors a conversation's attachments into its local chat folder through the shell's commands.
// A pass always sends the whole list, so the folder ends up holding exactly the files of the
// messages that still exist. A check sends the list of an earlier pass again, which the shell reads
// the folder back against, and writes nothing.
import { shellInvoke, type InvokeFunction } from '../../shell/gateways/invoke';
import { clampTime } from '../transport/envelope';
import type { MorvArchiveEntry, MorvAttachmentItem, MorvUser } from '../types';
import type { MorvChatFileArchive } from './archive';
import { dateLabel, headerText, writeInSlices } from './encoding';

export type { MorvArchiveEntry };

interface ChatFileTarget {
  key: string;
  fileName: string;
  needsWrite: boolean;
}

export function archiveEntry(item: MorvAttachmentItem): MorvArchiveEntry {
  return {
    // Clamped, so a hostile time cannot make the label throw.
    dateLabel: dateLabel(clampTime(item.createdAt, Date.now())),
    key: `${item.messageId}:${item.id}`,
    name: item.name,
    size: item.size,
    ready: item.blob instanceof Blob && item.blob.size === item.size,
  };
}

export class MorvDesktopChatFileArchive implements MorvChatFileArchive {
  readonly available = true;
  readonly #passes = new Map<string, Promise<unknown>>();

  constructor(private readonly invoke: InvokeFunction = shellInvoke) {}

  /** Runs `run` after the conversation's passes asked for before it, whatever they ended in. */
  #queued<T>(ownerId: string, peer: MorvUser, run: () => Promise<T>): Promise<T> {
    const key = `${ownerId}:${peer.id}`;
    const before = this.#passes.get(key) ?? Promise.resolve();
    const pass: Promise<T> = before.catch(() => {}).then(run);
    this.#passes.set(key, pass);
    const forget = () => {
      if (this.#passes.get(key) === pass) this.#passes.delete(key);
    };
    pass.then(forget, forget);
    return pass;
  }

  sync(ownerId: string, peer: MorvUser, attachments: MorvAttachmentItem[]): Promise<MorvArchiveEntry[]> {
    return this.#queued(ownerId, peer, () => this.syncNow(ownerId, peer, attachments));
  }

  holds(ownerId: string, peer: MorvUser, entries: MorvArchiveEntry[]): Promise<boolean> {
    return this.#queued(ownerId, peer, async () => {
      const answer = await this.invoke<ChatFileTarget[]>('morv_prepare_chat_files', {
        conversationId: peer.id,
        entries,
        ownerId,
        peerUsername: peer.username,
      });
      return Array.isArray(answer) && answer.length === entries.length && answer.every((t) => t?.needsWrite === false);
    });
  }

  async syncNow(ownerId: string, peer: MorvUser, attachments: MorvAttachmentItem[]): Promise<MorvArchiveEntry[]> {
    const entries = attachments.map(archiveEntry);
    const answer = await this.invoke<ChatFileTarget[]>('morv_prepare_chat_files', {
      conversationId: peer.id,
      entries,
      ownerId,
      peerUsername: peer.username,
    });
    const targets = Array.isArray(answer) ? answer : [];
    const byKey = new Map<string, { entry: MorvArchiveEntry; blob: Blob }>();
    entries.forEach((entry, i) => byKey.set(entry.key, { entry, blob: attachments[i].blob }));
    for (const target of targets) {
      if (target.needsWrite !== true) continue;
      const found = byKey.get(target.key);
      if (!found || !found.entry.ready) continue;
      const total = String(found.blob.size);
      await writeInSlices(found.blob, true, (bytes, offset) =>
        this.invoke('morv_write_chat_file_chunk', bytes, {
          headers: {
            'x-trelvo-conversation-id': headerText(peer.id),
            'x-trelvo-file-name': headerText(target.fileName),
            'x-trelvo-offset': String(offset),
            'x-trelvo-owner-id': headerText(ownerId),
            'x-trelvo-peer-username': headerText(peer.username),
            'x-trelvo-total': total,
          },
        }),
      );
    }
    return entries;
  }

  async open(ownerId: string, peer: MorvUser, attachments: MorvAttachmentItem[]): Promise<void> {
    await this.sync(ownerId, peer, attachments).catch(() => {});
    await this.invoke('morv_open_chat_files', { conversationId: peer.id, ownerId, peerUsername: peer.username });
  }
}
