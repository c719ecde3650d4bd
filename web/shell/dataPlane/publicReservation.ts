// Room on the shared public pool: the fit of new content in the account's allowance, the pool
// nodes to try, and the reservation held while the content is written to one of them. Every write
// into the pool node carries the reservation in its header; the reservation is then committed to
// the post or message written, or undone: cancelled before the commit, released after it.
import { RESERVATION_HEADER } from './nodePool';

export { RESERVATION_HEADER };

export const RENEW_BEFORE_S = 120;
export const RENEW_MIN_DELAY_MS = 1_000;
export const RENEW_RETRY_MS = 10_000;

export interface PublicPoolFigures {
  limitBytes: number;
  usedBytes?: number;
  reservedBytes?: number;
  nodeCandidates?: readonly { nodeId: string; availableBytes: number }[];
}

export interface PublicPoolReservation {
  reservationId: string;
  /** Unix seconds. */
  expiresAt?: unknown;
}

export interface PublicPoolGateway {
  reservePublicStorage(nodeId: string, bytes: number): Promise<PublicPoolReservation>;
  commitPublicStorage(reservationId: string, postId: string): Promise<unknown>;
  cancelPublicStorage(reservationId: string): Promise<unknown>;
  releasePublicPost(nodeId: string, postId: string): Promise<unknown>;
}

export interface PublicPoolRenewal {
  renewPublicStorage(reservationId: string): Promise<{ expiresAt?: unknown }>;
}

/** Whether `bytes` more would pass the allowance: used + reserved + bytes > limit. */
export function exceedsPool(figures: PublicPoolFigures, bytes: number, limitBytes: number = figures.limitBytes): boolean {
  return (figures.usedBytes ?? 0) + (figures.reservedBytes ?? 0) + bytes > limitBytes;
}

/** The pool nodes with room for `bytes`, in the order the service lists them. */
export function poolCandidates(figures: PublicPoolFigures, bytes: number): string[] {
  return (figures.nodeCandidates ?? []).filter((c) => c.availableBytes >= bytes).map((c) => c.nodeId);
}

/**
 * Renews the reservation until stopped: at its expiry minus 120 s, never sooner than 1 s, and
 * after a failed renewal every 10 s while it has not expired. Renewals never overlap; stopping
 * waits for the one in flight, so none is sent once the caller commits or cancels.
 */
export function keepReservationAlive(dovn: PublicPoolRenewal, reservation: PublicPoolReservation): () => Promise<void> {
  let expiresAt = Number(reservation.expiresAt ?? 0);
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let chain: Promise<void> = Promise.resolve();

  const schedule = (delayMs: number) => {
    if (stopped) return;
    timer = setTimeout(() => {
      timer = undefined;
      chain = chain.then(renew);
    }, delayMs);
  };
  const scheduleByExpiry = () => schedule(Math.max(RENEW_MIN_DELAY_MS, expiresAt * 1000 - RENEW_BEFORE_S * 1000 - Date.now()));
  const renew = async () => {
    if (stopped) return;
    try {
      const renewed = await dovn.renewPublicStorage(reservation.reservationId);
      const next = Number(renewed?.expiresAt);
      if (Number.isFinite(next)) expiresAt = next;
      scheduleByExpiry();
    } catch {
      if (Date.now() < expiresAt * 1000) schedule(RENEW_RETRY_MS);
    }
  };

  scheduleByExpiry();
  return async () => {
    stopped = true;
    clearTimeout(timer);
    await chain;
  };
}

/** One reservation on one pool node, from the reserve to its commit or undoing. */
export class PublicReservation {
  readonly id: string;
  readonly nodeId: string;
  readonly #pool: PublicPoolGateway;
  readonly #stopRenewal: () => Promise<void>;
  #committedTo: string | null = null;

  private constructor(pool: PublicPoolGateway, nodeId: string, reservation: PublicPoolReservation, renewal: PublicPoolRenewal | null) {
    this.#pool = pool;
    this.nodeId = nodeId;
    this.id = reservation.reservationId;
    this.#stopRenewal = renewal ? keepReservationAlive(renewal, reservation) : async () => {};
  }

  /** Reserves `bytes` on the node; with `renewal`, renewed in the background until stopped. */
  static async reserve(pool: PublicPoolGateway, nodeId: string, bytes: number, renewal: PublicPoolRenewal | null = null): Promise<PublicReservation> {
    return new PublicReservation(pool, nodeId, await pool.reservePublicStorage(nodeId, bytes), renewal);
  }

  get header(): Record<string, string> {
    return { [RESERVATION_HEADER]: this.id };
  }

  get committed(): boolean {
    return this.#committedTo !== null;
  }

  /** Ends the renewals, waiting for one under way; commit and undo do it first themselves. */
  stopRenewal(): Promise<void> {
    return this.#stopRenewal();
  }

  /** The reserved room now holds the post or message `postId`. */
  async commit(postId: string): Promise<void> {
    await this.#stopRenewal();
    await this.#pool.commitPublicStorage(this.id, postId);
    this.#committedTo = postId;
  }

  /** Gives the room back: the committed post's bytes are released, else the reservation is cancelled. Failures are ignored. */
  async undo(): Promise<void> {
    await this.#stopRenewal();
    const postId = this.#committedTo;
    try {
      await (postId !== null ? this.#pool.releasePublicPost(this.nodeId, postId) : this.#pool.cancelPublicStorage(this.id));
    } catch {
      // The caller reports its own failure, not this one.
    }
  }
}
