// The Pirn section's state: the feed's snapshot and lifecycle over its parts, the merged timeline
// (feedTimeline), the composer and publishing (feedComposer), the storage target (feedNodes),
// media (feedMedia), likes (feedLikes) and author profiles (authorProfiles).
import { Generation, State } from '../../shell/state';
import type { NodeSpace } from '../../shell/dataPlane/nodePool';
import type { FeedDovnGateway, FeedNodeSummary, PirnAttachment, PirnAuthorProfile, PirnPost, PirnQuote } from '../types';
import { AuthorProfiles } from './authorProfiles';
import { FeedComposer } from './feedComposer';
import { FeedLikes } from './feedLikes';
import { FeedMedia } from './feedMedia';
import { FeedTarget, LocalNodeRegistry, type FeedNodeRegistry } from './feedNodes';
import { postKey, type FeedPost } from './feedPost';
import { emptySnapshot, type AuthorFeed, type FeedHost, type ObjectUrls, type PirnFeedSnapshot } from './feedStore';
import { FeedTimeline } from './feedTimeline';
import { PirnFeedCache, defaultStorage } from './PirnFeedCache';

export { postKey, type FeedAttachment, type FeedPost } from './feedPost';
export type { DraftAttachment, FeedHost, PirnFeedSnapshot } from './feedStore';
export { LocalNodeRegistry, TARGET_PREFIX, type FeedNodeRegistry } from './feedNodes';
export { CACHE_IDLE_MS, FAST_PAGE_MS, FIRST_PAGE, MAX_PAGE, MIN_PAGE, PAGE_STEP, SLOW_PAGE_MS } from './feedTimeline';
export { MAX_AUDIO, MAX_DRAFT, MAX_VISUAL, TOO_MANY_FILES, UNSUPPORTED_FILES, classifyFile, randomUuid } from './feedComposer';

export interface PirnFeedOptions {
  host: FeedHost;
  dovn: FeedDovnGateway;
  registry?: FeedNodeRegistry;
  onStorageChanged?: (nodeId: string, space: NodeSpace) => void;
  cache?: PirnFeedCache;
  /** Local storage for the target; none when unavailable. */
  storage?: Storage | null;
  now?: () => number;
  /** Makes an object URL of a picked file; the browser's by default. */
  objectUrl?: ObjectUrls;
  randomBytes?: (bytes: Uint8Array) => Uint8Array;
}

const defaultObjectUrl: ObjectUrls = {
  create: (blob: Blob) => URL.createObjectURL(blob),
  revoke: (url: string) => URL.revokeObjectURL(url),
};

export class PirnFeedState extends State<PirnFeedSnapshot> {
  readonly host: FeedHost;
  readonly dovn: FeedDovnGateway;
  readonly registry: FeedNodeRegistry;
  readonly #now: () => number;
  readonly #objectUrl: ObjectUrls;
  readonly #randomBytes?: (bytes: Uint8Array) => Uint8Array;
  readonly #author: AuthorFeed | null;
  /** Raised on leaving and when everything is dropped: answers of before count no more. */
  readonly #life = new Generation();
  readonly #target: FeedTarget;
  readonly #timeline: FeedTimeline;
  readonly #composer: FeedComposer;
  readonly #media: FeedMedia;
  readonly #likes: FeedLikes;
  readonly #profiles: AuthorProfiles;

  #owner: string | null = null;
  #unsubscribe: (() => void) | null = null;

  constructor(options: PirnFeedOptions, author: AuthorFeed | null = null) {
    super(emptySnapshot('public'));
    this.host = options.host;
    this.dovn = options.dovn;
    this.#author = author;
    this.registry = author ? new LocalNodeRegistry() : (options.registry ?? new LocalNodeRegistry());
    this.#now = options.now ?? Date.now;
    this.#objectUrl = options.objectUrl ?? defaultObjectUrl;
    this.#randomBytes = options.randomBytes;
    const storage = options.storage === undefined ? defaultStorage() : options.storage;
    const life = this.#life;
    const state = this;
    const shown = (key: string) => this.snapshot.posts.find((p) => postKey(p) === key) ?? null;
    const forgetPost = (post: FeedPost) => this.#forgetPost(post);
    this.#target = new FeedTarget(
      {
        get snapshot() {
          return state.snapshot;
        },
        setNodes: (nodes, selectedNodeId) => this.publish({ ...this.snapshot, nodes, selectedNodeId }),
        setSelected: (selectedNodeId) => this.publish({ ...this.snapshot, selectedNodeId }),
      },
      author ? null : storage,
    );
    this.#media = new FeedMedia(this.host, shown);
    this.#timeline = new FeedTimeline({
      store: this,
      host: this.host,
      dovn: this.dovn,
      author,
      life,
      cache: options.cache ?? new PirnFeedCache(),
      owner: () => this.#owner,
      now: this.#now,
      listed: (nodes) => {
        this.#target.markListed();
        this.registry.replace(nodes);
        if (!this.#unsubscribe) this.#target.apply(this.registry.nodes);
      },
      hydrateLikes: (posts, hydrate) => this.#likes.hydrate(posts, hydrate),
      forgetPost,
      forgetMedia: (prefix) => this.#media.forget(prefix),
    });
    const writeCache = () => this.#timeline.writeCache();
    this.#composer = new FeedComposer({
      store: this,
      host: this.host,
      dovn: this.dovn,
      life,
      objectUrl: this.#objectUrl,
      randomBytes: this.#randomBytes,
      publishing: () => this.#timeline.dropAnswers(),
      writeCache,
      forgetPost,
      storageChanged: options.onStorageChanged ?? (() => {}),
    });
    this.#likes = new FeedLikes(
      {
        get lifecycle() {
          return life.value;
        },
        readsLikes: () => this.host.readsLikes,
        listLikeStates: (targets) => this.host.listLikeStates(targets),
        setLike: (target, liked) => this.host.setLike(target, liked),
        shown,
        patch: (change, storageError) => this.#patchPosts(change, storageError),
        writeCache,
      },
      this.#now,
    );
    this.#profiles = new AuthorProfiles(
      {
        get lifecycle() {
          return life.value;
        },
        loadsProfiles: () => this.host.loadsProfiles,
        loadAuthorProfiles: (names) => this.host.loadAuthorProfiles(names),
      },
      this.#now,
    );
    if (!author) this.publish({ ...this.snapshot, selectedNodeId: this.#target.read() });
  }

  override publish(next: PirnFeedSnapshot): void {
    super.publish(next);
    this.#author?.report(this.snapshot);
  }

  // ---- lifecycle -------------------------------------------------------------------------------

  get cacheOwner(): string | null {
    return this.#owner;
  }

  override enter(): void {
    this.#unsubscribe?.();
    this.#unsubscribe = this.registry.subscribe((nodes) => this.#target.apply(nodes));
    this.#timeline.restoreSoon();
    void this.refreshNodes(false);
  }

  override exit(): void {
    this.#timeline.flushCache();
    this.#life.invalidate();
    this.#timeline.stop();
    this.#likes.cancel();
    this.#profiles.cancel();
    this.#unsubscribe?.();
    this.#unsubscribe = null;
    this.#composer.revokeDraft();
    this.publish({
      ...this.snapshot,
      draft: '',
      draftAttachments: [],
      attachmentError: null,
      isLoading: false,
      isRefreshing: false,
      isLoadingMore: false,
      isPublishing: false,
      storageError: null,
      uploadProgress: null,
    });
  }

  /** For author feeds: leave, then drop everything without touching the shared host sessions. */
  dispose(): void {
    this.exit();
    this.#dropEverything(false);
  }

  clearCache(): void {
    this.#dropEverything(true);
  }

  configureCacheOwner(userId: string | null): void {
    const owner = typeof userId === 'string' && userId.trim() !== '' ? userId.trim() : null;
    if (owner === this.#owner) return;
    this.#timeline.flushCache();
    this.#owner = owner;
    this.#target.setOwner(this.#author ? null : owner);
    this.#dropEverything(true);
  }

  #dropEverything(resetHost: boolean): void {
    this.#life.invalidate();
    this.#timeline.reset();
    if (resetHost) {
      this.host.resetSession();
      this.dovn.resetSession();
    }
    this.#target.reset();
    this.#likes.reset();
    this.#profiles.reset();
    this.#media.reset();
    for (const post of this.snapshot.posts) for (const a of post.attachments) if (a.objectUrl && a.url) this.#objectUrl.revoke(a.url);
    this.#composer.revokeDraft();
    this.publish(emptySnapshot(this.#author ? 'public' : this.#target.read()));
  }

  // ---- timeline --------------------------------------------------------------------------------

  selectNode(target: string): void {
    this.#target.select(target);
  }

  getFeedNodeIds(): string[] {
    return this.#timeline.feedNodeIds;
  }

  refreshFeed(): Promise<void> {
    return this.refreshNodes(true);
  }

  refreshNodes(manual = false): Promise<void> {
    return this.#timeline.refresh(manual);
  }

  loadMore(): Promise<void> {
    return this.#timeline.loadMore();
  }

  /** The page size the next older page is read with. */
  get pageSize(): number {
    return this.#timeline.pageSize;
  }

  clearNodeContent(nodeId: string, space?: NodeSpace): void {
    this.#timeline.clearNodeContent(nodeId, space);
  }

  // ---- composer --------------------------------------------------------------------------------

  setDraft(text: string): void {
    this.#composer.setDraft(text);
  }

  addAttachments(files: Iterable<File | Blob>): number {
    return this.#composer.pick(files, false);
  }

  addAudioAttachments(files: Iterable<File | Blob>): number {
    return this.#composer.pick(files, true);
  }

  removeAttachment(id: string): void {
    this.#composer.removeAttachment(id);
  }

  setDraftAttachmentDimensions(file: Blob | string, width: number, height: number): void {
    this.#composer.setAttachmentDimensions(file, width, height);
  }

  publishPost(quote?: PirnQuote): Promise<boolean> {
    return this.#composer.publish(quote);
  }

  /** Deletes the post with that key, or, given an id alone, the one shown post with that id. */
  async deletePost(postId: string, key?: string): Promise<boolean> {
    const post = this.#find(postId, key);
    return post ? this.#composer.delete(post) : false;
  }

  /** By key when given, else by id; exactly one shown post must match. */
  #find(postId: string, key?: string): FeedPost | null {
    const matches = key ? this.snapshot.posts.filter((p) => postKey(p) === key) : this.snapshot.posts.filter((p) => p.id === postId);
    return matches.length === 1 ? matches[0] : null;
  }

  // ---- author feeds ----------------------------------------------------------------------------

  createAuthorFeedState(username: string, nodeIds: readonly string[], onSnapshot: (snapshot: PirnFeedSnapshot) => void): PirnFeedState {
    return new PirnFeedState(
      { host: this.host, dovn: this.dovn, storage: null, now: this.#now, objectUrl: this.#objectUrl, randomBytes: this.#randomBytes },
      { username: username.trim().toLowerCase(), nodeIds: [...new Set(nodeIds)], nodes: [...this.snapshot.nodes], report: onSnapshot },
    );
  }

  addAuthorFeedNodeIds(nodeIds: readonly string[]): boolean {
    if (!this.#author) return false;
    const before = this.#author.nodeIds.length;
    for (const id of nodeIds) if (!this.#author.nodeIds.includes(id)) this.#author.nodeIds.push(id);
    return this.#author.nodeIds.length > before;
  }

  // ---- likes -----------------------------------------------------------------------------------

  toggleLike(postId: string, key?: string): Promise<boolean> {
    const post = this.#find(postId, key);
    return post ? this.#likes.toggle(post) : Promise.resolve(false);
  }

  isLikePending(postId: string, key?: string): boolean {
    const post = this.#find(postId, key);
    return post ? this.#likes.isPending(postKey(post)) : false;
  }

  /** Publishes the posts `change` replaces; answers whether anything changed. */
  #patchPosts(change: (post: FeedPost) => FeedPost | null, storageError?: string | null): boolean {
    let changed = false;
    const posts = this.snapshot.posts.map((p) => {
      const next = change(p);
      if (next === null) return p;
      changed = true;
      return next;
    });
    if (!changed && storageError === undefined) return false;
    this.publish({ ...this.snapshot, posts: changed ? posts : this.snapshot.posts, ...(storageError === undefined ? {} : { storageError }) });
    return changed;
  }

  // ---- media -----------------------------------------------------------------------------------

  #attachment(postId: string, attachmentId: string, key?: string) {
    const post = this.#find(postId, key);
    const attachment = post?.attachments.find((a) => a.id === attachmentId);
    return post && attachment ? { post, attachment } : null;
  }

  loadMedia(postId: string, attachmentId: string, key?: string): Promise<string | null> {
    const found = this.#attachment(postId, attachmentId, key);
    return found ? this.#media.load(found.post, found.attachment, true, false) : Promise.resolve(null);
  }

  loadMediaForPost(post: Pick<PirnPost, 'id' | 'nodeId' | 'space'>, attachment: PirnAttachment & { url?: string }): Promise<string | null> {
    return this.#media.load(post, attachment, false, false);
  }

  retryMedia(postId: string, attachmentId: string, key?: string): Promise<string | null> {
    const found = this.#attachment(postId, attachmentId, key);
    if (!found) return Promise.resolve(null);
    const { post, attachment } = found;
    this.#media.forgetUrl(postKey(post), attachment.id);
    if (attachment.objectUrl && attachment.url) this.#objectUrl.revoke(attachment.url);
    return this.#media.load(post, attachment, true, true);
  }

  retryMediaForPost(post: Pick<PirnPost, 'id' | 'nodeId' | 'space'>, attachment: PirnAttachment): Promise<string | null> {
    this.#media.forgetUrl(postKey(post), attachment.id);
    return this.#media.load(post, attachment, false, true);
  }

  markMediaUnavailable(postId: string, attachmentId: string, key?: string): void {
    const post = this.#find(postId, key);
    this.#media.forgetUrl(post ? postKey(post) : key, attachmentId);
  }

  setMediaDimensions(postId: string, attachmentId: string, width: number, height: number, key?: string): void {
    this.#media.setDimensions(this.#find(postId, key), key, attachmentId, width, height);
  }

  getMediaDimensions(postId: string, attachmentId: string, key?: string): { width: number; height: number } | undefined {
    // By key the entry is found without a walk over the timeline: the list asks for every row.
    if (key) return this.#media.dimensions(key, attachmentId);
    const post = this.#find(postId, key);
    return this.#media.dimensions(post ? postKey(post) : key, attachmentId);
  }

  #forgetPost(post: FeedPost): void {
    const key = postKey(post);
    this.#media.forget(`${key}:`);
    this.#likes.forget(key);
    for (const a of post.attachments) if (a.objectUrl && a.url) this.#objectUrl.revoke(a.url);
  }

  // ---- author profiles -------------------------------------------------------------------------

  loadAuthorProfile(username: string): Promise<PirnAuthorProfile | null> {
    return this.#profiles.load(username);
  }

  clearAuthorProfileCache(username?: string): void {
    this.#profiles.clear(username);
  }
}
