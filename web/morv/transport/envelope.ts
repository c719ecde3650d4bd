// What a receiver accepts of a sender's envelope. The envelope comes from the sender's node, so
// nothing in it is trusted: its id must name the delivery it was fetched for (else a sender could
// overwrite any stored message), and every field must have the type and bounds the store, the
// pager and the chat folder rely on.
import { BODY_LIMIT, FILE_NAME_LIMIT, MAX_ATTACHMENTS, cutText } from '../limits';
import type { MorvDelivery, MorvLocalMessage } from '../types';

export const UNREADABLE_ENVELOPE = 'The message envelope could not be read.';
export const FALLBACK_MIME_TYPE = 'application/octet-stream';
/** The largest time a `Date` can hold, in ms either side of the epoch. */
export const MAX_TIME_MS = 8.64e15;

export interface MorvEnvelopeAttachment {
  id: string;
  mimeType: string;
  name: string;
  size: number;
}

export interface MorvEnvelope {
  attachments: MorvEnvelopeAttachment[];
  body: string;
  id: string;
  recipient: string;
}

const UUID = /^[0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12}$/i;
// type "/" subtype, each 1 to 127 token characters (the registration limit of media types).
const MIME_TYPE = /^[!#$%&'*+.^_`|~0-9A-Za-z-]{1,127}\/[!#$%&'*+.^_`|~0-9A-Za-z-]{1,127}$/;

/** The canonical lower-case hyphenated form of a UUID in any usual text form, or null. */
export function canonicalUuid(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  let t = text.trim();
  if (t.toLowerCase().startsWith('urn:uuid:')) t = t.slice(9);
  else if (t.startsWith('{') && t.endsWith('}')) t = t.slice(1, -1);
  if (!UUID.test(t) || (t.includes('-') && t.length !== 36)) return null;
  const hex = t.replace(/-/g, '').toLowerCase();
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function safeMimeType(value: string): string {
  return MIME_TYPE.test(value) ? value : FALLBACK_MIME_TYPE;
}

/** A delivery time within what a `Date` holds; a time that is no number is the time of receipt. */
export function clampTime(value: unknown, now: number): number {
  if (typeof value !== 'number' || Number.isNaN(value)) return now;
  // Whole milliseconds: a page cursor carries the time as digits only.
  return Math.trunc(Math.min(MAX_TIME_MS, Math.max(0, value)));
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The envelope of a node's {`envelope`} answer, checked against the delivery it was read for;
 * over-long text is cut, a bad type is replaced, anything else wrong fails the whole envelope.
 */
export function readEnvelope(answer: unknown, deliveryId: string): MorvEnvelope {
  const fail = (): never => {
    throw new Error(UNREADABLE_ENVELOPE);
  };
  const envelope = isRecord(answer) ? answer.envelope : undefined;
  if (!isRecord(envelope)) return fail();
  const id = canonicalUuid(envelope.id);
  if (id === null || id !== canonicalUuid(deliveryId)) return fail();
  if (typeof envelope.body !== 'string' || !Array.isArray(envelope.attachments)) return fail();
  if (envelope.attachments.length > MAX_ATTACHMENTS) return fail();
  const attachments = envelope.attachments.map((entry: unknown) => {
    if (!isRecord(entry)) return fail();
    const { id: fileId, name, mimeType, size } = entry;
    if (typeof fileId !== 'string' || typeof name !== 'string' || typeof mimeType !== 'string') return fail();
    if (typeof size !== 'number' || !Number.isSafeInteger(size) || size < 0) return fail();
    return { id: fileId, mimeType: safeMimeType(mimeType), name: cutText(name, FILE_NAME_LIMIT), size };
  });
  return {
    attachments,
    body: cutText(envelope.body, BODY_LIMIT),
    id,
    recipient: typeof envelope.recipient === 'string' ? envelope.recipient : '',
  };
}

/**
 * The receiver's message of a delivery and its checked envelope, its files still empty. The id
 * is the delivery's: the envelope only had to agree with it.
 */
export function envelopeToMessage(ownerId: string, delivery: MorvDelivery, envelope: MorvEnvelope, now = Date.now()): MorvLocalMessage {
  const mine = delivery.sender.id === ownerId;
  return {
    attachments: envelope.attachments.map((a) => ({ ...a, blob: new Blob([], { type: a.mimeType }) })),
    body: envelope.body,
    conversationId: mine ? delivery.recipient.id : delivery.sender.id,
    createdAt: clampTime(delivery.createdAt, now),
    id: delivery.id,
    recipientId: delivery.recipient.id,
    senderId: delivery.sender.id,
    status: delivery.status,
  };
}
