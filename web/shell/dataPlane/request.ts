import { DovnHttpError, DovnTimeoutError, answerMessage, cleanError, parseOrNull } from './errors';

/** After the head, a body that brings no byte for this long is given up. */
export const BODY_IDLE_LIMIT_MS = 30_000;
export const BODY_STALLED_TEXT = 'Dovn stopped responding while sending data.';
export const BODY_TOO_LONG_TEXT = 'Dovn sent more data than expected.';
export const PROBE_TIMEOUT_MS = 4_000;
/** A record or a page from a node is far smaller than this; a longer body is refused. */
export const RECORD_BODY_MAX_BYTES = 8 * 1024 * 1024;
export const RECORD_TOO_LONG_TEXT = 'Dovn sent a larger answer than a record can be.';

// When each answer's exchange must be over: the time-out a request was sent with covers its body
// too, so a node that sends the head at once and then one byte at a time is cut off in time.
const exchangeDeadlines = new WeakMap<Response, number>();

/** The epoch milliseconds by which the rest of this answer's body must have arrived, if known. */
export function exchangeDeadline(response: Response): number | undefined {
  return exchangeDeadlines.get(response);
}

export interface BodyReadOptions {
  /** No byte for this long fails the read (default 30 s). */
  idleMs?: number;
  /** Epoch milliseconds after which the read fails, whatever arrives. */
  deadline?: number;
  deadlineText?: string;
  /** More bytes than this fail the read at once, with `tooLongText`. */
  maxBytes?: number;
  tooLongText?: string;
}

/**
 * Reads a body to its end with an idle limit, so a node that stalls mid-body cannot hold a caller
 * for ever. The stream is cancelled on failure, which ends the connection.
 */
export async function readBodyBytes(response: Response, options: BodyReadOptions = {}): Promise<Uint8Array> {
  const { parts, total } = await readBodyParts(response, options);
  return joinChunks(parts, total);
}

/** The body's chunks as they came, for a caller that hands them on without joining them. */
export async function readBodyParts(response: Response, options: BodyReadOptions = {}): Promise<{ parts: Uint8Array[]; total: number }> {
  const body = response.body;
  if (!body) return { parts: [], total: 0 };
  const idleMs = options.idleMs ?? BODY_IDLE_LIMIT_MS;
  const deadline = options.deadline ?? Infinity;
  const reader = body.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  let lastByteAt = Date.now();
  let failure: Error | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // One watchdog for the whole read, re-armed only when it fires; it ends a stalled read by
  // cancelling the stream, which settles the pending read. A timer or a race per chunk costs the
  // desktop engine much of a large download's time.
  const arm = () => {
    const now = Date.now();
    const idle = now - lastByteAt;
    if (now >= deadline) failure = new DovnTimeoutError(options.deadlineText);
    else if (idle >= idleMs) failure = new Error(BODY_STALLED_TEXT);
    else return void (timer = setTimeout(arm, Math.min(idleMs - idle, deadline - now)));
    reader.cancel().catch(() => {});
  };
  arm();
  try {
    for (;;) {
      const chunk = await reader.read();
      if (failure) throw failure;
      if (chunk.done) break;
      lastByteAt = Date.now();
      parts.push(chunk.value);
      total += chunk.value.byteLength;
      if (options.maxBytes !== undefined && total > options.maxBytes) {
        failure = new Error(options.tooLongText ?? BODY_TOO_LONG_TEXT);
        throw failure;
      }
    }
  } catch (error) {
    reader.cancel().catch(() => {});
    throw cleanError(failure ?? error);
  } finally {
    clearTimeout(timer);
  }
  return { parts, total };
}

/** The chunks of a body read in pieces, as one array of `total` bytes. */
export function joinChunks(parts: readonly Uint8Array[], total: number): Uint8Array {
  if (parts.length === 1) return parts[0];
  const all = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    all.set(part, at);
    at += part.byteLength;
  }
  return all;
}

export async function readBodyText(response: Response, options?: BodyReadOptions): Promise<string> {
  return new TextDecoder().decode(await readBodyBytes(response, options));
}

/** Sends one request with the ticket; the time-out covers the wait for the head. */
export async function hostRequest(
  origin: string,
  ticket: string,
  path: string,
  init: RequestInit = {},
  timeoutMs = 60_000,
): Promise<Response> {
  const headers = new Headers(init.headers ?? undefined);
  headers.set('authorization', `Bearer ${ticket}`);
  const controller = new AbortController();
  // A caller's own signal ends the exchange too, its body included.
  const given = init.signal;
  if (given) {
    if (given.aborted) controller.abort();
    else given.addEventListener('abort', () => controller.abort(), { once: true });
  }
  const deadline = Date.now() + timeoutMs;
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  let response: Response;
  try {
    response = await fetch(origin + path, {
      ...init,
      headers,
      cache: 'no-store',
      // Nodes share the host with the account service in the browser form; its cookie stays home.
      credentials: 'omit',
      signal: controller.signal,
    });
  } catch (error) {
    throw timedOut ? new DovnTimeoutError() : cleanError(error);
  } finally {
    clearTimeout(timer);
  }
  if (response.status >= 200 && response.status <= 299) {
    exchangeDeadlines.set(response, deadline);
    return response;
  }
  let body: unknown = null;
  try {
    body = parseOrNull(await readBodyText(response, { deadline, maxBytes: 64 * 1024 }));
  } catch {
    body = null;
  }
  throw new DovnHttpError(response.status, answerMessage(response.status, body));
}

/** The route answers its status with this ticket. */
export async function probeStatus(origin: string, ticket: string): Promise<void> {
  const response = await hostRequest(origin, ticket, '/v1/status', {}, PROBE_TIMEOUT_MS);
  await readBodyBytes(response);
}

/** A body that failed after the head came: the route answered, so no other route is tried for it. */
export interface BodyFailure {
  bodyError: Error;
}

/**
 * A body whose length is given must arrive within the idle limit plus one second per 64,000 bytes,
 * the slowest rate a content move allows a file: read whole by the engine, it gives no sign of its
 * progress on the way.
 */
export const BODY_FLOOR_BYTES_PER_MS = 64;

function declaredLength(response: Response): number | null {
  const header = response.headers.get('content-length');
  if (header === null || !/^\d+$/.test(header.trim())) return null;
  const length = Number(header.trim());
  return Number.isSafeInteger(length) ? length : null;
}

/**
 * A GET whose body the engine reads into a blob itself (`Response.blob`), with the bounds of a
 * body read through a stream: the time-out covers the wait for the head; a length over `maxBytes`
 * is refused before a byte is read, and a body that has not all come within the idle limit plus
 * its length at the floor rate is given up. A body without a length is read through the stream,
 * with the idle limit per byte and the cap. In the desktop engine a blob assembled in the page,
 * from a stream's chunks or an array, costs about twice the engine's own read (its bytes cross to
 * another process once more), and so does a blob read by an XMLHttpRequest. A failure before the
 * head rejects; one after it resolves as a `BodyFailure`.
 */
export async function readBlobNatively(
  origin: string,
  ticket: string,
  path: string,
  timeoutMs: number,
  options: { maxBytes?: number; idleMs?: number } = {},
): Promise<Blob | BodyFailure> {
  const idleMs = options.idleMs ?? BODY_IDLE_LIMIT_MS;
  const stop = new AbortController();
  const response = await hostRequest(origin, ticket, path, { signal: stop.signal }, timeoutMs);
  const length = declaredLength(response);
  if (length === null) {
    try {
      const { parts } = await readBodyParts(response, { idleMs, maxBytes: options.maxBytes });
      return new Blob(parts as BlobPart[], { type: response.headers.get('content-type') ?? '' });
    } catch (error) {
      return { bodyError: cleanError(error) };
    }
  }
  if (options.maxBytes !== undefined && length > options.maxBytes) {
    stop.abort();
    return { bodyError: new Error(BODY_TOO_LONG_TEXT) };
  }
  let stalled = false;
  const watchdog = setTimeout(() => {
    stalled = true;
    stop.abort();
  }, idleMs + Math.ceil(length / BODY_FLOOR_BYTES_PER_MS));
  try {
    return await response.blob();
  } catch (error) {
    return { bodyError: stalled ? new Error(BODY_STALLED_TEXT) : cleanError(error) };
  } finally {
    clearTimeout(watchdog);
  }
}
