// What the Morv page asks of the state: the operations a user's actions call and the memory of
// scroll positions and heights. The real `MorvState` has all of them.
import type { MorvState } from '../state/MorvState';

export type MorvPageState = Pick<
  MorvState,
  | 'setSearch'
  | 'openConversation'
  | 'loadMoreConversations'
  | 'loadOlder'
  | 'addFiles'
  | 'removeFile'
  | 'setDraft'
  | 'send'
  | 'openLocalFiles'
  | 'deleteMessage'
  | 'deleteConversation'
  | 'refreshStorage'
  | 'saveStorage'
  | 'rememberScroll'
  | 'rememberedScroll'
  | 'rememberMessageHeight'
  | 'rememberedMessageHeight'
  | 'setShown'
>;

/** Shared by the page and its message list: whose position is being restored, and who is open. */
export interface ScrollMarks {
  restoring: string | null;
  activeUserId(): string | null;
}
