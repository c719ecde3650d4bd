// The shown posts' media: stream addresses fetched once per attachment and kept, and the sizes
// the tiles measured, by post key and attachment id.
import { Generation } from '../../shell/state';
import type { PirnAttachment, PirnPost } from '../types';
import { postKey, sameAttachment, type FeedPost } from './feedPost';
import { validDimension, type FeedHost } from './feedStore';

type PostRef = Pick<PirnPost, 'id' | 'nodeId' | 'space'>;

export class FeedMedia {
  #urls = new Map<string, string>();
  #loads = new Map<string, Promise<string | null>>();
  #dimensions = new Map<string, { width: number; height: number }>();
  /** Raised when everything goes, so a late answer is not kept. */
  readonly #turn = new Generation();

  constructor(
    private readonly host: Pick<FeedHost, 'loadMedia'>,
    /** The shown post under the key, or null. */
    private readonly shown: (key: string) => FeedPost | null,
  ) {}

  /**
   * The attachment's address: its own when it has one (unless retrying), else one fetched. A
   * timeline answer counts only while the same attachment is still shown.
   */
  load(post: PostRef, attachment: PirnAttachment & { url?: string }, timeline: boolean, retry: boolean): Promise<string | null> {
    if (!retry && attachment.url) return Promise.resolve(attachment.url);
    const key = `${postKey(post)}:${attachment.id}`;
    const resolved = this.#urls.get(key);
    if (resolved) return Promise.resolve(resolved);
    const running = this.#loads.get(key);
    if (running) return running;
    const turn = this.#turn.value;
    const postKeyText = postKey(post);
    const load = this.host
      .loadMedia(post.nodeId, post.space, attachment)
      .then(({ streamUrl }) => {
        if (!this.#turn.isCurrent(turn)) return null;
        if (timeline) {
          const now = this.shown(postKeyText)?.attachments.find((a) => a.id === attachment.id);
          if (!now || !sameAttachment(now, attachment)) return null;
        }
        this.#urls.set(key, streamUrl);
        return streamUrl;
      })
      .catch(() => null)
      .finally(() => {
        if (this.#loads.get(key) === load) this.#loads.delete(key);
      });
    this.#loads.set(key, load);
    return load;
  }

  /** The kept address of an attachment under `postKeyText` goes; the next load fetches again. */
  forgetUrl(postKeyText: string | undefined, attachmentId: string): void {
    this.#urls.delete(`${postKeyText}:${attachmentId}`);
  }

  setDimensions(post: FeedPost | null, key: string | undefined, attachmentId: string, width: number, height: number): void {
    const w = Math.round(width);
    const h = Math.round(height);
    if (!validDimension(w) || !validDimension(h)) return;
    const attachment = post?.attachments.find((a) => a.id === attachmentId);
    if (attachment && attachment.width === w && attachment.height === h) return;
    this.#dimensions.set(`${post ? postKey(post) : key}:${attachmentId}`, { width: w, height: h });
  }

  dimensions(postKeyText: string | undefined, attachmentId: string): { width: number; height: number } | undefined {
    return this.#dimensions.get(`${postKeyText}:${attachmentId}`);
  }

  /** Everything kept under keys starting with `prefix`. */
  forget(prefix: string): void {
    for (const map of [this.#urls, this.#loads, this.#dimensions] as Map<string, unknown>[]) {
      for (const key of [...map.keys()]) if (key === prefix || key.startsWith(prefix)) map.delete(key);
    }
  }

  reset(): void {
    this.#turn.invalidate();
    this.#loads.clear();
    this.#urls.clear();
    this.#dimensions.clear();
  }
}
