// A post on the shared public pool: reserve on a candidate node, store under the reservation while
// it is kept alive, commit; each failure undoes what it made and the next candidate is tried.
import { UnsettledPostError } from './postWrite';
import type { DovnConnection } from '../../shell/dataPlane/connection';
import { PublicReservation, exceedsPool, poolCandidates } from '../../shell/dataPlane/publicReservation';
import type { FeedDovnGateway, PirnLocalAttachment, PirnQuote, PirnStoredPost, PirnUploadProgress } from '../types';
import { sizeText } from '../../shell/format';

export const NO_POOL_SPACE = 'No public Dovn currently has enough available space.';
export const NO_POOL_NODE = 'No public Dovn could accept this post.';
export const DEFAULT_POOL_LIMIT = 1_073_741_824;

/** The limit in the pool's sentence: "1 GB" for the usual GiB. */
export const poolLimitText = (limitBytes: number): string => sizeText(limitBytes);

export function poolLimitExceeded(limitBytes: number): string {
  return `Your ${poolLimitText(limitBytes)} Public Dovn limit would be exceeded.`;
}

/** The bytes a post takes on the pool: text, quote snapshot and media; at least 1. */
export function postSize(body: string, attachments: readonly { size: number }[], quote?: PirnQuote | null): number {
  const encoder = new TextEncoder();
  let size = encoder.encode(body).byteLength;
  if (quote) size += encoder.encode(JSON.stringify(quote)).byteLength;
  for (const attachment of attachments) size += Math.max(0, Number(attachment.size) || 0);
  return Math.max(1, size);
}

export interface PublicPublishDeps {
  dovn: FeedDovnGateway;
  connection(nodeId: string): Promise<DovnConnection>;
  drop(nodeId: string): void;
  storePostOnNode(
    conn: DovnConnection,
    nodeId: string,
    body: string,
    attachments: readonly PirnLocalAttachment[],
    progress: ((progress: PirnUploadProgress) => void) | undefined,
    reservationId: string,
    quote: PirnQuote | undefined,
  ): Promise<PirnStoredPost>;
  deletePublicPost(conn: DovnConnection, postId: string): Promise<void>;
  /** Deletes uploaded files; failures are the callee's to swallow. */
  deleteUploads?(conn: DovnConnection, ids: readonly string[], reservationId: string): Promise<void>;
}

const messageOf = (error: unknown) =>
  (error instanceof Error ? error.message : typeof error === 'string' ? error : '').trim();

export async function publishPublic(
  deps: PublicPublishDeps,
  body: string,
  attachments: readonly PirnLocalAttachment[],
  progress?: (progress: PirnUploadProgress) => void,
  quote?: PirnQuote,
): Promise<PirnStoredPost> {
  const size = postSize(body, attachments, quote);
  const storage = await deps.dovn.publicStorage();
  const limit = Number.isFinite(storage.limitBytes) ? storage.limitBytes : DEFAULT_POOL_LIMIT;
  if (exceedsPool(storage, size, limit)) throw new Error(poolLimitExceeded(limit));
  const candidates = poolCandidates(storage, size);
  if (candidates.length === 0) throw new Error(NO_POOL_SPACE);

  let last: unknown = null;
  for (const nodeId of candidates) {
    let reservation: PublicReservation | null = null;
    try {
      const conn = await deps.connection(nodeId);
      await conn.validate();
      // Renewed while the uploads run, so a publish that outlasts one reservation stays valid.
      reservation = await PublicReservation.reserve(deps.dovn, nodeId, size, deps.dovn);
      let post: PirnStoredPost;
      try {
        post = await deps.storePostOnNode(conn, nodeId, body, attachments, progress, reservation.id, quote);
      } finally {
        await reservation.stopRenewal();
      }
      try {
        await reservation.commit(post.id);
      } catch (error) {
        // The commit may have been applied with its answer lost: the post and its media go, and
        // so do the bytes the pool may count for it, besides the reservation undone below.
        await deps.deletePublicPost(conn, post.id).catch(() => undefined);
        await deps.deleteUploads?.(conn, post.attachments.map((a) => a.id), reservation.id);
        await deps.dovn.releasePublicPost(nodeId, post.id).catch(() => undefined);
        throw error;
      }
      return post;
    } catch (error) {
      last = error;
      deps.drop(nodeId);
      await reservation?.undo();
      // This node may hold the post: another node would store a second copy.
      if (error instanceof UnsettledPostError) break;
    }
  }
  const message = messageOf(last);
  throw new Error(message ? `${NO_POOL_NODE} ${message}` : NO_POOL_NODE);
}
