// The composer's draft and picked files, publishing a post with its upload progress, and deleting
// one: each publishes its part of the feed's snapshot.
import { errorMessage, type Generation } from '../../shell/state';
import type { NodeSpace } from '../../shell/dataPlane/nodePool';
import type { FeedDovnGateway, PirnAttachmentKind, PirnLocalAttachment, PirnPost, PirnQuote } from '../types';
import { postSize } from '../host/publicPublish';
import { FEED_FALLBACK, baseAttachment, postKey, type FeedAttachment, type FeedPost } from './feedPost';
import { validDimension, type DraftAttachment, type FeedHost, type FeedStore, type ObjectUrls } from './feedStore';

export const MAX_VISUAL = 4;
export const MAX_AUDIO = 5;
export const MAX_DRAFT = 5_000;
export const TOO_MANY_FILES = 'A post can contain up to 4 images, GIFs, or videos and 5 audio files';
export const UNSUPPORTED_FILES = 'Only images, GIFs, videos, and audio files are supported';
const AUDIO_NAME = /\.(aac|flac|m4a|mp3|oga|ogg|opus|wav|weba)$/i;
const DEFAULT_TYPES: Record<PirnAttachmentKind, string> = { audio: 'audio/mpeg', gif: 'image/gif', video: 'video/mp4', image: 'image/jpeg' };

/** A version-4 UUID from `getRandomValues`, which also works outside a secure context. */
export function randomUuid(randomBytes?: (bytes: Uint8Array) => Uint8Array): string | null {
  const fill = randomBytes ?? (typeof crypto !== 'undefined' && typeof crypto.getRandomValues === 'function' ? (b: Uint8Array) => crypto.getRandomValues(b) : null);
  if (!fill) return null;
  const b = fill(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function classifyFile(file: { type?: string; name?: string }): PirnAttachmentKind | null {
  const type = (file.type ?? '').toLowerCase();
  const name = file.name ?? '';
  if (type.startsWith('audio/') || AUDIO_NAME.test(name)) return 'audio';
  if (type === 'image/gif' || /\.gif$/i.test(name)) return 'gif';
  if (type.startsWith('image/')) return 'image';
  if (type.startsWith('video/')) return 'video';
  return null;
}

const isVisual = (kind: PirnAttachmentKind) => kind !== 'audio';

export interface ComposerParts {
  store: FeedStore;
  host: Pick<FeedHost, 'publishPost' | 'deletePost'>;
  dovn: Pick<FeedDovnGateway, 'publicStorage'>;
  life: Generation;
  objectUrl: ObjectUrls;
  randomBytes?: (bytes: Uint8Array) => Uint8Array;
  /** A publish starts: the timeline's answers of before would hide the new post. */
  publishing(): void;
  writeCache(): void;
  forgetPost(post: FeedPost): void;
  storageChanged(nodeId: string, space: NodeSpace): void;
}

export class FeedComposer {
  constructor(private readonly parts: ComposerParts) {}

  get #store(): FeedStore {
    return this.parts.store;
  }

  setDraft(text: string): void {
    const draft = String(text ?? '').slice(0, MAX_DRAFT);
    if (draft !== this.#store.snapshot.draft) this.#store.publish({ ...this.#store.snapshot, draft });
  }

  pick(files: Iterable<File | Blob>, audioOnly: boolean): number {
    const s = this.#store.snapshot;
    if (s.isPublishing) return 0;
    const taken = [...s.draftAttachments];
    let tooMany = false;
    let unsupported = false;
    let count = 0;
    for (const file of files) {
      const name = (file as File).name ?? '';
      const kind = classifyFile({ type: file.type, name });
      if (kind === null || (audioOnly && kind !== 'audio')) {
        unsupported = true;
        continue;
      }
      const visual = taken.filter((a) => isVisual(a.kind)).length;
      const audio = taken.length - visual;
      if (isVisual(kind) ? visual >= MAX_VISUAL : audio >= MAX_AUDIO) {
        tooMany = true;
        continue;
      }
      const id = randomUuid(this.parts.randomBytes);
      let url: string | null = null;
      try {
        url = id ? this.parts.objectUrl.create(file) : null;
      } catch {
        url = null;
      }
      if (!id || !url) {
        unsupported = true;
        continue;
      }
      taken.push({ blob: file, id, kind, mimeType: file.type || DEFAULT_TYPES[kind], name, size: file.size, url });
      count += 1;
    }
    const reasons = [tooMany ? TOO_MANY_FILES : null, unsupported ? UNSUPPORTED_FILES : null].filter((r): r is string => r !== null);
    this.#store.publish({ ...this.#store.snapshot, draftAttachments: taken, attachmentError: reasons.length ? `${reasons.join('. ')}.` : null });
    return count;
  }

  removeAttachment(id: string): void {
    const s = this.#store.snapshot;
    if (s.isPublishing) return;
    const gone = s.draftAttachments.find((a) => a.id === id);
    if (!gone) return;
    this.parts.objectUrl.revoke(gone.url);
    this.#store.publish({ ...s, draftAttachments: s.draftAttachments.filter((a) => a !== gone), attachmentError: null });
  }

  setAttachmentDimensions(file: Blob | string, width: number, height: number): void {
    const w = Math.round(width);
    const h = Math.round(height);
    if (!validDimension(w) || !validDimension(h)) return;
    const draftAttachments = this.#store.snapshot.draftAttachments.map((a) => (a.blob === file || a.id === file ? { ...a, width: w, height: h } : a));
    this.#store.publish({ ...this.#store.snapshot, draftAttachments });
  }

  /** The picked files' object URLs go; the caller publishes the emptied draft. */
  revokeDraft(attachments: readonly DraftAttachment[] = this.#store.snapshot.draftAttachments): void {
    for (const a of attachments) this.parts.objectUrl.revoke(a.url);
  }

  async publish(quote?: PirnQuote): Promise<boolean> {
    const { store, life } = this.parts;
    const s = store.snapshot;
    const text = s.draft.trim();
    const target = s.selectedNodeId;
    const files: PirnLocalAttachment[] = s.draftAttachments.map((a) => {
      const sized = a.width !== undefined && a.height !== undefined && validDimension(a.width) && validDimension(a.height);
      const out: PirnLocalAttachment = { blob: a.blob, kind: a.kind, mimeType: a.mimeType, name: a.name, size: a.size };
      if (sized) {
        out.width = a.width;
        out.height = a.height;
      } else if (isVisual(a.kind)) {
        out.width = 1600;
        out.height = 900;
      }
      return out;
    });
    if (!target || (text === '' && files.length === 0 && !quote) || s.isPublishing) return false;
    const ticket = life.value;
    this.parts.publishing();
    const first = files[0];
    store.publish({
      ...s,
      isPublishing: true,
      storageError: null,
      uploadProgress: first
        ? { attachmentIndex: 1, attachmentName: first.name, attachmentTotal: files.length, totalBytes: files.reduce((n, f) => n + f.size, 0), uploadedBytes: 0 }
        : null,
    });
    try {
      const stored = await this.parts.host.publishPost(target, text, files, (progress) => {
        if (life.isCurrent(ticket) && store.snapshot.isPublishing) store.publish({ ...store.snapshot, uploadProgress: progress });
      }, quote);
      if (!life.isCurrent(ticket)) return true;
      this.revokeDraft();
      const post: FeedPost = {
        ...(stored as PirnPost),
        attachments: stored.attachments.map((a) => {
          const out: FeedAttachment = { ...baseAttachment(a), loadState: a.blob ? 'ready' : 'idle' };
          if (a.blob) {
            out.url = this.parts.objectUrl.create(a.blob);
            out.objectUrl = true;
          }
          return out;
        }),
        liked: false,
        likeCount: 0,
        likePending: false,
      };
      let publicStorage = store.snapshot.publicStorage;
      if (target === 'public' && publicStorage) {
        const size = postSize(text, files, quote);
        publicStorage = {
          ...publicStorage,
          usedBytes: (publicStorage.usedBytes ?? 0) + size,
          nodeCandidates: publicStorage.nodeCandidates.map((c) => (c.nodeId === post.nodeId ? { ...c, availableBytes: Math.max(0, c.availableBytes - size) } : c)),
        };
      }
      const rest = store.snapshot.posts.filter((p) => !(p.id === post.id && p.nodeId === post.nodeId));
      store.publish({
        ...store.snapshot,
        posts: [post, ...rest],
        publicStorage,
        draft: '',
        draftAttachments: [],
        attachmentError: null,
        isPublishing: false,
        isLoading: false,
        isRefreshing: false,
        isLoadingMore: false,
        uploadProgress: null,
      });
      this.parts.writeCache();
      this.parts.storageChanged(post.nodeId, post.space);
      return true;
    } catch (error) {
      if (!life.isCurrent(ticket)) return false;
      store.publish({ ...store.snapshot, isPublishing: false, uploadProgress: null, storageError: errorMessage(error, FEED_FALLBACK) });
      return false;
    }
  }

  /** The node decides whether this user may; nothing here compares the post's author with anyone. */
  async delete(post: FeedPost): Promise<boolean> {
    const store = this.#store;
    try {
      await this.parts.host.deletePost(post.nodeId, post.id, post.space);
      let publicStorage = store.snapshot.publicStorage;
      if (post.space === 'public') publicStorage = await this.parts.dovn.publicStorage().catch(() => publicStorage);
      this.parts.forgetPost(post);
      store.publish({ ...store.snapshot, posts: store.snapshot.posts.filter((p) => postKey(p) !== postKey(post)), publicStorage });
      this.parts.writeCache();
      this.parts.storageChanged(post.nodeId, post.space);
      return true;
    } catch (error) {
      store.publish({ ...store.snapshot, storageError: errorMessage(error, FEED_FALLBACK) });
      return false;
    }
  }
}
