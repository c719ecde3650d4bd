// The web state of direct messages. It runs for every signed-in user, whatever section is on
// screen, so that messages, receipts and presence keep flowing. Every answer is checked against
// the generation noted when its request started; late answers are dropped, never published.
import { State } from '../../shell/state/State';
import { errorMessage } from '../../shell/state/errorMessage';
import { systemClock, type MorvClock } from '../clock';
import { unavailableChatFileArchive, type MorvChatFileArchive } from '../files/archive';
import type { MorvGateway } from '../gateways/MorvGateway';
import { randomMessageId } from '../ids';
import { BODY_LIMIT, FILE_NAME_LIMIT, MAX_ATTACHMENTS, SEARCH_LIMIT, cutText } from '../limits';
import { cursorOf } from '../store/records';
import type { MorvLocalStore } from '../store/records';
import { isComplete, messagePreview, raiseMessageStatus, retype } from '../transport/messages';
import { morvObjectUrls, type MorvObjectUrlCache } from '../transport/MorvObjectUrlCache';
import { transitSize, type MorvTransport } from '../transport/MorvTransport';
import type {
  MorvConversation,
  MorvConversationDeletion,
  MorvDelivery,
  MorvDeletion,
  MorvHistoryOwner,
  MorvLocalMessage,
  MorvMessageStatus,
  MorvNodeSummary,
  MorvPublicStorage,
  MorvSpace,
  MorvStorageWindow,
  MorvUploadProgress,
  MorvUser,
} from '../types';
import { parseLiveEvent } from './liveEvents';
import { VIEW_LIMIT, mergeIntoView, newestView, replaceById, upsertConversation } from './view';

export const MORV_FALLBACK = 'Morv is unavailable.';
export const TOO_MANY_FILES_TEXT = 'A message can contain up to 12 files.';
export const WINDOW_TEXT = 'This message is larger than your Morv cloud window.';
export const INVALID_LIVE_TEXT = 'Morv returned an invalid live endpoint.';
export const DELETED_PREVIEW = 'Message deleted';

const PAGE = 40;
const SEARCH_DEBOUNCE_MS = 350;
const ARCHIVE_DEBOUNCE_MS = 100;
const FULL_DELETION_PAGE = 64;
const RECEIPT_BATCH = 64;
const HYDRATIONS_AT_ONCE = 3;
const PING_MS = 25_000;
const CONNECT_MS = 10_000;
const OPEN_POLL_MS = 600_000;
const RECEIPT_REFRESH_MS = 30_000;
const SOCKET_CONNECTING = 0;
const SOCKET_OPEN = 1;

export interface MorvDraftFile {
  blob: Blob;
  id: string;
  mimeType: string;
  name: string;
  size: number;
  url: string;
}

export interface MorvSnapshot {
  phase: 'idle' | 'loading' | 'ready';
  error: string | null;
  conversations: MorvConversation[];
  conversationCursor: string | null;
  loadingMoreConversations: boolean;
  searchQuery: string;
  searchPhase: 'idle' | 'loading' | 'ready';
  searchResults: MorvUser[];
  activeUser: MorvUser | null;
  messages: MorvLocalMessage[];
  hasOlder: boolean;
  loadingHistory: boolean;
  loadingOlder: boolean;
  draft: string;
  draftFiles: MorvDraftFile[];
  attachmentError: string | null;
  sending: boolean;
  uploadProgress: MorvUploadProgress | null;
  syncing: boolean;
  selectedNodeId: string;
  stackLimitBytes: number;
  stackUsedBytes: number;
  storageSaving: boolean;
  nodes: MorvNodeSummary[];
  publicStorage: MorvPublicStorage | null;
  openingLocalFiles: boolean;
}

export const initialMorvSnapshot = (): MorvSnapshot => ({
  phase: 'idle',
  error: null,
  conversations: [],
  conversationCursor: null,
  loadingMoreConversations: false,
  searchQuery: '',
  searchPhase: 'idle',
  searchResults: [],
  activeUser: null,
  messages: [],
  hasOlder: false,
  loadingHistory: false,
  loadingOlder: false,
  draft: '',
  draftFiles: [],
  attachmentError: null,
  sending: false,
  uploadProgress: null,
  syncing: false,
  selectedNodeId: 'public',
  stackLimitBytes: 104_857_600,
  stackUsedBytes: 0,
  storageSaving: false,
  nodes: [],
  publicStorage: null,
  openingLocalFiles: false,
});

export interface MorvPreparedMessage {
  delivery: MorvDelivery;
  message: MorvLocalMessage;
  pending: MorvLocalMessage | null;
  replacePayload: boolean;
  verified: boolean;
}

export interface MorvScrollMemory {
  atBottom: boolean;
  messageId: string | null;
  offset: number;
  scrollTop: number;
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

interface MorvHydrationJob {
  complete: boolean;
  lifecycleId: number;
  ownerId: string;
  update: MorvPreparedMessage;
}

/** The socket as the state uses it: a browser `WebSocket` has this shape. */
export interface MorvLiveSocket {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}

export interface MorvObjectUrls {
  create(blob: Blob): string;
  revoke(url: string): void;
}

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
  objectUrls?: MorvObjectUrls;
  attachmentUrls?: MorvObjectUrlCache;
}

/** A WebSocket address the state may open: `wss:`, or `ws:` to this machine only. */
export function liveEndpoint(url: unknown): string {
  let parsed: URL;
  try {
    parsed = new URL(String(url));
  } catch {
    throw new Error(INVALID_LIVE_TEXT);
  }
  if (parsed.protocol === 'wss:') return parsed.href;
  const host = parsed.hostname.toLowerCase();
  const loopback = host === 'localhost' || host === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(host);
  if (parsed.protocol === 'ws:' && loopback) return parsed.href;
  throw new Error(INVALID_LIVE_TEXT);
}

const shownError = (error: unknown) => errorMessage(error, MORV_FALLBACK);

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
  readonly #urls: MorvObjectUrls;
  readonly #attachmentUrls: MorvObjectUrlCache;

  #owner: string | null = null;
  #entered = false;
  #bootstrapGen = 0;
  #lifecycleGen = 0;
  #conversationGen = 0;
  #searchGen = 0;
  #storageRefreshGen = 0;
  #liveGen = 0;
  #localCursor: string | null = null;
  #peerCursor: string | null = null;
  #selfCursor: string | null = null;
  #refreshInFlight: Promise<void> | null = null;
  #storageRefreshInFlight: Promise<void> | null = null;
  #scroll = new Map<string, MorvScrollMemory>();
  #heights = new Map<string, number>();
  #removed = new Set<string>();
  #archiveTimers = new Map<string, unknown>();
  #searchTimer: unknown = null;

  #queue: MorvOutgoing[] = [];
  #working = false;
  #outgoingPeer: string | null = null;
  #peerWaiters = new Map<string, (() => void)[]>();
  #deletingPeers = new Set<string>();

  #syncRunning = false;
  #resync = false;
  #emptySyncs = 0;
  #hydrationQueue: MorvHydrationJob[] = [];
  #hydrationJobs = new Map<string, MorvHydrationJob>();
  #runningHydrations = 0;
  #readInFlight = new Set<string>();
  #receiptRefresh: { at: number; peerId: string } | null = null;
  #receiptRunning: { peerId: string; promise: Promise<void> } | null = null;
  #socket: MorvLiveSocket | null = null;
  #reconnectAttempts = 0;
  #pollTimer: unknown = null;
  #reconnectTimer: unknown = null;
  #connectTimer: unknown = null;
  #pingTimer: unknown = null;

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
    this.#urls = options.objectUrls ?? { create: (b) => URL.createObjectURL(b), revoke: (u) => URL.revokeObjectURL(u) };
    this.#attachmentUrls = options.attachmentUrls ?? morvObjectUrls;
  }

  get owner(): string | null {
    return this.#owner;
  }

  #patch(part: Partial<MorvSnapshot>): void {
    this.publish({ ...this.snapshot, ...part });
  }

  #isOpen(owner: string, user: MorvUser | { id: string }): boolean {
    return this.#owner === owner && this.snapshot.activeUser?.id === user.id;
  }

  // ---- lifecycle ----

  configure(ownerId: string | null): void {
    if (ownerId === this.#owner) return;
    this.#owner = ownerId;
    this.reset();
    if (this.#entered && this.#owner !== null) {
      void this.refresh();
      this.startLive();
    }
  }

  override enter(): void {
    this.#entered = true;
    if (this.#owner !== null) {
      void this.refresh();
      this.startLive();
    }
  }

  override exit(): void {
    this.#entered = false;
    this.stopLive();
    this.stopTimers();
    this.#bootstrapGen += 1;
    this.#conversationGen += 1;
    this.#searchGen += 1;
    this.#refreshInFlight = null;
    this.invalidateStorageRefresh();
    this.#patch({ loadingHistory: false, loadingMoreConversations: false, loadingOlder: false, searchPhase: 'idle' });
  }

  reset(): void {
    for (const f of this.snapshot.draftFiles) this.#urls.revoke(f.url);
    this.stopLive();
    this.stopTimers();
    this.#bootstrapGen += 1;
    this.#lifecycleGen += 1;
    this.#conversationGen += 1;
    this.#searchGen += 1;
    this.#refreshInFlight = null;
    this.invalidateStorageRefresh();
    this.#emptySyncs = 0;
    this.#resync = false;
    this.#localCursor = this.#peerCursor = this.#selfCursor = null;
    this.#receiptRefresh = null;
    this.#receiptRunning = null;
    this.#scroll.clear();
    this.#heights.clear();
    for (const o of this.#queue) this.#revokeFiles(o.files);
    this.#queue = [];
    for (const waiters of this.#peerWaiters.values()) for (const w of waiters) w();
    this.#peerWaiters.clear();
    this.#readInFlight.clear();
    this.#removed.clear();
    this.#deletingPeers.clear();
    for (const t of this.#archiveTimers.values()) this.clock.clearTimeout(t);
    this.#archiveTimers.clear();
    // Running downloads finish under their own owner; waiting ones are dropped.
    for (const job of this.#hydrationQueue) this.#hydrationJobs.delete(`${job.ownerId}:${job.update.delivery.id}`);
    this.#hydrationQueue = [];
    this.transport.reset();
    this.publish(initialMorvSnapshot());
  }

  // ---- conversation list ----

  refresh(): Promise<void> {
    if (this.#owner === null) return Promise.resolve();
    if (this.#refreshInFlight) return this.#refreshInFlight;
    const run = (async () => {
      const g = ++this.#bootstrapGen;
      this.#patch({ error: null, phase: 'loading' });
      try {
        const [boot, nodes, publicStorage] = await Promise.all([this.api.bootstrap(), this.loadNodes(), this.loadPublicStorage()]);
        if (g !== this.#bootstrapGen) return;
        this.#patch({
          conversations: [...(boot.conversations ?? [])],
          conversationCursor: boot.nextCursor ?? null,
          nodes,
          publicStorage,
          phase: 'ready',
          ...this.#storageFields(boot.storage),
        });
        this.requestInboxSync();
      } catch (error) {
        if (g !== this.#bootstrapGen) return;
        this.#patch({ error: shownError(error), phase: 'ready' });
        this.schedulePoll();
      }
    })();
    const tracked: Promise<void> = run.finally(() => {
      if (this.#refreshInFlight === tracked) this.#refreshInFlight = null;
    });
    this.#refreshInFlight = tracked;
    return tracked;
  }

  async loadMoreConversations(): Promise<void> {
    const cursor = this.snapshot.conversationCursor;
    if (cursor === null || this.snapshot.loadingMoreConversations) return;
    const g = this.#bootstrapGen;
    this.#patch({ loadingMoreConversations: true });
    try {
      const page = await this.api.bootstrap(cursor);
      if (g !== this.#bootstrapGen) return;
      const known = new Set(this.snapshot.conversations.map((c) => c.user.id));
      const added = (page.conversations ?? []).filter((c) => !known.has(c.user.id));
      this.#patch({
        conversations: [...this.snapshot.conversations, ...added],
        conversationCursor: page.nextCursor ?? null,
        loadingMoreConversations: false,
      });
    } catch (error) {
      if (g !== this.#bootstrapGen) return;
      this.#patch({ error: shownError(error), loadingMoreConversations: false });
    }
  }

  #conversationEntry(user: MorvUser, message: MorvLocalMessage, owner: string): MorvConversation {
    return {
      user,
      lastMessage: {
        id: message.id,
        mine: message.senderId === owner,
        preview: messagePreview(message.body, message.attachments),
        sentAt: message.createdAt,
      },
    };
  }

  // ---- search ----

  #cancelSearch(): void {
    if (this.#searchTimer !== null) this.clock.clearTimeout(this.#searchTimer);
    this.#searchTimer = null;
  }

  setSearch(text: string): void {
    const cut = cutText(text, SEARCH_LIMIT);
    this.#cancelSearch();
    const g = ++this.#searchGen;
    const query = cut.trim();
    if (query === '') {
      this.#patch({ searchQuery: cut, searchPhase: 'idle', searchResults: [] });
      return;
    }
    this.#patch({ searchQuery: cut, searchPhase: 'loading' });
    this.#searchTimer = this.clock.setTimeout(() => {
      this.#searchTimer = null;
      const current = () => g === this.#searchGen && this.snapshot.searchQuery === cut;
      this.api.searchUsers(query).then(
        (results) => {
          if (current()) this.#patch({ searchPhase: 'ready', searchResults: Array.isArray(results) ? results : [] });
        },
        (error) => {
          if (current()) this.#patch({ error: shownError(error), searchPhase: 'ready', searchResults: [] });
        },
      );
    }, SEARCH_DEBOUNCE_MS);
  }

  // ---- opening a conversation and its history ----

  hasOlderMessages(): boolean {
    return this.#localCursor !== null || this.#peerCursor !== null || this.#selfCursor !== null;
  }

  async openConversation(user: MorvUser): Promise<void> {
    const owner = this.#owner;
    if (owner === null) return;
    this.#deletingPeers.delete(user.id);
    this.#cancelSearch();
    this.#searchGen += 1;
    const g = ++this.#conversationGen;
    this.#localCursor = this.#peerCursor = this.#selfCursor = null;
    this.#patch({
      activeUser: user,
      messages: [],
      hasOlder: false,
      loadingHistory: true,
      loadingOlder: false,
      searchPhase: 'idle',
      searchQuery: '',
      searchResults: [],
    });
    const current = () => g === this.#conversationGen && this.#isOpen(owner, user);
    try {
      const anchor = this.#scroll.get(user.id)?.messageId ?? null;
      let page = await this.local.page(owner, user.id, null, PAGE);
      const read = [...page.messages];
      while (anchor !== null && !read.some((m) => m.id === anchor) && page.nextCursor !== null && read.length < VIEW_LIMIT) {
        page = await this.local.page(owner, user.id, page.nextCursor, PAGE);
        read.push(...page.messages);
      }
      if (!current()) return;
      this.#localCursor = page.nextCursor;
      this.#patch({ messages: read.reverse(), hasOlder: this.hasOlderMessages() });
      this.scheduleArchiveSync(owner, user);
      void this.markVisibleRead();
      await this.reconcileConversation(owner, user, g);
    } catch (error) {
      if (current()) this.#patch({ error: shownError(error), loadingHistory: false });
    }
  }

  async reconcileConversation(owner: string, user: MorvUser, g: number): Promise<void> {
    const [peer, self] = await Promise.all([
      this.downloadCloudPage(owner, user, 'peer', null, g),
      this.downloadCloudPage(owner, user, 'self', null, g),
    ]);
    const current = () => g === this.#conversationGen && this.#isOpen(owner, user);
    if (!current()) return;
    try {
      let view = this.snapshot.messages;
      for (const p of [...peer, ...self]) {
        if (this.#removed.has(p.message.id)) continue;
        view = mergeIntoView(view, p.message, p.replacePayload);
      }
      const shown = newestView(view);
      // Messages cut off the older end are stored locally: older pages go on from the oldest shown,
      // not from where the local reading stopped, or the cut ones would never be shown.
      if (shown.length < view.length) this.#localCursor = cursorOf(shown[0]);
      this.#patch({ messages: shown, hasOlder: this.hasOlderMessages(), loadingHistory: false });
      for (const p of [...peer, ...self]) if (p.pending) this.enqueueHydration(owner, this.#lifecycleGen, p, false);
      void this.markVisibleRead();
    } catch (error) {
      if (current()) this.#patch({ error: shownError(error), loadingHistory: false });
    }
  }

  async downloadCloudPage(
    owner: string,
    user: MorvUser,
    side: MorvHistoryOwner,
    cursor: string | null,
    g: number = this.#conversationGen,
  ): Promise<MorvPreparedMessage[]> {
    const current = () => g === this.#conversationGen && this.#isOpen(owner, user);
    const setCursor = (value: string | null) => {
      if (side === 'peer') this.#peerCursor = value;
      else this.#selfCursor = value;
    };
    try {
      const page = await this.api.history(user.username.toLowerCase(), side, cursor, PAGE);
      if (current()) setCursor(page.nextCursor ?? null);
      const prepared = await Promise.all((page.messages ?? []).map((d) => this.prepareCloudMessage(owner, d)));
      return prepared.filter((p): p is MorvPreparedMessage => p !== null);
    } catch {
      if (current()) setCursor(null);
      return [];
    }
  }

  async prepareCloudMessage(owner: string, delivery: MorvDelivery): Promise<MorvPreparedMessage | null> {
    if (this.#removed.has(delivery.id)) return null;
    const localCopy = await this.local.get(owner, delivery.id);
    try {
      const prepared = await this.transport.prepare(owner, delivery, localCopy);
      if (this.#removed.has(delivery.id)) return null;
      const kept = localCopy ?? (prepared.replacePayload ? await this.local.get(owner, delivery.id) : null);
      let message = prepared.message;
      let replacePayload = prepared.replacePayload;
      if (kept && isComplete(kept) && !isComplete(prepared.message)) {
        message = { ...kept, status: raiseMessageStatus(kept.status, prepared.message.status) };
        replacePayload = false;
      }
      if (kept && !replacePayload) await this.local.updateStatus(owner, delivery.id, message.status);
      else await this.local.put(owner, message);
      return { delivery, message, pending: prepared.pending, replacePayload, verified: true };
    } catch {
      if (!localCopy) return null;
      await this.local.updateStatus(owner, delivery.id, delivery.status).catch(() => {});
      const message = { ...localCopy, status: raiseMessageStatus(localCopy.status, delivery.status) };
      return { delivery, message, pending: null, replacePayload: false, verified: false };
    }
  }

  async loadOlder(): Promise<void> {
    const owner = this.#owner;
    const user = this.snapshot.activeUser;
    if (owner === null || user === null || this.snapshot.loadingOlder || !this.hasOlderMessages()) return;
    const g = this.#conversationGen;
    const current = () => g === this.#conversationGen && this.#isOpen(owner, user);
    this.#patch({ loadingOlder: true });
    try {
      let cursor = this.#localCursor;
      if (cursor === null) {
        for (const side of ['peer', 'self'] as const) {
          const sideCursor = side === 'peer' ? this.#peerCursor : this.#selfCursor;
          if (sideCursor === null) continue;
          const prepared = await this.downloadCloudPage(owner, user, side, sideCursor, g);
          for (const p of prepared) if (p.pending) this.enqueueHydration(owner, this.#lifecycleGen, p, false);
        }
        const oldest = this.snapshot.messages[0];
        cursor = oldest ? cursorOf(oldest) : null;
      }
      const page = await this.local.page(owner, user.id, cursor, PAGE);
      if (!current()) return;
      this.#localCursor = page.nextCursor;
      const messages = [...[...page.messages].reverse(), ...this.snapshot.messages].slice(0, VIEW_LIMIT);
      this.#patch({ messages, hasOlder: this.hasOlderMessages(), loadingOlder: false });
      void this.markVisibleRead();
    } catch (error) {
      if (g === this.#conversationGen) this.#patch({ error: shownError(error), loadingOlder: false });
    }
  }

  // ---- storage window ----

  #storageFields(storage: MorvStorageWindow | undefined): Partial<MorvSnapshot> {
    if (!storage) return {};
    return { selectedNodeId: storage.selectedNodeId, stackLimitBytes: storage.stackLimitBytes, stackUsedBytes: storage.stackUsedBytes };
  }

  applyStorage(storage: MorvStorageWindow, saving: boolean): void {
    this.#patch({ ...this.#storageFields(storage), storageSaving: saving });
  }

  async saveStorage(selectedNodeId: string, stackLimitBytes: number): Promise<boolean> {
    if (this.snapshot.storageSaving) return false;
    this.invalidateStorageRefresh();
    this.#patch({ error: null, storageSaving: true });
    try {
      const change = await this.api.updateStorage(selectedNodeId, stackLimitBytes);
      await this.transport.discard(change.evicted ?? []);
      this.invalidateStorageRefresh();
      this.applyStorage(change.storage, false);
      void this.refreshStorage();
      return true;
    } catch (error) {
      this.#patch({ error: shownError(error), storageSaving: false });
      return false;
    }
  }

  refreshStorage(): Promise<void> {
    if (this.#storageRefreshInFlight) return this.#storageRefreshInFlight;
    const life = this.#lifecycleGen;
    const g = this.#storageRefreshGen;
    const run = (async () => {
      try {
        const [nodes, publicStorage] = await Promise.all([this.loadNodes(), this.loadPublicStorage()]);
        if (life === this.#lifecycleGen && g === this.#storageRefreshGen) this.#patch({ nodes, publicStorage });
      } catch {
        // The figures stay as they were; the next refresh tries again.
      }
    })();
    const tracked: Promise<void> = run.finally(() => {
      if (this.#storageRefreshInFlight === tracked) this.#storageRefreshInFlight = null;
    });
    this.#storageRefreshInFlight = tracked;
    return tracked;
  }

  invalidateStorageRefresh(): void {
    this.#storageRefreshGen += 1;
    this.#storageRefreshInFlight = null;
  }

  // ---- chat folder ----

  scheduleArchiveSync(owner: string, peer: MorvUser): void {
    if (!this.fileArchive.available) return;
    const key = `${owner}:${peer.id}`;
    const held = this.#archiveTimers.get(key);
    if (held !== undefined) this.clock.clearTimeout(held);
    this.#archiveTimers.set(
      key,
      this.clock.setTimeout(() => {
        this.#archiveTimers.delete(key);
        if (this.#owner !== owner) return;
        this.local
          .attachments(owner, peer.id)
          .then((items) => this.fileArchive.sync(owner, peer, items))
          .catch(() => {});
      }, ARCHIVE_DEBOUNCE_MS),
    );
  }

  async openLocalFiles(): Promise<void> {
    const owner = this.#owner;
    const user = this.snapshot.activeUser;
    if (!this.fileArchive.available || owner === null || user === null || this.snapshot.openingLocalFiles) return;
    this.#patch({ error: null, openingLocalFiles: true });
    try {
      const items = await this.local.attachments(owner, user.id);
      if (this.#owner !== owner) return;
      if (this.snapshot.activeUser?.id !== user.id) {
        this.#patch({ openingLocalFiles: false });
        return;
      }
      await this.fileArchive.open(owner, user, items);
      this.#patch({ openingLocalFiles: false });
    } catch (error) {
      this.#patch({ error: shownError(error), openingLocalFiles: false });
    }
  }

  // ---- scroll and height memory ----

  rememberScroll(conversationId: string, record: Partial<MorvScrollMemory>): void {
    if (!conversationId || !Number.isFinite(record.scrollTop) || !Number.isFinite(record.offset)) return;
    this.#scroll.set(conversationId, {
      atBottom: record.atBottom === true,
      messageId: record.messageId ?? null,
      offset: Math.round((record.offset as number) * 100) / 100,
      scrollTop: Math.max(0, record.scrollTop as number),
    });
  }

  rememberedScroll(conversationId: string): MorvScrollMemory | null {
    return this.#scroll.get(conversationId) ?? null;
  }

  rememberMessageHeight(messageId: string, widthKey: string, height: number): void {
    if (!messageId || !widthKey || !Number.isFinite(height) || height <= 0) return;
    const key = `${widthKey}:${messageId}`;
    this.#heights.set(key, Math.max(height, this.#heights.get(key) ?? 0));
  }

  rememberedMessageHeight(messageId: string, widthKey: string): number | null {
    return this.#heights.get(`${widthKey}:${messageId}`) ?? null;
  }

  // ---- the draft and the send queue ----

  setDraft(text: string): void {
    this.#patch({ draft: cutText(text, BODY_LIMIT) });
  }

  addFiles(files: readonly (Blob & { name?: string })[]): void {
    const room = Math.max(0, MAX_ATTACHMENTS - this.snapshot.draftFiles.length);
    const taken = files.slice(0, room).map(
      (f): MorvDraftFile => ({
        blob: f,
        id: randomMessageId(),
        mimeType: f.type || 'application/octet-stream',
        name: cutText(f.name ?? 'file', FILE_NAME_LIMIT),
        size: f.size,
        url: this.#urls.create(f),
      }),
    );
    this.#patch({
      draftFiles: [...this.snapshot.draftFiles, ...taken],
      attachmentError: files.length > room ? TOO_MANY_FILES_TEXT : null,
    });
  }

  removeFile(id: string): void {
    const file = this.snapshot.draftFiles.find((f) => f.id === id);
    if (file) this.#urls.revoke(file.url);
    this.#patch({ draftFiles: this.snapshot.draftFiles.filter((f) => f.id !== id), attachmentError: null });
  }

  #revokeFiles(files: readonly MorvDraftFile[]): void {
    for (const f of files) this.#urls.revoke(f.url);
  }

  #outgoingMessage(o: MorvOutgoing, status: MorvMessageStatus): MorvLocalMessage {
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
    const owner = this.#owner;
    const recipient = this.snapshot.activeUser;
    if (owner === null || recipient === null) return false;
    const body = this.snapshot.draft.trim();
    const files = this.snapshot.draftFiles;
    if (body === '' && files.length === 0) return false;
    if (transitSize(body, files) > this.snapshot.stackLimitBytes) {
      this.#patch({ error: WINDOW_TEXT });
      return false;
    }
    const outgoing: MorvOutgoing = {
      body,
      createdAt: this.clock.now(),
      destination: this.snapshot.selectedNodeId,
      files,
      id: randomMessageId(),
      ownerId: owner,
      recipient,
    };
    const sending = this.#outgoingMessage(outgoing, 'sending');
    this.#queue.push(outgoing);
    this.#patch({
      conversations: upsertConversation(this.snapshot.conversations, this.#conversationEntry(recipient, sending, owner)),
      draft: '',
      draftFiles: [],
      error: null,
      messages: this.#isOpen(owner, recipient) ? newestView([...this.snapshot.messages, sending]) : this.snapshot.messages,
      sending: true,
    });
    void this.processOutgoing();
    return true;
  }

  async processOutgoing(): Promise<void> {
    if (this.#working) return;
    this.#working = true;
    while (this.#queue.length > 0) {
      const o = this.#queue.shift()!;
      const g = this.#lifecycleGen;
      const current = () => g === this.#lifecycleGen && this.#owner === o.ownerId;
      this.#outgoingPeer = o.recipient.id;
      try {
        const result = await this.transport.send(o.id, o.ownerId, o.recipient, o.destination, o.body, o.files, (progress) => {
          if (current()) this.#patch({ uploadProgress: progress });
        });
        if (!this.#deletingPeers.has(o.recipient.id)) {
          // A receipt may come before the send has ended: the view already holds it.
          const shown = this.snapshot.messages.find((m) => m.id === o.id)?.status ?? 'queued';
          const stored = { ...result.message, createdAt: o.createdAt, status: raiseMessageStatus(shown, 'queued') };
          await this.local.put(o.ownerId, stored);
          this.scheduleArchiveSync(o.ownerId, o.recipient);
          if (current()) {
            this.#patch({ messages: replaceById(this.snapshot.messages, stored), ...this.#storageFields(result.storage), uploadProgress: null });
            this.invalidateStorageRefresh();
            void this.refreshStorage();
            if (result.nodeId && result.space) this.onStorageChanged?.(result.nodeId, result.space);
          }
        }
      } catch (error) {
        if (!this.#deletingPeers.has(o.recipient.id)) {
          const failed = this.#outgoingMessage(o, 'failed');
          await this.local.put(o.ownerId, failed).catch(() => {});
          this.scheduleArchiveSync(o.ownerId, o.recipient);
          if (current()) this.#patch({ error: shownError(error), messages: replaceById(this.snapshot.messages, failed), uploadProgress: null });
        }
      }
      this.#revokeFiles(o.files);
      this.finishOutgoingPeer(o.recipient.id);
    }
    this.#working = false;
    if (this.#owner !== null) this.#patch({ sending: false, uploadProgress: null });
  }

  waitForOutgoingPeer(peerId: string): Promise<void> {
    if (this.#outgoingPeer !== peerId) return Promise.resolve();
    return new Promise((resolve) => {
      const waiters = this.#peerWaiters.get(peerId) ?? [];
      waiters.push(resolve);
      this.#peerWaiters.set(peerId, waiters);
    });
  }

  finishOutgoingPeer(peerId: string): void {
    if (this.#outgoingPeer === peerId) this.#outgoingPeer = null;
    const waiters = this.#peerWaiters.get(peerId) ?? [];
    this.#peerWaiters.delete(peerId);
    for (const w of waiters) w();
  }

  removeQueuedOutgoing(owner: string, peerId: string): void {
    const dropped = this.#queue.filter((o) => o.ownerId === owner && o.recipient.id === peerId);
    this.#queue = this.#queue.filter((o) => !dropped.includes(o));
    for (const o of dropped) this.#revokeFiles(o.files);
  }

  // ---- deletions ----

  async deleteMessage(messageId: string): Promise<boolean> {
    const owner = this.#owner;
    const user = this.snapshot.activeUser;
    const message = this.snapshot.messages.find((m) => m.id === messageId);
    if (owner === null || user === null || !message || message.senderId !== owner || message.status === 'sending') return false;
    this.invalidateStorageRefresh();
    try {
      if (message.status !== 'failed') {
        const change = await this.api.deleteMessage(messageId, user.username.toLowerCase());
        this.invalidateStorageRefresh();
        this.applyStorage(change.storage, false);
        await this.transport.discard(change.evicted ?? []).catch(() => {});
      }
      await this.removeLocalMessage(owner, messageId, owner);
      void this.refreshStorage();
      return true;
    } catch (error) {
      this.#patch({ error: shownError(error) });
      return false;
    }
  }

  async deleteConversation(user: MorvUser): Promise<boolean> {
    const owner = this.#owner;
    if (owner === null || !this.snapshot.conversations.some((c) => c.user.id === user.id)) return false;
    this.invalidateStorageRefresh();
    this.#deletingPeers.add(user.id);
    try {
      this.removeQueuedOutgoing(owner, user.id);
      await this.waitForOutgoingPeer(user.id);
      const change = await this.api.deleteConversation(user.username.toLowerCase());
      this.invalidateStorageRefresh();
      this.applyStorage(change.storage, false);
      await this.transport.discard(change.evicted ?? []).catch(() => {});
      await this.removeLocalConversation(owner, user.id);
      void this.refreshStorage();
      return true;
    } catch (error) {
      this.#deletingPeers.delete(user.id);
      this.#patch({ error: shownError(error) });
      return false;
    }
  }

  #peerById(peerId: string): MorvUser | null {
    if (this.snapshot.activeUser?.id === peerId) return this.snapshot.activeUser;
    return this.snapshot.conversations.find((c) => c.user.id === peerId)?.user ?? null;
  }

  /** Removes a message only when it is the given sender's; a mismatch counts as handled. */
  async removeLocalMessage(owner: string, messageId: string, senderId: string): Promise<void> {
    const found = (await this.local.get(owner, messageId)) ?? this.snapshot.messages.find((m) => m.id === messageId) ?? null;
    if (found && found.senderId !== senderId) return;
    this.#removed.add(messageId);
    await this.local.delete(owner, messageId);
    if (found) this.#attachmentUrls.release(found.attachments);
    const peer = found ? this.#peerById(found.conversationId) : null;
    if (peer) this.scheduleArchiveSync(owner, peer);
    if (this.#owner !== owner) return;
    this.#patch({
      conversations: this.snapshot.conversations.map((c) =>
        c.lastMessage.id === messageId ? { ...c, lastMessage: { ...c.lastMessage, preview: DELETED_PREVIEW } } : c,
      ),
      messages: this.snapshot.messages.filter((m) => m.id !== messageId),
    });
  }

  async removeLocalConversation(owner: string, peerId: string): Promise<void> {
    const peer = this.#peerById(peerId);
    const removed = await this.local.deleteConversation(owner, peerId);
    for (const m of removed) {
      this.#removed.add(m.id);
      this.#attachmentUrls.release(m.attachments);
    }
    this.removeQueuedOutgoing(owner, peerId);
    this.#scroll.delete(peerId);
    if (peer) this.scheduleArchiveSync(owner, peer);
    if (this.#owner !== owner) return;
    const open = this.snapshot.activeUser?.id === peerId;
    const conversations = this.snapshot.conversations.filter((c) => c.user.id !== peerId);
    if (!open) {
      this.#patch({ conversations });
      return;
    }
    this.#conversationGen += 1;
    this.#localCursor = this.#peerCursor = this.#selfCursor = null;
    this.#revokeFiles(this.snapshot.draftFiles);
    this.#patch({
      conversations,
      activeUser: null,
      draft: '',
      draftFiles: [],
      hasOlder: false,
      loadingHistory: false,
      loadingOlder: false,
      messages: [],
      uploadProgress: null,
    });
  }

  async applyDeletions(deletions: readonly MorvDeletion[]): Promise<void> {
    const owner = this.#owner;
    if (owner === null || deletions.length === 0) return;
    const removed: string[] = [];
    for (const d of deletions) {
      try {
        await this.removeLocalMessage(owner, d.messageId, d.senderId);
        removed.push(d.messageId);
      } catch {
        // Not acknowledged: the service names it again with the next inbox page.
      }
    }
    if (removed.length === 0) return;
    if (deletions.some((d) => d.senderId === owner)) {
      this.invalidateStorageRefresh();
      void this.refreshStorage();
    }
    await Promise.resolve()
      .then(() => this.api.acknowledgeDeletions(removed))
      .catch(() => {});
  }

  async applyConversationDeletions(deletions: readonly MorvConversationDeletion[]): Promise<void> {
    const owner = this.#owner;
    if (owner === null || deletions.length === 0) return;
    const names: string[] = [];
    for (const d of deletions) {
      try {
        await this.removeLocalConversation(owner, d.peerId);
        names.push(d.peerUsername.toLowerCase());
      } catch {
        // Not acknowledged: it comes again.
      }
    }
    if (names.length === 0) return;
    await Promise.resolve()
      .then(() => this.api.acknowledgeConversationDeletions(names))
      .catch(() => {});
    this.invalidateStorageRefresh();
    void this.refreshStorage();
  }

  // ---- inbox sync ----

  requestInboxSync(): void {
    if (this.#syncRunning) this.#resync = true;
    else void this.syncInbox();
  }

  async syncInbox(): Promise<void> {
    const owner = this.#owner;
    if (owner === null) return;
    if (this.#syncRunning) {
      this.#resync = true;
      return;
    }
    this.#syncRunning = true;
    const g = this.#lifecycleGen;
    const current = () => g === this.#lifecycleGen && this.#owner === owner;
    this.#resync = false;
    this.#patch({ syncing: true });
    try {
      let cursor: string | null = null;
      let first = true;
      let counted = 0;
      const seen = new Set<string>();
      for (;;) {
        const page = await this.api.inbox(cursor);
        if (!current()) return;
        const deliveries = page.deliveries ?? [];
        const deletions = page.deletions ?? [];
        const conversationDeletions = page.conversationDeletions ?? [];
        if (first) {
          first = false;
          if (conversationDeletions.length > 0) {
            await this.applyConversationDeletions(conversationDeletions);
            if (conversationDeletions.length === FULL_DELETION_PAGE) this.#resync = true;
          }
          if (deletions.length > 0) {
            await this.applyDeletions(deletions);
            if (deletions.length === FULL_DELETION_PAGE) this.#resync = true;
          }
        }
        // A delivery deleted here already is acknowledged and not counted: a service that kept
        // listing it would otherwise hold the poll at its shortest delay.
        const fresh = deliveries.filter((d) => !this.#removed.has(d.id));
        for (const d of deliveries) if (this.#removed.has(d.id)) void this.transport.complete(d).catch(() => {});
        counted += fresh.length + deletions.length + conversationDeletions.length;
        const prepared = (await Promise.all(fresh.map((d) => this.prepareCloudMessage(owner, d).catch(() => null)))).filter(
          (p): p is MorvPreparedMessage => p !== null,
        );
        if (!current()) return;
        this.publishInboxMetadata(owner, prepared);
        for (const p of prepared) {
          if (p.pending) this.enqueueHydration(owner, g, p, true);
          else if (p.verified) void this.transport.complete(p.delivery).catch(() => {});
        }
        const next = page.nextCursor ?? null;
        // A service that hands back a cursor seen before would keep this loop going for ever.
        if (next === null || seen.has(next) || this.#owner !== owner) break;
        seen.add(next);
        cursor = next;
      }
      if (!current()) return;
      this.#emptySyncs = counted > 0 ? 0 : Math.min(3, this.#emptySyncs + 1);
      this.#patch({ syncing: false });
      void this.markVisibleRead();
    } catch (error) {
      if (current()) this.#patch({ error: shownError(error), syncing: false });
    } finally {
      this.#syncRunning = false;
      if (g === this.#lifecycleGen) {
        if (this.#resync) {
          this.#resync = false;
          queueMicrotask(() => void this.syncInbox());
        } else this.schedulePoll();
      }
    }
  }

  peerForDelivery(owner: string, delivery: MorvDelivery): MorvUser {
    if (delivery.sender.id !== owner) {
      const known = this.#peerById(delivery.sender.id);
      return { id: delivery.sender.id, username: delivery.sender.username, online: known?.online ?? false };
    }
    const known = this.#peerById(delivery.recipient.id);
    return { id: delivery.recipient.id, username: delivery.recipient.username, online: known?.online ?? false };
  }

  publishInboxMetadata(owner: string, prepared: readonly MorvPreparedMessage[]): void {
    let conversations = this.snapshot.conversations;
    let view = this.snapshot.messages;
    let viewChanged = false;
    for (const p of prepared) {
      if (this.#removed.has(p.message.id)) continue;
      const peer = this.peerForDelivery(owner, p.delivery);
      conversations = upsertConversation(conversations, this.#conversationEntry(peer, p.message, owner));
      if (this.#isOpen(owner, peer)) {
        view = mergeIntoView(view, p.message, p.replacePayload);
        viewChanged = true;
      }
    }
    this.#patch({ conversations, messages: viewChanged ? newestView(view) : view });
  }

  // ---- attachment downloads ----

  enqueueHydration(owner: string, lifecycleId: number, prepared: MorvPreparedMessage, complete: boolean): void {
    const key = `${owner}:${prepared.delivery.id}`;
    const held = this.#hydrationJobs.get(key);
    if (held) {
      if (complete) held.complete = true;
      return;
    }
    const job: MorvHydrationJob = { complete, lifecycleId, ownerId: owner, update: prepared };
    this.#hydrationJobs.set(key, job);
    this.#hydrationQueue.push(job);
    this.drainHydrations();
  }

  drainHydrations(): void {
    while (this.#runningHydrations < HYDRATIONS_AT_ONCE && this.#hydrationQueue.length > 0) {
      const job = this.#hydrationQueue.shift()!;
      const key = `${job.ownerId}:${job.update.delivery.id}`;
      this.#runningHydrations += 1;
      void this.hydrateMessage(job).finally(() => {
        if (this.#hydrationJobs.get(key) === job) this.#hydrationJobs.delete(key);
        this.#runningHydrations -= 1;
        this.drainHydrations();
      });
    }
  }

  async hydrateMessage(job: MorvHydrationJob): Promise<void> {
    const { update, ownerId } = job;
    const pending = update.pending;
    if (!pending || this.#removed.has(update.delivery.id)) return;
    const current = () => job.lifecycleId === this.#lifecycleGen && this.#owner === ownerId;
    try {
      const full = await this.transport.hydrate(update.delivery, pending);
      if (this.#removed.has(update.delivery.id)) return;
      const stored = await this.local.get(ownerId, full.id).catch(() => null);
      const message = stored ? { ...full, status: raiseMessageStatus(stored.status, full.status) } : full;
      await this.local.put(ownerId, message);
      const peer = this.peerForDelivery(ownerId, update.delivery);
      this.scheduleArchiveSync(ownerId, peer);
      if (!current()) return;
      if (this.#isOpen(ownerId, peer)) {
        const inView = this.snapshot.messages.find((m) => m.id === message.id);
        const shown = inView ? { ...message, status: raiseMessageStatus(inView.status, message.status) } : message;
        this.#patch({ messages: replaceById(this.snapshot.messages, shown) });
      }
      if (job.complete) await this.transport.complete(update.delivery).catch(() => {});
      if (current()) void this.markVisibleRead();
    } catch {
      // The delivery stays unacknowledged and comes back with a later sync.
    }
  }

  // ---- receipts and presence ----

  async markVisibleRead(): Promise<void> {
    const owner = this.#owner;
    const user = this.snapshot.activeUser;
    if (owner === null || user === null) return;
    const ids = this.snapshot.messages
      .filter((m) => m.senderId === user.id && m.status !== 'read' && isComplete(m) && !this.#readInFlight.has(m.id))
      .map((m) => m.id);
    for (let at = 0; at < ids.length; at += RECEIPT_BATCH) {
      const batch = ids.slice(at, at + RECEIPT_BATCH);
      for (const id of batch) this.#readInFlight.add(id);
      try {
        await this.api.markRead(batch);
        await Promise.all(batch.map((id) => this.local.updateStatus(owner, id, 'read').catch(() => {})));
        if (this.#isOpen(owner, user)) {
          const read = new Set(batch);
          this.#patch({ messages: this.snapshot.messages.map((m) => (read.has(m.id) ? { ...m, status: raiseMessageStatus(m.status, 'read') } : m)) });
        }
      } catch {
        return;
      } finally {
        for (const id of batch) this.#readInFlight.delete(id);
      }
    }
  }

  /** Raises the user's own messages only: a receipt never changes what the peer sent. */
  async applyReceipts(messageIds: readonly string[], status: 'delivered' | 'read'): Promise<void> {
    const owner = this.#owner;
    if (owner === null || messageIds.length === 0) return;
    await Promise.all(
      messageIds.map(async (id) => {
        const stored = await this.local.get(owner, id).catch(() => null);
        if (stored && stored.senderId === owner) await this.local.updateStatus(owner, id, status).catch(() => {});
      }),
    );
    if (this.#owner !== owner) return;
    const named = new Set(messageIds);
    this.#patch({
      messages: this.snapshot.messages.map((m) =>
        named.has(m.id) && m.senderId === owner ? { ...m, status: raiseMessageStatus(m.status, status) } : m,
      ),
    });
  }

  syncActiveReceipts(): Promise<void> {
    const owner = this.#owner;
    const user = this.snapshot.activeUser;
    if (owner === null || user === null) return Promise.resolve();
    if (this.#receiptRunning?.peerId === user.id) return this.#receiptRunning.promise;
    const last = this.#receiptRefresh;
    const now = this.clock.now();
    if (last && last.peerId === user.id && now - last.at < RECEIPT_REFRESH_MS) return Promise.resolve();
    this.#receiptRefresh = { at: now, peerId: user.id };
    const run = (async () => {
      try {
        const page = await this.api.history(user.username.toLowerCase(), 'self', null, PAGE);
        const statuses = new Map<string, MorvMessageStatus>();
        for (const d of page.messages ?? []) statuses.set(d.id, d.status);
        await Promise.all([...statuses].map(([id, status]) => this.local.updateStatus(owner, id, status).catch(() => {})));
        if (!this.#isOpen(owner, user)) return;
        this.#patch({
          messages: this.snapshot.messages.map((m) => {
            const status = statuses.get(m.id);
            return status ? { ...m, status: raiseMessageStatus(m.status, status) } : m;
          }),
        });
      } catch {
        // A later opening or sync brings the statuses.
      }
    })();
    const promise: Promise<void> = run.finally(() => {
      if (this.#receiptRunning?.promise === promise) this.#receiptRunning = null;
    });
    this.#receiptRunning = { peerId: user.id, promise };
    return promise;
  }

  applyPresence(userId: string, online: boolean): void {
    const s = this.snapshot;
    const set = (u: MorvUser) => (u.id === userId ? { ...u, online } : u);
    this.#patch({
      activeUser: s.activeUser ? set(s.activeUser) : null,
      conversations: s.conversations.map((c) => (c.user.id === userId ? { ...c, user: set(c.user) } : c)),
      searchResults: s.searchResults.map(set),
    });
  }

  // ---- live socket and polling ----

  get liveOpen(): boolean {
    return this.#socket !== null && this.#socket.readyState === SOCKET_OPEN;
  }

  startLive(): void {
    if (!this.#entered || this.#owner === null || this.#socket !== null || this.#reconnectTimer !== null) return;
    const g = this.#liveGen;
    const owner = this.#owner;
    const failed = () => {
      if (g !== this.#liveGen) return;
      this.scheduleLiveReconnect();
      // A pending poll is kept: restarting it at every failed attempt would hold it off for as
      // long as the attempts come as often as the polls.
      if (this.#pollTimer === null) this.schedulePoll();
    };
    Promise.resolve()
      .then(() => this.api.liveTicket())
      .then((ticket) => {
        if (g !== this.#liveGen || !this.#entered || this.#owner !== owner) return;
        // The address carries the ticket: it is never logged or shown.
        const socket = this.openLiveSocket(liveEndpoint(ticket?.url));
        this.#attach(socket, g);
      })
      .catch(failed);
  }

  #attach(socket: MorvLiveSocket, g: number): void {
    this.#socket = socket;
    const mine = () => g === this.#liveGen && this.#socket === socket;
    this.clearLiveConnectTimer();
    this.#connectTimer = this.clock.setTimeout(() => {
      this.#connectTimer = null;
      if (mine() && socket.readyState === SOCKET_CONNECTING) socket.close();
    }, CONNECT_MS);
    socket.onopen = () => {
      if (!mine()) return;
      this.clearLiveConnectTimer();
      this.#reconnectAttempts = 0;
      this.#emptySyncs = 0;
      this.startLivePing(socket);
      this.clearPollTimer();
      this.requestInboxSync();
      void this.syncActiveReceipts();
    };
    socket.onmessage = (event) => {
      if (!mine()) return;
      const e = parseLiveEvent(event?.data);
      if (!e) return;
      if (e.type === 'inbox') this.requestInboxSync();
      else if (e.type === 'presence') this.applyPresence(e.userId, e.online);
      else if (e.type === 'session-revoked') this.onSessionRevoked?.();
      else if (e.type === 'deletions') void this.applyDeletions(e.deletions);
      else if (e.type === 'conversation-deletions') void this.applyConversationDeletions(e.deletions);
      else if (e.type === 'receipts') void this.applyReceipts(e.messageIds, e.status);
    };
    socket.onerror = () => {
      if (mine()) socket.close();
    };
    socket.onclose = () => {
      if (!mine()) return;
      this.clearLiveConnectTimer();
      this.clearLivePingTimer();
      this.#socket = null;
      this.scheduleLiveReconnect();
      this.schedulePoll();
    };
  }

  scheduleLiveReconnect(): void {
    if (!this.#entered || this.#owner === null || this.#reconnectTimer !== null) return;
    const delay = Math.min(30_000, 1_000 * 2 ** Math.min(5, this.#reconnectAttempts));
    this.#reconnectAttempts += 1;
    this.#reconnectTimer = this.clock.setTimeout(() => {
      this.#reconnectTimer = null;
      this.startLive();
    }, delay);
  }

  stopLive(): void {
    this.#liveGen += 1;
    this.#reconnectAttempts = 0;
    this.clearLiveConnectTimer();
    this.clearLivePingTimer();
    if (this.#reconnectTimer !== null) this.clock.clearTimeout(this.#reconnectTimer);
    this.#reconnectTimer = null;
    const socket = this.#socket;
    this.#socket = null;
    if (socket) {
      socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
      try {
        socket.close(1000, 'Morv closed.');
      } catch {
        // Already closed.
      }
    }
  }

  startLivePing(socket: MorvLiveSocket): void {
    this.clearLivePingTimer();
    this.#pingTimer = this.clock.setInterval(() => {
      if (socket.readyState === SOCKET_OPEN) socket.send('ping');
    }, PING_MS);
  }

  clearLiveConnectTimer(): void {
    if (this.#connectTimer !== null) this.clock.clearTimeout(this.#connectTimer);
    this.#connectTimer = null;
  }

  clearLivePingTimer(): void {
    if (this.#pingTimer !== null) this.clock.clearInterval(this.#pingTimer);
    this.#pingTimer = null;
  }

  schedulePoll(): void {
    if (!this.#entered || this.#owner === null) return;
    this.clearPollTimer();
    const delay = this.liveOpen ? OPEN_POLL_MS : Math.min(30_000, 4_000 * 2 ** this.#emptySyncs);
    this.#pollTimer = this.clock.setTimeout(() => {
      this.#pollTimer = null;
      void this.syncInbox();
    }, delay);
  }

  clearPollTimer(): void {
    if (this.#pollTimer !== null) this.clock.clearTimeout(this.#pollTimer);
    this.#pollTimer = null;
  }

  stopTimers(): void {
    this.#cancelSearch();
    this.clearPollTimer();
    if (this.#reconnectTimer !== null) this.clock.clearTimeout(this.#reconnectTimer);
    this.#reconnectTimer = null;
    this.clearLiveConnectTimer();
  }
}
