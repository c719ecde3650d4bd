// The envelope traffic of direct messages: a send uploads the files and posts the envelope on a
// node (the sender's own, or one of the public pool), a receiver reads the envelope and downloads
// the files from the sender's node. Node traffic goes only through `DovnConnection`, which keeps
// the ticket out of every URL.
import { DovnConnection } from '../../shell/dataPlane/connection';
import { DovnHttpError } from '../../shell/dataPlane/errors';
import { PublicReservation, exceedsPool, poolCandidates } from '../../shell/dataPlane/publicReservation';
import { RECORD_TOO_LONG_TEXT, readBodyBytes } from '../../shell/dataPlane/request';
import { uploadResumable, type ResumableUploadInput } from '../../shell/dataPlane/uploads';
import type { MorvGateway } from '../gateways/MorvGateway';
import type {
  MorvAttachment,
  MorvDelivery,
  MorvEvicted,
  MorvLocalMessage,
  MorvSpace,
  MorvStorageWindow,
  MorvUploadProgress,
  MorvUser,
} from '../types';
import type { MorvDovnGateway } from './dovnPort';
import { ENVELOPE_MAX_BYTES, ENVELOPE_READ_MS, UNREADABLE_ENVELOPE, envelopeToMessage, isUnavailable, readEnvelope } from './envelope';
import { isComplete, messagePreview, raiseMessageStatus, retype } from './messages';
import { spacePaths } from './paths';

export const PUBLIC_LIMIT_TEXT = 'Your shared 1 GB Public Dovn limit would be exceeded.';
export const NO_PUBLIC_NODE_TEXT = 'No Public Dovn can accept this message right now.';
export const WRONG_LENGTH_TEXT = 'A file of this message arrived incomplete.';
/** A send whose user signed out before it reached the service: it is undone, never finished under another session. */
export const SESSION_ENDED_TEXT = 'Morv closed.';
/** A download that brings no byte for this long is given up, whatever its total time-out. */
export const DOWNLOAD_IDLE_MS = 60_000;
const CLEANUP_BATCH = 64;
const ANSWERED_UNUSABLE = new Set([RECORD_TOO_LONG_TEXT, 'Dovn returned an invalid JSON response.']);

export interface MorvDraftAttachment {
  blob: Blob;
  mimeType: string;
  name: string;
  size: number;
}

export interface MorvSendResult {
  /** The user's envelopes the service evicted to make room for this one (already deleted). */
  evicted: MorvEvicted[];
  message: MorvLocalMessage;
  nodeId: string;
  space: MorvSpace;
  storage: MorvStorageWindow;
}

export interface MorvPrepareResult {
  message: MorvLocalMessage;
  pending: MorvLocalMessage | null;
  replacePayload: boolean;
}

export type MorvProgressCallback = (progress: MorvUploadProgress | null) => void;

/** The part of `DovnConnection` the transport uses; tests hand in their own. */
export type MorvConnection = Pick<DovnConnection, 'fetch' | 'json'>;

export interface MorvTransportOptions {
  open?: (dovn: MorvDovnGateway, nodeId: string) => Promise<MorvConnection>;
  upload?: (conn: MorvConnection, collection: string, file: ResumableUploadInput, progress: (bytes: number) => void, reservationId?: string) => Promise<string>;
  now?: () => number;
}

/** Bytes of the body in UTF-8 plus the files, at least 1: what the transit window counts. */
export function transitSize(body: string, attachments: readonly { size: number }[]): number {
  const total = new TextEncoder().encode(body).length + attachments.reduce((sum, a) => sum + a.size, 0);
  return Math.max(1, total);
}

/** The download time-out: a minute, or a second per 64,000 bytes when that is longer. */
export function downloadTimeoutMs(size: number): number {
  return Math.max(60_000, 1000 * Math.ceil(size / 64_000));
}

export class MorvTransport {
  readonly #connections = new Map<string, Promise<MorvConnection>>();
  readonly #open: NonNullable<MorvTransportOptions['open']>;
  readonly #upload: NonNullable<MorvTransportOptions['upload']>;
  readonly #now: () => number;

  constructor(
    readonly api: MorvGateway,
    readonly dovn: MorvDovnGateway,
    options: MorvTransportOptions = {},
  ) {
    this.#open = options.open ?? ((dovn, nodeId) => DovnConnection.open(dovn, nodeId));
    this.#upload =
      options.upload ??
      ((conn, collection, file, progress, reservationId) => uploadResumable(conn as DovnConnection, collection, file, progress, reservationId));
    this.#now = options.now ?? Date.now;
  }

  /** The node's shared connection; a failed opening is forgotten, so the next call tries again. */
  connection(nodeId: string): Promise<MorvConnection> {
    const held = this.#connections.get(nodeId);
    if (held) return held;
    const opening = this.#open(this.dovn, nodeId);
    this.#connections.set(nodeId, opening);
    opening.catch(() => {
      if (this.#connections.get(nodeId) === opening) this.#connections.delete(nodeId);
    });
    return opening;
  }

  dropConnection(nodeId: string): void {
    this.#connections.delete(nodeId);
  }

  reset(): void {
    this.#connections.clear();
  }

  async send(
    messageId: string,
    ownerId: string,
    recipient: MorvUser,
    destination: string,
    body: string,
    attachments: readonly MorvDraftAttachment[],
    progress: MorvProgressCallback = () => {},
    /** False once the session that began the send has ended: nothing more goes to the service. */
    current: () => boolean = () => true,
  ): Promise<MorvSendResult> {
    const size = transitSize(body, attachments);
    const run = (nodeId: string, space: MorvSpace) =>
      this.#nodeSend(nodeId, space, size, messageId, ownerId, recipient, body, attachments, progress, current);
    if (destination !== 'public') return run(destination, 'private');

    const pool = await this.dovn.publicStorage();
    if (exceedsPool(pool, size)) throw new Error(PUBLIC_LIMIT_TEXT);
    let last: unknown = null;
    for (const nodeId of poolCandidates(pool, size)) {
      try {
        return await run(nodeId, 'public');
      } catch (error) {
        last = error;
        this.dropConnection(nodeId);
      }
    }
    throw last ?? new Error(NO_PUBLIC_NODE_TEXT);
  }

  async #nodeSend(
    nodeId: string,
    space: MorvSpace,
    size: number,
    messageId: string,
    ownerId: string,
    recipient: MorvUser,
    body: string,
    files: readonly MorvDraftAttachment[],
    progress: MorvProgressCallback,
    current: () => boolean,
  ): Promise<MorvSendResult> {
    const paths = spacePaths(space);
    const uploads: string[] = [];
    // A message's reservation is never renewed: the send runs from the reserve to the commit.
    let reservation: PublicReservation | null = null;
    let conn: MorvConnection | null = null;
    let posted = false;
    let reported = false;
    const reservationHeader = (): Record<string, string> => reservation?.header ?? {};
    const stillCurrent = () => {
      if (!current()) throw new Error(SESSION_ENDED_TEXT);
    };
    try {
      conn = await this.connection(nodeId);
      if (space === 'public') reservation = await PublicReservation.reserve(this.dovn, nodeId, size);

      const totalBytes = files.reduce((sum, f) => sum + f.size, 0);
      let before = 0;
      const sent: MorvAttachment[] = [];
      for (const file of files) {
        const report = (bytes: number) => progress({ file: file.name, totalBytes, uploadedBytes: before + bytes });
        report(0);
        const input = { blob: file.blob, mimeType: file.mimeType, name: file.name, size: file.size };
        const id = await this.#upload(conn, paths.uploads, input, report, reservation?.id);
        uploads.push(id);
        sent.push({ blob: retype(file.blob, file.mimeType), id, mimeType: file.mimeType, name: file.name, size: file.size });
        before += file.size;
      }

      const envelope = {
        attachments: sent.map((a) => ({ id: a.id, mimeType: a.mimeType, name: a.name, size: a.size })),
        body,
        id: messageId,
        recipient: recipient.username.toLowerCase(),
      };
      stillCurrent();
      // From here the envelope may be on the node even when its answer is lost: a failure deletes it.
      posted = true;
      const c = conn;
      await settled(
        () =>
          c.json(paths.envelopes, {
            method: 'POST',
            headers: { 'content-type': 'application/json', ...reservationHeader() },
            body: JSON.stringify(envelope),
          }),
        // The id is this send's own: an envelope under it is the one just posted.
        async () => {
          readEnvelope(await c.json(paths.envelope(messageId), {}, ENVELOPE_READ_MS, ENVELOPE_MAX_BYTES), messageId);
          return true;
        },
      );
      stillCurrent();
      if (reservation) await reservation.commit(messageId);
      stillCurrent();
      reported = true;
      const change = await settled(
        () =>
          this.api.createDelivery({
            id: messageId,
            nodeId,
            preview: messagePreview(body, sent),
            recipientUsername: recipient.username,
            sizeBytes: size,
            storage: space,
          }),
        // A report whose answer was lost may be stored: the sender's own history says so.
        async () => {
          const page = await this.api.history(recipient.username.toLowerCase(), 'self');
          if (!page.messages.some((m) => m.id === messageId)) return false;
          return { evicted: [], storage: (await this.api.bootstrap(null, 1)).storage };
        },
      );
      const evicted = Array.isArray(change?.evicted) ? change.evicted : [];
      // Other messages' envelopes leave their nodes after the send is done: a slow or unreachable
      // node never holds it (`discard` never fails).
      void this.discard(evicted);
      progress(null);
      return {
        evicted,
        message: {
          attachments: sent,
          body,
          conversationId: recipient.id,
          createdAt: this.#now(),
          id: messageId,
          recipientId: recipient.id,
          senderId: ownerId,
          status: 'queued',
        },
        nodeId,
        space,
        storage: change.storage,
      };
    } catch (error) {
      // A report not known to be stored may still arrive: the id is withdrawn first, so the service
      // refuses it then (or deletes it for both if it is there already).
      if (reported) await Promise.resolve().then(() => this.api.deleteMessage(messageId, recipient.username.toLowerCase())).catch(() => {});
      if (conn) {
        const c = conn;
        if (posted) await c.fetch(paths.envelope(messageId), { method: 'DELETE' }).then(drain, () => {});
        await Promise.all(
          uploads.map((id) =>
            c.fetch(paths.upload(id), { method: 'DELETE', headers: { 'tus-resumable': '1.0.0', ...reservationHeader() } }).then(drain, () => {}),
          ),
        );
      }
      if (reservation) await reservation.undo();
      progress(null);
      throw error;
    }
  }

  /**
   * The delivery as a message to show and keep, and what of it still has to be downloaded. A
   * message already stored is the sender's first version: a later envelope under the same id
   * (re-uploaded, edited on the node) never replaces its text or files; only files the copy
   * still lacks are fetched, by the copy's own ids.
   */
  async prepare(ownerId: string, delivery: MorvDelivery, local: MorvLocalMessage | null): Promise<MorvPrepareResult> {
    const paths = spacePaths(delivery.storage);
    const conn = await this.connection(delivery.nodeId);
    const stored = local && !isUnavailable(local) ? local : null;
    const kept = (copy: MorvLocalMessage): MorvPrepareResult => ({
      message: { ...copy, status: raiseMessageStatus(copy.status, delivery.status) },
      pending: null,
      replacePayload: false,
    });
    let answer: unknown;
    try {
      answer = await conn.json(paths.envelope(delivery.id), {}, ENVELOPE_READ_MS, ENVELOPE_MAX_BYTES);
    } catch (error) {
      if (error instanceof DovnHttpError && error.status === 404 && stored) return kept(stored);
      // The node answered, with something too big or no JSON at all: that envelope is unreadable.
      if (error instanceof Error && ANSWERED_UNUSABLE.has(error.message)) throw new Error(UNREADABLE_ENVELOPE);
      throw error;
    }
    const message = envelopeToMessage(ownerId, delivery, readEnvelope(answer, delivery.id), this.#now());
    if (stored) {
      if (isComplete(stored)) return kept(stored);
      const copy = kept(stored).message;
      return { message: copy, pending: { ...copy, attachments: stored.attachments.map((a) => ({ ...a, blob: new Blob([], { type: a.mimeType }) })) }, replacePayload: false };
    }
    if (message.attachments.length === 0) return { message, pending: null, replacePayload: true };
    return { message, pending: message, replacePayload: true };
  }

  /** The message with every file downloaded, one after another, each at exactly its size. */
  async hydrate(delivery: MorvDelivery, pending: MorvLocalMessage): Promise<MorvLocalMessage> {
    const paths = spacePaths(delivery.storage);
    const conn = await this.connection(delivery.nodeId);
    const attachments: MorvAttachment[] = [];
    for (const a of pending.attachments) {
      const timeoutMs = downloadTimeoutMs(a.size);
      const started = Date.now();
      const response = await conn.fetch(paths.content(a.id), {}, timeoutMs);
      const bytes = await readBodyBytes(response, {
        idleMs: DOWNLOAD_IDLE_MS,
        deadline: started + timeoutMs,
        maxBytes: a.size,
        tooLongText: WRONG_LENGTH_TEXT,
      });
      if (bytes.byteLength !== a.size) throw new Error(WRONG_LENGTH_TEXT);
      attachments.push({ ...a, blob: new Blob([bytes as BlobPart], { type: a.mimeType }) });
    }
    return { ...pending, attachments };
  }

  /** The receiver has stored the message: the service may let the envelope go. */
  async complete(delivery: Pick<MorvDelivery, 'id'>): Promise<void> {
    await this.api.acknowledge(delivery.id);
  }

  /** Deletes evicted envelopes one after another; never fails. */
  async discard(deliveries: readonly MorvEvicted[]): Promise<void> {
    const removed: string[] = [];
    for (const d of deliveries) {
      try {
        const conn = await this.connection(d.nodeId);
        await drain(await conn.fetch(spacePaths(d.storage).envelope(d.id), { method: 'DELETE' }));
        removed.push(d.id);
      } catch (error) {
        if (error instanceof DovnHttpError && error.status === 404) removed.push(d.id);
      }
    }
    // The service takes at most 64 ids a call.
    for (let at = 0; at < removed.length; at += CLEANUP_BATCH) {
      await Promise.resolve()
        .then(() => this.api.confirmCleanup(removed.slice(at, at + CLEANUP_BATCH)))
        .catch(() => {});
    }
  }
}

/**
 * The write's answer, or, when it failed, what a read-back finds: a write whose answer was lost
 * (or refused as a repeat of itself) may have happened. A read that finds nothing or fails leaves
 * the write's own failure standing.
 */
async function settled<T>(write: () => Promise<T>, readBack: () => Promise<T | false>): Promise<T> {
  try {
    return await write();
  } catch (error) {
    const found = await readBack().catch(() => false as const);
    if (found === false) throw error;
    return found;
  }
}

async function drain(response: Response): Promise<void> {
  await readBodyBytes(response).catch(() => undefined);
}
