// The open room's chat: a window of at most `CHAT_WINDOW` messages, oldest first, paged backwards
// from the newest and polled while it still ends at the newest. Its generation (with the active
// space and room) decides whether a page may still be shown; opening a chat or leaving the section
// advances it.
import { Generation } from '../../shell/state';
import { mergeRoomMessages, type RoomMessage, type RoomMessages } from '../chat/roomMessages';
import { fail, patch, type VurmaStore } from './vurmaSnapshot';

export const CHAT_PAGE = 40;
export const CHAT_WINDOW = 200;
export const CHAT_POLL_MS = 5_000;
export const MESSAGE_MAX_LENGTH = 4_000;

export class ChatWindow {
  readonly #store: VurmaStore;
  readonly #messages: RoomMessages;
  readonly #preview: (spaceId: string, roomId: string) => void;
  readonly #generation = new Generation();
  // The send and the older page that raised `chatSending` and the older page's `chatPhase`; a
  // newer opening lowers both itself. An answer dropped as stale still lowers what it raised.
  readonly #sending = new Generation();
  readonly #older = new Generation();
  #pollTimer: ReturnType<typeof setTimeout> | null = null;

  readonly #shown: (messages: readonly RoomMessage[]) => void;

  /**
   * `preview` is asked for the room's call once its chat has opened on screen; `shown` hears of
   * every page of messages put on screen, so authors the member list does not know yet show up.
   */
  constructor(
    store: VurmaStore,
    messages: RoomMessages,
    preview: (spaceId: string, roomId: string) => void,
    shown: (messages: readonly RoomMessage[]) => void = () => {},
  ) {
    this.#store = store;
    this.#messages = messages;
    this.#preview = preview;
    this.#shown = shown;
  }

  /** Leaving the section: nothing on its way is shown and no poll comes. */
  close(): void {
    this.#generation.invalidate();
    this.stopPolling();
  }

  /** Sign-out: as `close`, and the message routes are forgotten too. */
  reset(): void {
    this.close();
    this.#messages.reset();
  }

  isCurrent(generation: number, spaceId: string, roomId: string): boolean {
    const s = this.#store.snapshot;
    return this.#generation.isCurrent(generation) && s.activeSpaceId === spaceId && s.activeRoomId === roomId;
  }

  async open(spaceId: string | null = this.#store.snapshot.activeSpaceId, roomId: string | null = this.#store.snapshot.activeRoomId): Promise<void> {
    if (!spaceId || !roomId) return;
    this.stopPolling();
    const generation = this.#generation.next();
    this.#sending.invalidate();
    this.#older.invalidate();
    patch(this.#store, {
      chatAtLatest: true,
      chatCursor: null,
      chatError: null,
      chatHasMore: false,
      chatMessages: [],
      chatPhase: 'loading',
      chatSending: false,
    });
    try {
      const page = await this.#messages.listMessages(spaceId, roomId, null, CHAT_PAGE);
      if (!this.isCurrent(generation, spaceId, roomId)) return;
      patch(this.#store, {
        chatCursor: page.nextCursor,
        chatHasMore: page.nextCursor !== null,
        chatMessages: [...page.messages].reverse(),
        chatPhase: 'ready',
      });
      this.#shown(page.messages);
      this.schedulePolling();
      if (this.#store.entered) this.#preview(spaceId, roomId);
    } catch (error) {
      if (this.isCurrent(generation, spaceId, roomId)) patch(this.#store, { chatError: fail(error), chatPhase: 'ready' });
    }
  }

  async loadOlder(): Promise<void> {
    const s = this.#store.snapshot;
    const { activeSpaceId: spaceId, activeRoomId: roomId, chatCursor: cursor } = s;
    if (!spaceId || !roomId || cursor === null || !s.chatHasMore || s.chatPhase === 'loading') return;
    const generation = this.#generation.value;
    const raised = this.#older.next();
    patch(this.#store, { chatError: null, chatPhase: 'loading' });
    try {
      await this.#loadOlder(generation, spaceId, roomId, cursor);
    } finally {
      if (this.#older.isCurrent(raised) && this.#store.snapshot.chatPhase === 'loading') patch(this.#store, { chatPhase: 'ready' });
    }
  }

  async #loadOlder(generation: number, spaceId: string, roomId: string, cursor: string): Promise<void> {
    try {
      const page = await this.#messages.listMessages(spaceId, roomId, cursor, CHAT_PAGE);
      if (!this.isCurrent(generation, spaceId, roomId)) return;
      const now = this.#store.snapshot;
      let messages = mergeRoomMessages([...[...page.messages].reverse(), ...now.chatMessages]);
      let atLatest = now.chatAtLatest;
      if (messages.length > CHAT_WINDOW) {
        // The window keeps the older end; polling stops, since it no longer ends at the newest.
        messages = messages.slice(0, CHAT_WINDOW);
        atLatest = false;
      }
      patch(this.#store, {
        chatCursor: page.nextCursor,
        chatHasMore: page.nextCursor !== null,
        chatMessages: messages,
        chatAtLatest: atLatest,
        chatPhase: 'ready',
      });
    } catch (error) {
      if (this.isCurrent(generation, spaceId, roomId)) patch(this.#store, { chatError: fail(error), chatPhase: 'ready' });
    }
  }

  async send(text: string): Promise<boolean> {
    const body = text.trim();
    const s = this.#store.snapshot;
    const { activeSpaceId: spaceId, activeRoomId: roomId } = s;
    if (!spaceId || !roomId || body.length === 0 || body.length > MESSAGE_MAX_LENGTH || s.chatSending) return false;
    patch(this.#store, { chatError: null, chatSending: true });
    const generation = this.#generation.value;
    const raised = this.#sending.next();
    try {
      return await this.#send(generation, spaceId, roomId, body);
    } finally {
      if (this.#sending.isCurrent(raised) && this.#store.snapshot.chatSending) patch(this.#store, { chatSending: false });
    }
  }

  async #send(generation: number, spaceId: string, roomId: string, body: string): Promise<boolean> {
    try {
      const message = await this.#messages.createMessage(spaceId, roomId, body);
      if (!this.isCurrent(generation, spaceId, roomId)) return true;
      if (this.#store.snapshot.chatAtLatest) {
        this.#store.update((now) => ({ ...now, chatMessages: mergeRoomMessages([...now.chatMessages, message]).slice(-CHAT_WINDOW), chatSending: false }));
      } else {
        await this.open(spaceId, roomId);
      }
      return true;
    } catch (error) {
      if (this.isCurrent(generation, spaceId, roomId)) patch(this.#store, { chatError: fail(error), chatSending: false });
      return false;
    }
  }

  async delete(messageId: string): Promise<boolean> {
    const { activeSpaceId: spaceId, activeRoomId: roomId } = this.#store.snapshot;
    if (!spaceId || !roomId) return false;
    const generation = this.#generation.value;
    try {
      await this.#messages.deleteMessage(spaceId, roomId, messageId);
      if (this.isCurrent(generation, spaceId, roomId)) {
        this.#store.update((s) => ({ ...s, chatError: null, chatMessages: s.chatMessages.filter((message) => message.id !== messageId) }));
      }
      return true;
    } catch (error) {
      if (this.isCurrent(generation, spaceId, roomId)) patch(this.#store, { chatError: fail(error) });
      return false;
    }
  }

  async refreshLatest(): Promise<void> {
    const s = this.#store.snapshot;
    const { activeSpaceId: spaceId, activeRoomId: roomId } = s;
    if (!spaceId || !roomId || !s.chatAtLatest || s.chatSending) return;
    const generation = this.#generation.value;
    let page;
    try {
      page = await this.#messages.listMessages(spaceId, roomId, null, CHAT_PAGE);
    } catch {
      return; // the next poll comes anyway
    }
    if (!this.isCurrent(generation, spaceId, roomId) || !this.#store.snapshot.chatAtLatest) return;
    const now = this.#store.snapshot;
    const keepCursor = now.chatMessages.length > CHAT_PAGE;
    patch(this.#store, {
      chatMessages: mergeRoomMessages([...now.chatMessages, ...[...page.messages].reverse()]).slice(-CHAT_WINDOW),
      chatCursor: keepCursor ? now.chatCursor : page.nextCursor,
      chatHasMore: keepCursor ? now.chatHasMore : page.nextCursor !== null,
    });
    this.#shown(page.messages);
  }

  schedulePolling(): void {
    this.stopPolling();
    if (!this.#store.entered) return;
    const generation = this.#generation.value;
    this.#pollTimer = setTimeout(async () => {
      this.#pollTimer = null;
      await this.refreshLatest();
      // A chat opened meanwhile schedules its own polls.
      if (this.#store.entered && this.#store.snapshot.chatAtLatest && this.#generation.isCurrent(generation)) this.schedulePolling();
    }, CHAT_POLL_MS);
  }

  stopPolling(): void {
    if (this.#pollTimer !== null) clearTimeout(this.#pollTimer);
    this.#pollTimer = null;
  }
}
