import type { MorvAttachment } from '../types';

const signature = (a: MorvAttachment) => `${a.id}:${a.size}:${a.mimeType}:${a.name}`;

/** One object URL per attachment, made anew only when the attachment changed. */
export class MorvObjectUrlCache {
  readonly #entries = new Map<string, { signature: string; url: string }>();

  constructor(
    private readonly create: (blob: Blob) => string = (blob) => URL.createObjectURL(blob),
    private readonly revoke: (url: string) => void = (url) => URL.revokeObjectURL(url),
  ) {}

  get(attachment: MorvAttachment): string {
    const wanted = signature(attachment);
    const held = this.#entries.get(attachment.id);
    if (held && held.signature === wanted) return held.url;
    if (held) this.revoke(held.url);
    const url = this.create(attachment.blob);
    this.#entries.set(attachment.id, { signature: wanted, url });
    return url;
  }

  release(attachments: readonly Pick<MorvAttachment, 'id'>[]): void {
    for (const a of attachments) {
      const held = this.#entries.get(a.id);
      if (!held) continue;
      this.revoke(held.url);
      this.#entries.delete(a.id);
    }
  }
}

export const morvObjectUrls = new MorvObjectUrlCache();
