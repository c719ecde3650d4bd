// Connections to the user's nodes, one per node, shared by everything that reads or writes a
// node's spaces on its own behalf: the feed's posts and the profile's files.
import type { AccessProvider } from './accessCache';
import { DovnConnection } from './connection';
import { DovnHttpError, DovnTimeoutError, cleanError, redactTickets } from './errors';
import { joinChunks, readBodyBytes } from './request';
import { TUS_VERSION, uploadResumable, type ResumableUploadInput } from './uploads';

export type NodeSpace = 'private' | 'public';

/** Where each space keeps its files and posts; private uploads go to `/files`, without `/v1`. */
export const SPACE_PATHS: Readonly<Record<NodeSpace, { content: string; posts: string; uploads: string }>> = Object.freeze({
  private: { content: '/v1/files', posts: '/v1/pirn/posts', uploads: '/files' },
  public: { content: '/v1/spaces/public/content', posts: '/v1/spaces/public/pirn/posts', uploads: '/v1/spaces/public/files' },
});

export const RESERVATION_HEADER = 'x-ostemira-public-reservation';
export const DOWNLOAD_TIMEOUT_MS = 30_000;
export const NODE_WORK_CONCURRENCY = 6;
const UNREACHABLE = 'The selected Dovn could not be reached.';

export const contentPath = (space: NodeSpace, fileId: string) => `${SPACE_PATHS[space].content}/${encodeURIComponent(fileId)}`;
export const uploadPath = (space: NodeSpace, fileId: string) => `${SPACE_PATHS[space].uploads}/${encodeURIComponent(fileId)}`;
export const postPath = (space: NodeSpace, postId: string) => `${SPACE_PATHS[space].posts}/${encodeURIComponent(postId)}`;

export function tusHeaders(reservationId?: string | null): Record<string, string> {
  return reservationId ? { 'tus-resumable': TUS_VERSION, [RESERVATION_HEADER]: reservationId } : { 'tus-resumable': TUS_VERSION };
}

/** The failure as the one sentence a caller of `withNode` shows. */
export function unreachable(error: unknown): Error {
  const raw = error instanceof Error ? cleanError(error).message : typeof error === 'string' ? error : '';
  const message = redactTickets(raw).trim();
  return new Error(message ? `${UNREACHABLE} ${message}` : `${UNREACHABLE} Keep its host online and use the same network.`);
}

/** A failure that a fresh connection may fix: not an answer of the node, or a 401 or 5xx. */
function worthAnotherConnection(error: unknown): boolean {
  return !(error instanceof DovnHttpError) || error.status === 401 || error.status >= 500;
}

/** How a connection is opened; tests give their own. */
export type OpenConnection = (nodeId: string) => Promise<DovnConnection>;

export class NodeConnectionPool {
  readonly #connections = new Map<string, Promise<DovnConnection>>();
  readonly #open: OpenConnection;

  constructor(nodes: AccessProvider, open?: OpenConnection) {
    // A node of one route is read at once: its first request tells whether the route answers.
    this.#open = open ?? ((nodeId) => DovnConnection.open(nodes, nodeId, undefined, undefined, { probeLoneRoute: false }));
  }

  /** The node's connection: a held one while it is reusable, else a fresh one shared by every caller. */
  async connection(nodeId: string): Promise<DovnConnection> {
    const held = this.#connections.get(nodeId);
    if (held) {
      const conn = await held.catch(() => null);
      if (conn && conn.isReusable()) return conn;
      if (this.#connections.get(nodeId) === held) this.#connections.delete(nodeId);
    }
    const pending = this.#connections.get(nodeId);
    if (pending) return pending;
    const opening = this.#open(nodeId);
    this.#connections.set(nodeId, opening);
    try {
      return await opening;
    } catch (error) {
      if (this.#connections.get(nodeId) === opening) this.#connections.delete(nodeId);
      throw error;
    }
  }

  drop(nodeId: string): void {
    this.#connections.delete(nodeId);
  }

  /** Forgets the node's connection only while it is still `conn`, so a fresh one stays. */
  dropConnection(nodeId: string, conn: unknown): void {
    const held = this.#connections.get(nodeId);
    if (!held) return;
    void held.then(
      (value) => {
        if (value === conn && this.#connections.get(nodeId) === held) this.#connections.delete(nodeId);
      },
      () => undefined,
    );
  }

  reset(): void {
    this.#connections.clear();
  }

  /**
   * Runs `work` on the node. Without `retry` the connection is validated first and one failure is
   * final; with it, a failure a fresh connection may fix is tried once more on one.
   */
  async withNode<T>(nodeId: string, work: (conn: DovnConnection) => Promise<T>, retry: boolean): Promise<T> {
    try {
      const conn = await this.connection(nodeId);
      if (!retry) await conn.validate();
      return await work(conn);
    } catch (first) {
      this.drop(nodeId);
      if (!retry || !worthAnotherConnection(first)) throw unreachable(first);
      try {
        return await work(await this.connection(nodeId));
      } catch (second) {
        this.drop(nodeId);
        throw unreachable(second);
      }
    }
  }

  uploadFile(nodeId: string, space: NodeSpace, file: ResumableUploadInput, reservationId?: string | null): Promise<string> {
    return this.withNode(nodeId, (conn) => uploadResumable(conn, SPACE_PATHS[space].uploads, file, undefined, reservationId ?? undefined), false);
  }

  downloadFile(nodeId: string, space: NodeSpace, fileId: string, mimeType: string): Promise<Blob> {
    return this.withNode(nodeId, (conn) => conn.blob(contentPath(space, fileId), mimeType, DOWNLOAD_TIMEOUT_MS), false);
  }

  deleteFile(nodeId: string, space: NodeSpace, fileId: string, reservationId?: string | null): Promise<void> {
    return this.withNode(
      nodeId,
      async (conn) => {
        await readBodyBytes(await conn.fetch(uploadPath(space, fileId), { method: 'DELETE', headers: tusHeaders(reservationId) }));
      },
      false,
    );
  }
}

/**
 * Reads at most `cap` bytes of a body and answers null once it holds more: the stream is
 * cancelled there, so an oversized file is never downloaded whole.
 */
export async function readBodyCapped(response: Response, cap: number, timeoutMs = DOWNLOAD_TIMEOUT_MS): Promise<Uint8Array | null> {
  const body = response.body;
  if (!body) return new Uint8Array(0);
  const reader = body.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  let expired = false;
  const timer = setTimeout(() => {
    expired = true;
    reader.cancel().catch(() => {});
  }, timeoutMs);
  try {
    for (;;) {
      const chunk = await reader.read();
      if (expired) throw new DovnTimeoutError();
      if (chunk.done) break;
      total += chunk.value.byteLength;
      if (total > cap) {
        await reader.cancel().catch(() => {});
        return null;
      }
      parts.push(chunk.value);
    }
  } catch (error) {
    reader.cancel().catch(() => {});
    throw expired ? new DovnTimeoutError() : cleanError(error);
  } finally {
    clearTimeout(timer);
  }
  return joinChunks(parts, total);
}
