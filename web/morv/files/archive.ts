import type { MorvArchiveEntry, MorvAttachmentItem, MorvUser } from '../types';

/** The local chat folder of a conversation, as the Morv state uses it. */
export interface MorvChatFileArchive {
  readonly available: boolean;
  /** One whole pass; answers the entries it sent once every file it had to write is written. */
  sync(owner: string, peer: MorvUser, attachments: MorvAttachmentItem[]): Promise<MorvArchiveEntry[] | void>;
  open(owner: string, peer: MorvUser, attachments: MorvAttachmentItem[]): Promise<unknown>;
  /**
   * Whether the folder, read back, still holds every file of an earlier pass's entries, so that
   * nothing would be written (its managed files outside them are removed, as a pass does). Without
   * it a pass always reads the files.
   */
  holds?(owner: string, peer: MorvUser, entries: MorvArchiveEntry[]): Promise<boolean>;
}

export const CHAT_FOLDER_UNAVAILABLE = 'Local chat folders are available in the desktop app.';

/** The browser form: there is no folder to keep. */
export const unavailableChatFileArchive: MorvChatFileArchive = {
  available: false,
  sync: async () => undefined,
  open: async () => {
    throw new Error(CHAT_FOLDER_UNAVAILABLE);
  },
};
