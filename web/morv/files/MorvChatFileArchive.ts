// Mirrors a conversation's attachments into its local chat folder through the shell's commands.
// A pass always sends the whole list, so the folder ends up holding exactly the files of the
// messages that still exist.
import { shellInvoke, type InvokeFunction } from '../../shell/gateways/invoke';
import { clampTime } from '../transport/envelope';
import type { MorvAttachmentItem, MorvUser } from '../types';
import type { MorvChatFileArchive } from './archive';
import { dateLabel, headerText, writeInSlices } from './encoding';

export interface MorvArchiveEntry {
  dateLabel: string;
  key: string;
  name: string;
  size: number;
  ready: boolean;
}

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
  readonly #passes = new Map<string, Promise<void>>();

  constructor(private readonly invoke: InvokeFunction = shellInvoke) {}

  sync(ownerId: string, peer: MorvUser, attachments: MorvAttachmentItem[]): Promise<void> {
    const key = `${ownerId}:${peer.id}`;
    const before = this.#passes.get(key) ?? Promise.resolve();
    const pass: Promise<void> = before.catch(() => {}).then(() => this.syncNow(ownerId, peer, attachments));
    this.#passes.set(key, pass);
    const forget = () => {
      if (this.#passes.get(key) === pass) this.#passes.delete(key);
    };
    pass.then(forget, forget);
    return pass;
  }

  async syncNow(ownerId: string, peer: MorvUser, attachments: MorvAttachmentItem[]): Promise<void> {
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
  }

  async open(ownerId: string, peer: MorvUser, attachments: MorvAttachmentItem[]): Promise<void> {
    await this.sync(ownerId, peer, attachments).catch(() => {});
    await this.invoke('morv_open_chat_files', { conversationId: peer.id, ownerId, peerUsername: peer.username });
  }
}
