import type { MorvAttachmentItem, MorvUser } from '../types';

/** The local chat folder of a conversation, as the Morv state uses it. */
export interface MorvChatFileArchive {
  readonly available: boolean;
  sync(owner: string, peer: MorvUser, attachments: MorvAttachmentItem[]): Promise<unknown>;
  open(owner: string, peer: MorvUser, attachments: MorvAttachmentItem[]): Promise<unknown>;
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
