// The web state of direct messages. It runs for every signed-in user, whatever section is on
// screen, so that messages, receipts and presence keep flowing. This class holds the snapshot and
// the lifecycle; each part of the work is its own class beside it, and every part drops answers
// that come after its generation moved on.
import { State } from '../../shell/state/State';
import { systemClock, type MorvClock } from '../clock';
import { unavailableChatFileArchive, type MorvChatFileArchive } from '../files/archive';
import type { MorvGateway } from '../gateways/MorvGateway';
import type { MorvLocalStore } from '../store/records';
import { morvObjectUrls, type MorvObjectUrlCache } from '../transport/MorvObjectUrlCache';
import type { MorvTransport } from '../transport/MorvTransport';
import type { MorvConversationDeletion, MorvDeletion, MorvDelivery, MorvNodeSummary, MorvPublicStorage, MorvSpace, MorvStorageWindow, MorvUser } from '../types';
import { MorvChatFolder } from './chatFolder';
import { prepareCloudMessage } from './cloudMessages';
import { MorvContext } from './context';
import { MorvConversationList } from './conversationList';
import { MorvDeletions } from './deletions';
import { MorvHistory } from './history';
import { MorvHydration } from './hydration';
import { MorvInboxSync } from './inboxSync';
import type { MorvLiveEvent } from './liveEvents';
import { MorvLiveLink, type MorvLiveSocket } from './liveLink';
import { MorvOutbox } from './outbox';
import { MorvReceipts } from './receipts';
import { initialMorvSnapshot, type MorvObjectUrls, type MorvPreparedMessage, type MorvScrollMemory, type MorvSnapshot } from './snapshot';
import { MorvStorage } from './storageWindow';
import { MorvViewMemory } from './viewMemory';

export { DELETED_PREVIEW, MORV_FALLBACK, TOO_LONG_TEXT, TOO_MANY_FILES_TEXT, WINDOW_TEXT, initialMorvSnapshot } from './snapshot';
export type { MorvDraftFile, MorvObjectUrls, MorvPreparedMessage, MorvScrollMemory, MorvSnapshot } from './snapshot';
export { INVALID_LIVE_TEXT, liveEndpoint, type MorvLiveSocket } from './liveLink';

export interface MorvStateOptions {
  api: MorvGateway;
  transport: MorvTransport;
  local: MorvLocalStore;
  loadNodes: () => Promise<MorvNodeSummary[]>;
  loadPublicStorage: () => Promise<MorvPublicStorage>;
  openLiveSocket?: (url: string) => MorvLiveSocket;
  fileArchive?: MorvChatFileArchive;
  onStorageChanged?: ((nodeId: string, space: MorvSpace) => void) | null;
  onSessionRevoked?: (() => void) | null;
  clock?: MorvClock;
  /** Read receipts wait for the page to say it is shown (`setShown`); without it the state counts as seen. */
  readsOnPageOnly?: boolean;
  objectUrls?: MorvObjectUrls;
  attachmentUrls?: MorvObjectUrlCache;
}

export class MorvState extends State<MorvSnapshot> {
  readonly api: MorvGateway;
  readonly transport: MorvTransport;
  readonly local: MorvLocalStore;
  readonly loadNodes: () => Promise<MorvNodeSummary[]>;
  readonly loadPublicStorage: () => Promise<MorvPublicStorage>;
  readonly openLiveSocket: (url: string) => MorvLiveSocket;
  readonly fileArchive: MorvChatFileArchive;
  readonly onStorageChanged: ((nodeId: string, space: MorvSpace) => void) | null;
  readonly onSessionRevoked: (() => void) | null;
  readonly clock: MorvClock;

  readonly #ctx: MorvContext;
  readonly #list: MorvConversationList;
  readonly #history: MorvHistory;
  readonly #storage: MorvStorage;
  readonly #folder: MorvChatFolder;
  readonly #memory = new MorvViewMemory();
  readonly #outbox: MorvOutbox;
  readonly #deletions: MorvDeletions;
  readonly #inbox: MorvInboxSync;
  readonly #hydration: MorvHydration;
  readonly #receipts: MorvReceipts;
  readonly #live: MorvLiveLink;

  constructor(options: MorvStateOptions) {
    super(initialMorvSnapshot());
    this.api = options.api;
    this.transport = options.transport;
    this.local = options.local;
    this.loadNodes = options.loadNodes;
    this.loadPublicStorage = options.loadPublicStorage;
    this.openLiveSocket = options.openLiveSocket ?? ((url) => new WebSocket(url) as unknown as MorvLiveSocket);
    this.fileArchive = options.fileArchive ?? unavailableChatFileArchive;
    this.onStorageChanged = options.onStorageChanged ?? null;
    this.onSessionRevoked = options.onSessionRevoked ?? null;
    this.clock = options.clock ?? systemClock;
    const urls = options.objectUrls ?? { create: (b: Blob) => URL.createObjectURL(b), revoke: (u: string) => URL.revokeObjectURL(u) };
    const ctx = (this.#ctx = new MorvContext(this, this.api, this.transport, this.local, this.clock));
    ctx.pageShown = !options.readsOnPageOnly;
    // The loaders are read at each call: a test or the page harness may swap them on the state.
    const loaders = { loadNodes: () => this.loadNodes(), loadPublicStorage: () => this.loadPublicStorage() };
    const markRead = () => void this.#receipts.markVisibleRead();
    const mirror = (owner: string, peer: MorvUser) => this.#folder.schedule(owner, peer);

    this.#storage = new MorvStorage(ctx, loaders);
    this.#folder = new MorvChatFolder(ctx, this.fileArchive);
    this.#receipts = new MorvReceipts(ctx);
    this.#list = new MorvConversationList(ctx, {
      ...loaders,
      loaded: () => this.#inbox.request(),
      failed: () => this.#live.schedulePoll(),
    });
    this.#history = new MorvHistory(ctx, {
      opening: (user) => {
        this.#outbox.unmarkDeleting(user.id);
        this.#list.dropSearch();
      },
      anchor: (peerId) => this.#memory.rememberedScroll(peerId)?.messageId ?? null,
      shown: mirror,
      hydrate: (owner, lifecycleId, p) => this.#hydration.enqueue(owner, lifecycleId, p, false),
      markVisibleRead: markRead,
    });
    this.#outbox = new MorvOutbox(ctx, {
      urls,
      stored: mirror,
      storageChanged: (nodeId, space) => {
        this.#storage.invalidate();
        void this.#storage.refresh();
        if (nodeId && space) this.onStorageChanged?.(nodeId, space);
      },
    });
    this.#deletions = new MorvDeletions(ctx, {
      storage: this.#storage,
      outbox: this.#outbox,
      attachmentUrls: options.attachmentUrls ?? morvObjectUrls,
      changed: mirror,
      forgetScroll: (peerId) => this.#memory.forgetScroll(peerId),
      closeHistory: () => this.#history.close(),
    });
    this.#hydration = new MorvHydration(ctx, { stored: mirror, markVisibleRead: markRead });
    this.#inbox = new MorvInboxSync(ctx, {
      applyDeletions: (d) => this.#deletions.applyDeletions(d),
      applyConversationDeletions: (d) => this.#deletions.applyConversationDeletions(d),
      hydrate: (owner, lifecycleId, p) => this.#hydration.enqueue(owner, lifecycleId, p, true),
      markVisibleRead: markRead,
      schedulePoll: () => this.#live.schedulePoll(),
      newPeers: (ids) => void this.#receipts.readPresence(ids),
    });
    this.#live = new MorvLiveLink(ctx, {
      openSocket: (url) => this.openLiveSocket(url),
      opened: () => {
        this.#inbox.resetBackoff();
        this.#inbox.request();
        void this.#receipts.syncActive();
      },
      event: (e) => this.#liveEvent(e),
      poll: () => void this.#inbox.sync(),
      emptySyncs: () => this.#inbox.emptySyncs,
    });
  }

  get owner(): string | null {
    return this.#ctx.owner;
  }

  get liveOpen(): boolean {
    return this.#live.open;
  }

  // ---- lifecycle ----

  configure(ownerId: string | null): void {
    if (ownerId === this.#ctx.owner) return;
    this.#ctx.owner = ownerId;
    this.reset();
    if (this.#ctx.entered && ownerId !== null) this.#begin();
  }

  override enter(): void {
    this.#ctx.entered = true;
    if (this.#ctx.owner !== null) this.#begin();
  }

  override exit(): void {
    this.#ctx.entered = false;
    this.#stopWork();
    this.#ctx.patch({ loadingHistory: false, loadingMoreConversations: false, loadingOlder: false, searchPhase: 'idle' });
  }

  reset(): void {
    this.#outbox.reset();
    this.#stopWork();
    this.#ctx.lifecycle.invalidate();
    this.#inbox.reset();
    this.#receipts.reset();
    this.#history.reset();
    this.#memory.clear();
    this.#ctx.removed.clear();
    this.#folder.reset();
    this.#hydration.reset();
    this.transport.reset();
    this.publish(initialMorvSnapshot());
  }

  #begin(): void {
    void this.refresh();
    this.#live.start();
  }

  /** Every answer in flight is dropped and every timer stopped; the snapshot stays. */
  #stopWork(): void {
    this.#live.stop();
    this.#live.stopTimers();
    this.#list.stop();
    this.#history.stop();
    this.#storage.invalidate();
  }

  #liveEvent(e: MorvLiveEvent): void {
    if (e.type === 'inbox') this.#inbox.request();
    else if (e.type === 'presence') this.#receipts.applyPresence(e.userId, e.online);
    else if (e.type === 'session-revoked') this.onSessionRevoked?.();
    else if (e.type === 'deletions') void this.#deletions.applyDeletions(e.deletions);
    else if (e.type === 'conversation-deletions') void this.#deletions.applyConversationDeletions(e.deletions);
    else if (e.type === 'receipts') void this.#receipts.apply(e.messageIds, e.status);
  }

  // ---- the conversation list and the open conversation ----

  refresh(): Promise<void> {
    return this.#list.refresh();
  }

  loadMoreConversations(): Promise<void> {
    return this.#list.loadMore();
  }

  setSearch(text: string): void {
    this.#list.setSearch(text);
  }

  openConversation(user: MorvUser): Promise<void> {
    return this.#history.open(user);
  }

  loadOlder(): Promise<void> {
    return this.#history.loadOlder();
  }

  hasOlderMessages(): boolean {
    return this.#history.hasOlder();
  }

  prepareCloudMessage(owner: string, delivery: MorvDelivery): Promise<MorvPreparedMessage | null> {
    return prepareCloudMessage(this.#ctx, owner, delivery);
  }

  // ---- storage window and chat folder ----

  applyStorage(storage: MorvStorageWindow, saving: boolean): void {
    this.#storage.apply(storage, saving);
  }

  saveStorage(selectedNodeId: string, stackLimitBytes: number): Promise<boolean> {
    return this.#storage.save(selectedNodeId, stackLimitBytes);
  }

  refreshStorage(): Promise<void> {
    return this.#storage.refresh();
  }

  openLocalFiles(): Promise<void> {
    return this.#folder.open();
  }

  // ---- scroll and height memory ----

  rememberScroll(conversationId: string, record: Partial<MorvScrollMemory>): void {
    this.#memory.rememberScroll(conversationId, record);
  }

  rememberedScroll(conversationId: string): MorvScrollMemory | null {
    return this.#memory.rememberedScroll(conversationId);
  }

  rememberMessageHeight(messageId: string, widthKey: string, height: number): void {
    this.#memory.rememberMessageHeight(messageId, widthKey, height);
  }

  rememberedMessageHeight(messageId: string, widthKey: string): number | null {
    return this.#memory.rememberedMessageHeight(messageId, widthKey);
  }

  // ---- the draft, sending and deleting ----

  setDraft(text: string): void {
    this.#outbox.setDraft(text);
  }

  addFiles(files: readonly (Blob & { name?: string })[]): void {
    this.#outbox.addFiles(files);
  }

  removeFile(id: string): void {
    this.#outbox.removeFile(id);
  }

  send(): boolean {
    return this.#outbox.send();
  }

  deleteMessage(messageId: string): Promise<boolean> {
    return this.#deletions.deleteMessage(messageId);
  }

  deleteConversation(user: MorvUser): Promise<boolean> {
    return this.#deletions.deleteConversation(user);
  }

  /** The page is on screen, or no longer; also called when the window's visibility changes. */
  setShown(shown: boolean): void {
    this.#ctx.pageShown = shown;
    if (shown) void this.#receipts.markVisibleRead();
  }

  // ---- what the service reports ----

  requestInboxSync(): void {
    this.#inbox.request();
  }

  syncInbox(): Promise<void> {
    return this.#inbox.sync();
  }

  applyDeletions(deletions: readonly MorvDeletion[]): Promise<void> {
    return this.#deletions.applyDeletions(deletions);
  }

  applyConversationDeletions(deletions: readonly MorvConversationDeletion[]): Promise<void> {
    return this.#deletions.applyConversationDeletions(deletions);
  }

  applyReceipts(messageIds: readonly string[], status: 'delivered' | 'read'): Promise<void> {
    return this.#receipts.apply(messageIds, status);
  }

  applyPresence(userId: string, online: boolean): void {
    this.#receipts.applyPresence(userId, online);
  }
}
