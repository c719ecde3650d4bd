import { PREVIEW_LIMIT, cutText } from '../limits';
import type { MorvAttachment, MorvLocalMessage, MorvMessageStatus } from '../types';

const STATUS_RANK: Record<MorvMessageStatus, number> = { failed: 0, sending: 1, queued: 2, delivered: 3, read: 4 };

function rank(status: unknown): number {
  return typeof status === 'string' && status in STATUS_RANK ? STATUS_RANK[status as MorvMessageStatus] : -1;
}

/** The higher of two statuses, the incoming one on a tie: a status is only ever raised. */
export function raiseMessageStatus(current: MorvMessageStatus, incoming: MorvMessageStatus): MorvMessageStatus {
  return rank(incoming) >= rank(current) ? incoming : current;
}

/** One line of at most 160 units: the body, else what its files are. */
export function messagePreview(body: string, attachments: readonly Pick<MorvAttachment, 'name'>[]): string {
  let text = body.trim().replace(/\s+/g, ' ');
  if (text === '') text = attachments.length === 1 ? `File: ${attachments[0].name}` : `${attachments.length} files`;
  return cutText(text, PREVIEW_LIMIT);
}

/** A plain blob of the bytes; a picked `File` does not count, since it may change on disk. */
export function isPlainBlob(value: unknown, size: number): boolean {
  return value instanceof Blob && !(typeof File !== 'undefined' && value instanceof File) && value.size === size;
}

/** Every attachment holds all of its bytes; a message without attachments is complete. */
export function isComplete(message: Pick<MorvLocalMessage, 'attachments'>): boolean {
  return message.attachments.every((a) => a.blob instanceof Blob && a.blob.size === a.size);
}

/** The local copy already holds the envelope's payload, downloaded in full. */
export function samePayload(local: MorvLocalMessage, incoming: MorvLocalMessage): boolean {
  if (local.body !== incoming.body || local.attachments.length !== incoming.attachments.length) return false;
  return incoming.attachments.every((a, i) => {
    const l = local.attachments[i];
    return l.id === a.id && l.name === a.name && l.mimeType === a.mimeType && l.size === a.size && isPlainBlob(l.blob, a.size);
  });
}

/** The same bytes as a plain blob typed with `mimeType`. */
export function retype(blob: Blob, mimeType: string): Blob {
  return blob.slice(0, blob.size, mimeType);
}
