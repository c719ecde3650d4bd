// Loads the bytes of one media element and hands out an object URL for them. A generation counter
// drops answers that arrive after a newer request or after the element went away. Bytes are only
// ever labelled with a type of the element's own family, so a stored HTML or script payload is
// never given a type the browser would run as a document.
import type { MediaKind } from '../../model';

export type MediaLoadState = 'deferred' | 'loading' | 'ready' | 'error';

const FAMILY: Record<MediaKind, string> = { image: 'image/', gif: 'image/', video: 'video/', audio: 'audio/' };
const FALLBACK: Record<MediaKind, string> = { image: 'image/png', gif: 'image/gif', video: 'video/mp4', audio: 'audio/mpeg' };
// Picture types that an image element renders without running anything; SVG stays inert inside
// an img element, but it is never opened any other way.
const SAFE_TYPE = /^[a-z0-9][a-z0-9.+-]*\/[a-z0-9][a-z0-9.+-]*$/;

/** The type the bytes are shown under: the stored type when it is of the kind's family, else a plain one. */
export function displayTypeFor(kind: MediaKind, mimeType: string): string {
  const type = (mimeType ?? '').split(';')[0].trim().toLowerCase();
  const family = FAMILY[kind];
  if (!family) return 'application/octet-stream';
  if (type.startsWith(family) && SAFE_TYPE.test(type) && !type.endsWith('/*')) return type;
  return FALLBACK[kind];
}

export interface MediaLoaderOptions {
  load(workspaceId: string, media: { mediaId: string; mimeType: string }): Promise<Blob | null | undefined>;
  createUrl?(blob: Blob): string;
  revokeUrl?(url: string): void;
  onChange(state: MediaLoadState, url: string | null): void;
}

export class MediaLoader {
  #generation = 0;
  #key: string | null = null;
  #url: string | null = null;
  #state: MediaLoadState = 'deferred';
  #disposed = false;

  constructor(private readonly options: MediaLoaderOptions) {}

  get state(): MediaLoadState {
    return this.#state;
  }

  get url(): string | null {
    return this.#url;
  }

  #set(state: MediaLoadState, url: string | null): void {
    this.#state = state;
    this.options.onChange(state, url);
  }

  #revoke(): void {
    if (this.#url) {
      (this.options.revokeUrl ?? ((url) => URL.revokeObjectURL(url)))(this.#url);
      this.#url = null;
    }
  }

  /** Loads when the key (workspace, media, type) differs from the one loaded last. */
  request(workspaceId: string, mediaId: string, mimeType: string, kind: MediaKind): void {
    if (this.#disposed) return;
    const key = `${workspaceId}:${mediaId}:${mimeType}`;
    if (key === this.#key) return;
    this.#key = key;
    const generation = ++this.#generation;
    this.#revoke();
    this.#set('loading', null);
    const displayType = displayTypeFor(kind, mimeType);
    let pending: Promise<Blob | null | undefined>;
    try {
      pending = this.options.load(workspaceId, { mediaId, mimeType });
    } catch {
      pending = Promise.reject(new Error('load failed'));
    }
    pending.then(
      (blob) => {
        if (generation !== this.#generation || this.#disposed) return;
        if (!blob) {
          this.#set('error', null);
          return;
        }
        const typed = blob.type === displayType ? blob : new Blob([blob], { type: displayType });
        this.#url = (this.options.createUrl ?? ((b) => URL.createObjectURL(b)))(typed);
        this.#set('ready', this.#url);
      },
      () => {
        if (generation !== this.#generation || this.#disposed) return;
        this.#set('error', null);
      },
    );
  }

  dispose(): void {
    this.#disposed = true;
    this.#generation += 1;
    this.#revoke();
  }
}
