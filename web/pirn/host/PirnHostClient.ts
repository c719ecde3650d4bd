// The feed's client for posts kept on storage nodes: merged pages over many nodes, per-node
// states, storing and deleting posts, media URLs, authors' profile files and plain file transfers.
import type { DovnConnection } from '../../shell/dataPlane/connection';
import { DovnHttpError } from '../../shell/dataPlane/errors';
import { decodeOr, isPlainObject } from '../../shell/decode/decode';
import { mapWithConcurrency, settleWithConcurrency } from '../../shell/dataPlane/concurrency';
import {
  NODE_WORK_CONCURRENCY,
  NodeConnectionPool,
  RESERVATION_HEADER,
  SPACE_PATHS,
  contentPath,
  postPath,
  tusHeaders,
  uploadPath,
  type NodeSpace,
  type OpenConnection,
} from '../../shell/dataPlane/nodePool';
import { PROBE_TIMEOUT_MS, readBodyBytes } from '../../shell/dataPlane/request';
import { uploadResumable, type ResumableUploadInput } from '../../shell/dataPlane/uploads';
import type { ProfileDirectory } from '../../shell/profile/profileDocument';
import type {
  FeedDovnGateway,
  PirnAttachment,
  PirnAuthorProfile,
  PirnFeedPage,
  PirnLikeGateway,
  PirnLikeState,
  PirnLikeTarget,
  PirnLocalAttachment,
  PirnNodeState,
  PirnPost,
  PirnQuote,
  PirnStoredAttachment,
  PirnStoredPost,
  PirnUploadProgress,
} from '../types';
import { loadAuthorProfile } from './authorProfileFile';
import { PirnFeedSession } from './feedSession';
import { INVALID_POST, MAX_RECORD_BYTES, nodeStateOf, storedPostAnswer, type PostRecord } from './postRecords';
import { UnsettledPostError, readBackPost, refusedOutright } from './postWrite';

export { INVALID_POST };
export { PROFILE_FILE_TIMEOUT_MS } from './authorProfileFile';
import { publishPublic } from './publicPublish';

export const UNKNOWN_MEDIA = 'Dovn returned unknown post media.';
export const MAX_FEED_SESSIONS = 24;
export const SESSION_IDLE_MS = 600_000;
export const MAX_MERGED_PAGE = 50;

export interface PirnHostClientOptions {
  likes?: PirnLikeGateway | null;
  profiles?: ProfileDirectory | null;
  /** How a node's connection is opened; tests give their own. */
  openConnection?: OpenConnection;
  now?: () => number;
}

export type PirnPublishTarget = 'public' | string;

export function emptyNodeState(nodeId: string): PirnNodeState {
  return { nodeId, spaces: { private: { postCount: 0, stateHash: null }, public: { postCount: 0, stateHash: null } } };
}

/** The node's answer to a stored post, checked like a post it lists; an odd one is refused. */
function storedPost(answer: unknown) {
  return decodeOr(storedPostAnswer, answer, INVALID_POST).post;
}

/** Deletes the files, all at once; a file that will not go is left to the space's clearing. */
export async function deleteUploads(conn: DovnConnection, space: NodeSpace, ids: readonly string[], reservationId: string | null): Promise<void> {
  await Promise.all(
    ids.map((id) =>
      conn
        .fetch(uploadPath(space, id), { method: 'DELETE', headers: tusHeaders(reservationId) })
        .then((response) => readBodyBytes(response))
        .catch(() => undefined),
    ),
  );
}

function namesUnsentMedia(answer: unknown, uploaded: readonly { id: string }[]): boolean {
  const post = isPlainObject(answer) ? answer.post : undefined;
  const listed = isPlainObject(post) && Array.isArray(post.attachments) ? post.attachments : [];
  return listed.some((entry) => !isPlainObject(entry) || !uploaded.some((a) => a.id === entry.id));
}

const distinct = (ids: readonly string[]) => [...new Set(ids)];

export class PirnHostClient {
  readonly dovn: FeedDovnGateway;
  readonly likes: PirnLikeGateway | null;
  readonly profiles: ProfileDirectory | null;
  readonly pool: NodeConnectionPool;
  readonly #sessions = new Map<string, PirnFeedSession>();
  readonly #now: () => number;
  #sessionCount = 0;

  constructor(dovn: FeedDovnGateway, options: PirnHostClientOptions = {}) {
    this.dovn = dovn;
    this.likes = options.likes ?? null;
    this.profiles = options.profiles ?? null;
    this.pool = new NodeConnectionPool(dovn, options.openConnection);
    this.#now = options.now ?? Date.now;
  }

  /** True when the client can read like states (a likes gateway was given). */
  get readsLikes(): boolean {
    return this.likes !== null;
  }

  get loadsProfiles(): boolean {
    return this.profiles !== null;
  }

  resetSession(): void {
    this.#sessions.clear();
    this.pool.reset();
  }

  /** The number of feed sessions kept. */
  get sessionCount(): number {
    return this.#sessions.size;
  }

  listFeedPage(nodeIds: readonly string[], cursor: string | null, limit: number): Promise<PirnFeedPage> {
    return this.#page(null, nodeIds, cursor, limit);
  }

  listAuthorFeedPage(username: string, nodeIds: readonly string[], cursor: string | null, limit: number): Promise<PirnFeedPage> {
    const author = username.trim().toLowerCase();
    if (author === '') return Promise.resolve({ posts: [], hasMore: false, cursor: null });
    return this.#page(author, nodeIds, cursor, limit);
  }

  async #page(author: string | null, nodeIds: readonly string[], cursor: string | null, limit: number): Promise<PirnFeedPage> {
    const ids = distinct(nodeIds);
    if (ids.length === 0) return { posts: [], hasMore: false, cursor: null };
    const nodeKey = [...ids].sort().join(',');
    const lookup = author === null ? `global:${nodeKey}` : `author:${author}:${nodeKey}`;
    let session = cursor === null ? undefined : this.#sessions.get(lookup);
    if (!session || session.id !== cursor || session.key !== nodeKey) {
      this.#sessionCount += 1;
      session = await PirnFeedSession.open(
        `feed-${this.#sessionCount}`,
        ids,
        author,
        (id) => this.pool.connection(id),
        this.#now(),
        // A node whose one route never answered is asked for its access again next time.
        (id, conn) => this.pool.dropConnection(id, conn),
      );
      this.#sessions.set(lookup, session);
      this.#prune(lookup);
    }
    const count = Math.min(MAX_MERGED_PAGE, Math.max(1, Math.floor(Number(limit) || 0)));
    let posts: PirnPost[];
    try {
      posts = await session.next(count);
    } catch (error) {
      if (this.#sessions.get(lookup) === session) this.#sessions.delete(lookup);
      throw error;
    }
    session.lastUsedAt = this.#now();
    const hasMore = session.hasMore;
    if (!hasMore && this.#sessions.get(lookup) === session) this.#sessions.delete(lookup);
    return { posts, hasMore, cursor: hasMore ? session.id : null };
  }

  #prune(kept: string): void {
    const now = this.#now();
    for (const [key, session] of this.#sessions) {
      if (key !== kept && now - session.lastUsedAt > SESSION_IDLE_MS) this.#sessions.delete(key);
    }
    while (this.#sessions.size > MAX_FEED_SESSIONS) {
      let oldest: string | null = null;
      for (const [key, session] of this.#sessions) {
        if (key === kept) continue;
        if (oldest === null || session.lastUsedAt < this.#sessions.get(oldest)!.lastUsedAt) oldest = key;
      }
      if (oldest === null) break;
      this.#sessions.delete(oldest);
    }
  }

  /** One state per distinct node, in first-seen order; a node that cannot be read has the empty one. */
  async listFeedStates(nodeIds: readonly string[]): Promise<PirnNodeState[]> {
    const ids = distinct(nodeIds);
    const settled = await settleWithConcurrency(ids, NODE_WORK_CONCURRENCY, (id) =>
      // A node taken on its one route unprobed has the probe's time for its first answer.
      this.pool.withNode(id, (conn) => conn.json<unknown>('/v1/pirn/state', {}, conn.proven === false ? PROBE_TIMEOUT_MS : undefined, MAX_RECORD_BYTES), true),
    );
    return settled.map((outcome, index) => (outcome.status === 'fulfilled' ? nodeStateOf(ids[index], outcome.value) : emptyNodeState(ids[index])));
  }

  listLikeStates(posts: readonly PirnLikeTarget[]): Promise<PirnLikeState[]> {
    return this.likes ? this.likes.listLikeStates(posts) : Promise.resolve([]);
  }

  setLike(post: PirnLikeTarget, liked: boolean): Promise<PirnLikeState> {
    if (this.likes) return this.likes.setLike(post, liked);
    return Promise.resolve({ id: post.id, nodeId: post.nodeId, space: post.space, liked, likeCount: 0 });
  }

  async loadMedia(nodeId: string, space: NodeSpace, attachment: Pick<PirnAttachment, 'id'>): Promise<{ streamUrl: string }> {
    const streamUrl = await this.pool.withNode(nodeId, (conn) => conn.streamUrl(contentPath(space, attachment.id)), true);
    return { streamUrl };
  }

  /** Media first, then the post; on any failure every upload made is deleted, all at once. */
  async storePostOnNode(
    conn: DovnConnection,
    nodeId: string,
    space: NodeSpace,
    body: string,
    attachments: readonly PirnLocalAttachment[],
    progress: ((progress: PirnUploadProgress) => void) | undefined,
    reservationId: string | null,
    quote: PirnQuote | undefined,
  ): Promise<PirnStoredPost> {
    const totalBytes = attachments.reduce((sum, attachment) => sum + Math.max(0, attachment.size), 0);
    const uploaded: Array<PirnAttachment & { local: PirnLocalAttachment }> = [];
    const paths = SPACE_PATHS[space];
    try {
      let earlier = 0;
      for (const [index, attachment] of attachments.entries()) {
        const report = (bytes: number) =>
          progress?.({
            attachmentIndex: index + 1,
            attachmentName: attachment.name,
            attachmentTotal: attachments.length,
            totalBytes,
            uploadedBytes: Math.min(totalBytes, earlier + bytes),
          });
        report(0);
        const file: ResumableUploadInput = { blob: attachment.blob, mimeType: attachment.mimeType, name: attachment.name, size: attachment.size };
        const id = await uploadResumable(conn, paths.uploads, file, (sent) => report(sent), reservationId ?? undefined);
        const record: PirnAttachment & { local: PirnLocalAttachment } = {
          id,
          kind: attachment.kind,
          mimeType: attachment.mimeType,
          name: attachment.name,
          size: attachment.size,
          local: attachment,
        };
        if (attachment.width !== undefined && attachment.height !== undefined) {
          record.width = attachment.width;
          record.height = attachment.height;
        }
        uploaded.push(record);
        report(attachment.size);
        earlier += attachment.size;
      }
      const payload: Record<string, unknown> = {
        attachments: uploaded.map((a) => {
          const entry: Record<string, unknown> = {};
          if (a.height !== undefined) entry.height = a.height;
          entry.id = a.id;
          entry.kind = a.kind;
          entry.mimeType = a.mimeType;
          entry.name = a.name;
          entry.size = a.size;
          if (a.width !== undefined) entry.width = a.width;
          return entry;
        }),
        body,
      };
      if (quote) payload.quote = quote;
      const headers: Record<string, string> = { 'content-type': 'application/json' };
      if (reservationId) headers[RESERVATION_HEADER] = reservationId;
      const sentAt = this.#now();
      let post: PostRecord;
      try {
        const answer = await conn.json<unknown>(paths.posts, { method: 'POST', headers, body: JSON.stringify(payload) }, undefined, MAX_RECORD_BYTES);
        // Media the node names but was not sent is its own refusal, before the post's shape.
        if (namesUnsentMedia(answer, uploaded)) throw new Error(UNKNOWN_MEDIA);
        post = storedPost(answer);
      } catch (error) {
        // A lost, late or odd answer may follow a stored post: look for it before anything goes.
        if (refusedOutright(error) || (error instanceof Error && error.message === UNKNOWN_MEDIA)) throw error;
        const found = await readBackPost(conn, space, { body, attachments: uploaded, quote, sentAt });
        if (!found) throw error;
        post = found;
      }
      const attachmentsOut: PirnStoredAttachment[] = post.attachments.map((entry) => {
        const mine = uploaded.find((a) => a.id === entry.id);
        if (!mine) throw new Error(UNKNOWN_MEDIA);
        const out: PirnStoredAttachment = { ...entry, blob: mine.local.blob };
        const width = entry.width ?? mine.width;
        const height = entry.height ?? mine.height;
        if (width !== undefined) out.width = width;
        if (height !== undefined) out.height = height;
        return out;
      });
      return { ...post, attachments: attachmentsOut, nodeId, space };
    } catch (error) {
      // When the node may hold the post, its media stay with it.
      if (error instanceof UnsettledPostError) throw error;
      await deleteUploads(conn, space, uploaded.map((a) => a.id), reservationId);
      throw error;
    }
  }

  publishPost(
    target: PirnPublishTarget,
    body: string,
    attachments: readonly PirnLocalAttachment[],
    progress?: (progress: PirnUploadProgress) => void,
    quote?: PirnQuote,
  ): Promise<PirnStoredPost> {
    if (target === 'public') return this.publishPublic(body, attachments, progress, quote);
    return this.pool.withNode(target, (conn) => this.storePostOnNode(conn, target, 'private', body, attachments, progress, null, quote), false);
  }

  publishPublic(
    body: string,
    attachments: readonly PirnLocalAttachment[],
    progress?: (progress: PirnUploadProgress) => void,
    quote?: PirnQuote,
  ): Promise<PirnStoredPost> {
    return publishPublic(
      {
        dovn: this.dovn,
        connection: (nodeId) => this.pool.connection(nodeId),
        drop: (nodeId) => this.pool.drop(nodeId),
        storePostOnNode: (conn, nodeId, text, files, report, reservationId, quoted) =>
          this.storePostOnNode(conn, nodeId, 'public', text, files, report, reservationId, quoted),
        deletePublicPost: async (conn, postId) => {
          await readBodyBytes(await conn.fetch(postPath('public', postId), { method: 'DELETE' }));
        },
        deleteUploads: (conn, ids, reservationId) => deleteUploads(conn, 'public', ids, reservationId),
      },
      body,
      attachments,
      progress,
      quote,
    );
  }

  async deletePost(nodeId: string, postId: string, space: NodeSpace): Promise<void> {
    await this.pool.withNode(
      nodeId,
      async (conn) => {
        try {
          await readBodyBytes(await conn.fetch(postPath(space, postId), { method: 'DELETE' }));
        } catch (error) {
          // Gone already: a first delete whose answer was lost, or removed elsewhere.
          if (!(error instanceof DovnHttpError && error.status === 404)) throw error;
        }
      },
      true,
    );
    if (space === 'public') await this.dovn.releasePublicPost(nodeId, postId).catch(() => undefined);
  }

  uploadFile(nodeId: string, space: NodeSpace, attachment: ResumableUploadInput, reservationId?: string | null): Promise<string> {
    return this.pool.uploadFile(nodeId, space, attachment, reservationId);
  }

  downloadFile(nodeId: string, space: NodeSpace, fileId: string, mimeType: string): Promise<Blob> {
    return this.pool.downloadFile(nodeId, space, fileId, mimeType);
  }

  deleteFile(nodeId: string, space: NodeSpace, fileId: string): Promise<void> {
    return this.pool.deleteFile(nodeId, space, fileId);
  }

  /** Authors found in the directory whose file is a valid profile, 6 files at a time. */
  async loadAuthorProfiles(usernames: readonly string[]): Promise<PirnAuthorProfile[]> {
    if (!this.profiles || usernames.length === 0) return [];
    const pointers = await this.profiles.lookup(usernames);
    const loaded = await mapWithConcurrency(pointers, NODE_WORK_CONCURRENCY, (pointer) =>
      this.pool.withNode(pointer.nodeId, (conn) => loadAuthorProfile(conn, pointer), false).catch(() => null),
    );
    return loaded.filter((profile): profile is PirnAuthorProfile => profile !== null);
  }
}
