// What a receiver accepts of a sender's envelope. The envelope comes from the sender's node, so
// nothing in it is trusted: its id must name the delivery it was fetched for (else a sender could
// overwrite any stored message), and every field must have the type and bounds the store, the
// pager and the chat folder rely on.
import { array, decodeOr, map, object, orElse, refine, size, text, type Decoder } from '../../shell/decode/decode';
import { BODY_LIMIT, FILE_NAME_LIMIT, MAX_ATTACHMENTS, cutText } from '../limits';
import type { MorvDelivery, MorvLocalMessage } from '../types';

export const UNREADABLE_ENVELOPE = 'The message envelope could not be read.';
/** A received message whose envelope could not be read from the sender's node. */
export const UNAVAILABLE_MESSAGE_TEXT = 'This message is unavailable.';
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

/** The most a single file of a message may declare: far beyond any transit window. */
export const MAX_ATTACHMENT_BYTES = 2 ** 40;
/** An upload identifier as a node gives it: one path segment of printable text. */
const FILE_ID = /^[^\u0000-\u001f\u007f/]{1,200}$/;
/**
 * Most characters of an envelope answer: a full body written as JSON escapes and twelve files'
 * fields fit many times over, so a node's padded or endless answer is cut off unread.
 */
export const ENVELOPE_MAX_BYTES = 512 * 1024;
/** The whole envelope read, head and body: a node that trickles its answer fails this one read. */
export const ENVELOPE_READ_MS = 15_000;

// Text beyond the limits is cut, as the composer would have: only its length is wrong.
const cutTo = (limit: number, read: number) => map(text({ max: read }), (t) => cutText(t, limit));

export const decodeEnvelopeAttachment: Decoder<MorvEnvelopeAttachment> = object({
  id: text({ pattern: FILE_ID }),
  mimeType: map(text({ max: 1024 }), safeMimeType),
  name: cutTo(FILE_NAME_LIMIT, 4 * FILE_NAME_LIMIT),
  size: size(MAX_ATTACHMENT_BYTES),
});

const decodeEnvelopeFields = refine(
  object({
    attachments: array(decodeEnvelopeAttachment, MAX_ATTACHMENTS),
    body: cutTo(BODY_LIMIT, 4 * BODY_LIMIT),
    id: map(text({ max: 64 }), canonicalUuid),
    recipient: orElse(text({ max: 64 }), ''),
  }),
  // Two files of one message under one id would be one file twice on screen and on disk.
  (e) => (e.id === null ? 'not a message id' : new Set(e.attachments.map((a) => a.id)).size !== e.attachments.length ? 'repeats a file' : null),
);

const decodeEnvelopeAnswer = object({ envelope: decodeEnvelopeFields });

/**
 * The envelope of a node's {`envelope`} answer, checked against the delivery it was read for;
 * over-long text is cut, a bad type is replaced, anything else wrong fails the whole envelope.
 */
export function readEnvelope(answer: unknown, deliveryId: string): MorvEnvelope {
  const { envelope } = decodeOr(decodeEnvelopeAnswer, answer, UNREADABLE_ENVELOPE);
  if (envelope.id === null || envelope.id !== canonicalUuid(deliveryId)) throw new Error(UNREADABLE_ENVELOPE);
  return { ...envelope, id: envelope.id };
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

/** A stand-in for a message whose envelope could not be read: no text, no files. */
export function isUnavailable(message: Pick<MorvLocalMessage, 'unavailable'>): boolean {
  return message.unavailable === true;
}

/**
 * What the receiver keeps of a delivery whose envelope stayed unreadable: the delivery's own
 * fields, marked unavailable, so the row is shown and the service can let the delivery go.
 */
export function unavailableMessage(ownerId: string, delivery: MorvDelivery, now = Date.now()): MorvLocalMessage {
  return { ...envelopeToMessage(ownerId, delivery, { attachments: [], body: '', id: delivery.id, recipient: '' }, now), unavailable: true };
}
