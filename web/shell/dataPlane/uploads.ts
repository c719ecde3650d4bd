import type { DovnConnection, ProgressCallback } from './connection';
import { environmentOf, type DataPlaneEnvironment } from './environment';
import { DovnHttpError, answerMessage, cleanError, parseOrNull } from './errors';
import { hostRequest, joinChunks, readBodyBytes } from './request';

export const TUS_VERSION = '1.0.0';
export const RELAY_SLICE_BYTES = 8_388_608;
export const MAX_FAILED_SLICES = 6;
export const PATCH_STALL_MS = 15_000;
export const PATCH_ANSWER_STALL_MS = 1_000;
export const BROWSER_PATCH_TIMEOUT_MS = 120_000;
export const OFFSET_HEAD_TIMEOUT_MS = 5_000;
const BASE64_PIECE_BYTES = 3 * 16_384;
const RESERVATION_HEADER = 'x-ostemira-public-reservation';
const MOVE_PREFIX = '/v1/storage/move/';

export const STALL_TEXT = 'Dovn stopped responding during upload. Reconnecting…';
export const INTERRUPTED_TEXT = 'Dovn upload connection was interrupted.';
export const ABORTED_TEXT = 'Dovn upload connection was aborted.';
export const INVALID_LOCATION_TEXT = 'Dovn returned an invalid upload location.';
export const INVALID_OFFSET_TEXT = 'Dovn returned an invalid resumable upload offset.';
export const RESUME_FAILED_TEXT = 'Dovn could not resume the interrupted upload.';

export interface ResumableUploadInput {
  blob: Blob;
  name: string;
  mimeType: string;
  size: number;
}

type NativeBase64 = Uint8Array & { toBase64?: () => string };

/**
 * Standard base64 with padding as a text: the engine's own encoder where it has one, else each
 * piece encoded on its own and the pieces joined (one binary text of the whole body, grown piece
 * by piece, costs the web view far more). A piece is a multiple of three bytes, so only the last
 * one can carry padding. A move's file is written as bytes instead (`writeBase64`).
 */
export function bytesToBase64(bytes: Uint8Array): string {
  const native = (bytes as NativeBase64).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  const pieces: string[] = [];
  for (let at = 0; at < bytes.length; at += BASE64_PIECE_BYTES) {
    pieces.push(btoa(String.fromCharCode(...bytes.subarray(at, at + BASE64_PIECE_BYTES))));
  }
  return pieces.join('');
}

const utf8Base64 = (text: string) => bytesToBase64(new TextEncoder().encode(text));

/**
 * The node's answer must name one upload inside the collection: a single plain segment. Anything
 * else ("..", a query, another path, another origin) is refused before the clean-up could send a
 * DELETE to it.
 */
export function uploadIdOf(uploadsPath: string, location: string | null): string | null {
  if (location === null || !location.startsWith(`${uploadsPath}/`)) return null;
  const id = location.slice(uploadsPath.length + 1);
  if (!/^[A-Za-z0-9._~-]+$/.test(id) || id === '.' || id === '..') return null;
  return id;
}

/** A header holding a whole decimal number within the safe range, else null. */
function safeIntegerHeader(value: string | null): number | null {
  if (value === null || !/^\d+$/.test(value.trim())) return null;
  const n = Number(value.trim());
  return Number.isSafeInteger(n) ? n : null;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function tusHeaders(reservationId?: string): Record<string, string> {
  return reservationId ? { 'tus-resumable': TUS_VERSION, [RESERVATION_HEADER]: reservationId } : { 'tus-resumable': TUS_VERSION };
}

/**
 * A tus upload that continues after a dropped slice or a route change: the node's HEAD says where
 * to go on, and the route in use decides each slice's length. Answers the upload identifier.
 */
export async function uploadResumable(
  conn: DovnConnection,
  uploadsPath: string,
  input: ResumableUploadInput,
  onProgress?: ProgressCallback,
  reservationId?: string,
): Promise<string> {
  const size = input.blob.size;
  const created = await conn.fetch(uploadsPath, {
    method: 'POST',
    headers: {
      ...tusHeaders(reservationId),
      'upload-length': String(size),
      'upload-metadata': `filename ${utf8Base64(input.name)},filetype ${utf8Base64(input.mimeType)}`,
    },
  });
  await readBodyBytes(created).catch(() => undefined);
  const location = created.headers.get('location');
  const id = uploadIdOf(uploadsPath, location);
  if (id === null) throw new Error(INVALID_LOCATION_TEXT);
  const path = `${uploadsPath}/${id}`;

  let offset = 0;
  let failures = 0;
  try {
    while (offset < size) {
      const end = conn.usesRelay() ? Math.min(size, offset + RELAY_SLICE_BYTES) : size;
      let failure: unknown;
      try {
        // The whole file in one PATCH is the blob itself: a slice of it is another blob to resolve.
        const slice = offset === 0 && end === size ? input.blob : input.blob.slice(offset, end);
        const next = await conn.patch(path, slice, offset, onProgress, reservationId);
        if (Number.isSafeInteger(next) && next > offset && next <= size) {
          offset = next;
          failures = 0;
          onProgress?.(offset);
          continue;
        }
        failure = new Error(INVALID_OFFSET_TEXT);
      } catch (error) {
        failure = error;
      }
      failures += 1;
      if (failures > MAX_FAILED_SLICES) throw failure;
      await sleep(250 * failures);
      const head = await conn.fetch(path, { method: 'HEAD', headers: tusHeaders(reservationId) }, OFFSET_HEAD_TIMEOUT_MS);
      await readBodyBytes(head).catch(() => undefined);
      const reported = safeIntegerHeader(head.headers.get('upload-offset'));
      if (reported === null || reported < offset || reported > size) throw new Error(RESUME_FAILED_TEXT);
      if (reported > offset) failures = 0;
      offset = reported;
      onProgress?.(offset);
    }
    return id;
  } catch (error) {
    try {
      await readBodyBytes(await conn.fetch(path, { method: 'DELETE', headers: tusHeaders(reservationId) }));
    } catch {
      // The upload failed already; its clean-up is best effort.
    }
    throw error;
  }
}

/** Sends one tus slice and answers the node's new offset (NaN when it gives none). */
export async function patchUploadSlice(
  origin: string,
  ticket: string,
  uploadPath: string,
  slice: Blob,
  offset: number,
  onProgress?: ProgressCallback,
  reservationId?: string,
  env?: Partial<DataPlaneEnvironment>,
): Promise<number> {
  const headers: Record<string, string> = {
    authorization: `Bearer ${ticket}`,
    'content-type': 'application/offset+octet-stream',
    ...tusHeaders(reservationId),
    'upload-offset': String(offset),
    'x-ostemira-chunk-length': String(slice.size),
  };
  if (environmentOf(env).inShell && typeof XMLHttpRequest !== 'undefined') {
    const xhr = await sendXhr({
      method: 'PATCH',
      url: origin + uploadPath,
      headers,
      body: slice,
      onSent: (sent) => onProgress?.(offset + Math.min(slice.size, sent)),
      stall: { bytes: slice.size },
    });
    return Number(xhr.getResponseHeader('upload-offset') ?? NaN);
  }
  const answer = await hostRequest(origin, ticket, uploadPath, { method: 'PATCH', headers, body: slice }, BROWSER_PATCH_TIMEOUT_MS);
  await readBodyBytes(answer);
  return Number(answer.headers.get('upload-offset') ?? NaN);
}

interface XhrRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: Blob;
  onSent: (bytes: number) => void;
  /** A tus slice's stall timers; else one timer for the whole request. */
  stall?: { bytes: number };
  timeoutMs?: number;
}

/** One XMLHttpRequest that settles once: the first of load, error, abort or timer decides. */
function sendXhr(request: XhrRequest): Promise<XMLHttpRequest> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    let settled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const settle = (error: Error | null) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (error) reject(error);
      else resolve(xhr);
    };
    const expire = (ms: number, text: string) => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        settle(new Error(text));
        xhr.abort();
      }, ms);
    };
    const restart = (sent: number) =>
      request.stall
        ? expire(sent >= request.stall.bytes ? PATCH_ANSWER_STALL_MS : PATCH_STALL_MS, STALL_TEXT)
        : undefined;
    xhr.upload.onprogress = (event) => {
      if (settled) return;
      restart(event.loaded);
      request.onSent(event.loaded);
    };
    xhr.onload = () => {
      if (xhr.status >= 200 && xhr.status <= 299) settle(null);
      else settle(new DovnHttpError(xhr.status, answerMessage(xhr.status, parseOrNull(xhr.responseText))));
    };
    xhr.onerror = () => settle(new Error(INTERRUPTED_TEXT));
    xhr.onabort = () => settle(new Error(ABORTED_TEXT));
    try {
      xhr.open(request.method, request.url);
      // Node requests never carry the account service's cookie.
      xhr.withCredentials = false;
      for (const [name, value] of Object.entries(request.headers)) xhr.setRequestHeader(name, value);
      if (request.stall) restart(0);
      else expire(request.timeoutMs ?? 60_000, 'Dovn upload timed out.');
      xhr.send(request.body);
    } catch (error) {
      const message = error instanceof Error && error.message ? error.message : 'Dovn upload could not be started.';
      settle(cleanError(new Error(message)));
    }
  });
}

function xhrAnswer(xhr: XMLHttpRequest): Response {
  const headers = new Headers();
  for (const line of xhr.getAllResponseHeaders().split(/\r?\n/)) {
    const at = line.indexOf(':');
    if (at < 0) continue;
    const name = line.slice(0, at).trim();
    if (!name) continue;
    try {
      headers.append(name, line.slice(at + 1).trim());
    } catch {
      // A header the platform will not hold is skipped, as a line without a name is.
    }
  }
  const bodyless = xhr.status === 204 || xhr.status === 205 || xhr.status === 304;
  return new Response(bodyless ? null : xhr.responseText, { status: xhr.status, statusText: xhr.statusText, headers });
}

function headerOf(init: RequestInit, name: string): string | null {
  return new Headers(init.headers ?? undefined).get(name);
}

// Blobs this page built from bytes it still holds: the relay encodes those bytes instead of reading
// the blob back, which in the desktop engine crosses to another process at tens of MB/s.
const heldBytes = new WeakMap<Blob, readonly Uint8Array[]>();

/** A blob of `parts` whose bytes a content-move hand-off takes from `parts` (kept unchanged). */
export function blobOfHeldParts(parts: readonly Uint8Array[], type?: string): Blob {
  const blob = new Blob(parts as readonly BlobPart[] as BlobPart[], type === undefined ? undefined : { type });
  heldBytes.set(blob, parts);
  return blob;
}

async function bytesOf(blob: Blob): Promise<Uint8Array> {
  const parts = heldBytes.get(blob);
  if (!parts) return new Uint8Array(await blob.arrayBuffer());
  return joinChunks(parts, blob.size);
}

const BASE64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
let base64Pairs: Uint32Array | null = null;

/** The two base64 symbols of each 12-bit value, as 16 bits in this machine's byte order. */
function pairTable(): Uint32Array {
  if (base64Pairs) return base64Pairs;
  const pairs = new Uint32Array(4096);
  for (let i = 0; i < 4096; i++) {
    const first = BASE64_ALPHABET.charCodeAt(i >> 6);
    const second = BASE64_ALPHABET.charCodeAt(i & 63);
    pairs[i] = LITTLE_ENDIAN ? first | (second << 8) : (first << 8) | second;
  }
  base64Pairs = pairs;
  return pairs;
}

/**
 * Writes standard base64 with padding of `bytes` into `out` from `at` (`out.byteOffset + at` a
 * multiple of four), which must have room for the 4 × ceil(n / 3) symbols; answers where the text
 * ends. Each whole 3-byte group goes in as one 32-bit word: the engine's own encoder gives a
 * text, and a text becomes bytes again only at a third of the speed.
 */
export function writeBase64(bytes: Uint8Array, out: Uint8Array, at: number): number {
  const pairs = pairTable();
  const words = new Uint32Array(out.buffer, out.byteOffset + at, Math.floor((out.length - at) / 4));
  const whole = bytes.length - (bytes.length % 3);
  let w = 0;
  for (let i = 0; i < whole; i += 3) {
    const group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    const high = pairs[group >>> 12];
    const low = pairs[group & 4095];
    words[w++] = LITTLE_ENDIAN ? high | (low << 16) : (high << 16) | low;
  }
  let end = at + w * 4;
  const left = bytes.length - whole;
  if (left > 0) {
    const group = (bytes[whole] << 16) | (left === 2 ? bytes[whole + 1] << 8 : 0);
    out[end] = BASE64_ALPHABET.charCodeAt(group >>> 18);
    out[end + 1] = BASE64_ALPHABET.charCodeAt((group >>> 12) & 63);
    out[end + 2] = left === 2 ? BASE64_ALPHABET.charCodeAt((group >>> 6) & 63) : 0x3d;
    out[end + 3] = 0x3d;
    end += 4;
  }
  return end;
}

// The call's JSON text begins with the body's member, so that the body's symbols start at a
// multiple of four: `{"input":{"bodyBase64":"` is 24 bytes.
const MOVE_CALL_HEAD = '{"input":{"bodyBase64":"';

/**
 * The `dovn_storage_move_upload` call as the JSON text the shell reads, already encoded: the
 * body's base64 written as bytes in place, the other members as `JSON.stringify` gives them. The
 * engine makes bytes of a text body at a few hundred MB/s, slower than it moves them to the shell.
 */
export function storageMoveCallText(bytes: Uint8Array, members: Record<string, string | number>): Uint8Array {
  const head = new TextEncoder().encode(MOVE_CALL_HEAD);
  const tail = new TextEncoder().encode(`",${JSON.stringify(members).slice(1)}}`);
  const symbols = Math.ceil(bytes.length / 3) * 4;
  const text = new Uint8Array(head.length + symbols + tail.length);
  text.set(head, 0);
  const end = writeBase64(bytes, text, head.length);
  text.set(tail, end);
  return text;
}

/** The desktop form hands a content-move upload to the backend, which sends it to the node. */
export async function relayStorageMoveUpload(
  origin: string,
  ticket: string,
  path: string,
  blob: Blob,
  init: RequestInit,
  onProgress: ProgressCallback | undefined,
  env: DataPlaneEnvironment,
): Promise<Response> {
  const call = storageMoveCallText(await bytesOf(blob), {
    chunkLength: blob.size,
    contentType: headerOf(init, 'content-type') ?? 'application/octet-stream',
    origin,
    path,
    storageMetadata: headerOf(init, 'x-trelvo-storage-metadata') ?? '',
    storageMove: headerOf(init, 'x-trelvo-storage-move') ?? '',
    ticket,
  });
  const result = await env.invoke<{ ok?: unknown; status?: unknown; error?: unknown }>('dovn_storage_move_upload', call, {
    headers: { 'content-type': 'application/json' },
  });
  const status = Number.isInteger(result?.status) ? (result.status as number) : 500;
  if (result?.ok !== true) {
    throw new DovnHttpError(status, typeof result?.error === 'string' && result.error ? result.error : `Dovn request failed (${status}).`);
  }
  onProgress?.(blob.size);
  return new Response(null, { status: status >= 200 && status <= 299 ? status : 200 });
}

/** A node file that the backend reads itself for a streamed content-move copy. */
export interface StreamedMoveSource {
  origin: string;
  path: string;
  ticket: string;
}

/** The shell's refusals of a streamed copy that are about the source's file; the copy fails on them. */
export const STREAMED_SOURCE_LENGTH_REFUSAL = 'The source Dovn answered another file length.';
export const STREAMED_SOURCE_CUT_REFUSAL = 'The source Dovn stopped sending the file.';

/** The sentence a rejected command carries, or empty text. */
export function rejectionText(error: unknown): string {
  if (typeof error === 'string') return error;
  return error instanceof Error ? error.message : '';
}

/**
 * The desktop form hands a content-move file copy to the backend whole: the backend reads the file
 * from the source node and streams it into the destination's PUT, so its bytes never come to the
 * page. Resolves as the base64 hand-off does; a node's refusal is a `DovnHttpError`; a rejected
 * command rejects with its sentence (an older shell refuses this form for want of `bodyBase64`).
 */
export async function relayStreamedMoveCopy(
  source: StreamedMoveSource,
  origin: string,
  ticket: string,
  path: string,
  length: number,
  init: RequestInit,
  env: DataPlaneEnvironment,
): Promise<Response> {
  const input = {
    chunkLength: length,
    contentType: headerOf(init, 'content-type') ?? 'application/octet-stream',
    origin,
    path,
    source,
    storageMetadata: headerOf(init, 'x-trelvo-storage-metadata') ?? '',
    storageMove: headerOf(init, 'x-trelvo-storage-move') ?? '',
    ticket,
  };
  const result = await env.invoke<{ ok?: unknown; status?: unknown; error?: unknown }>('dovn_storage_move_upload', { input });
  const status = Number.isInteger(result?.status) ? (result.status as number) : 500;
  if (result?.ok !== true) {
    throw new DovnHttpError(status, typeof result?.error === 'string' && result.error ? result.error : `Dovn request failed (${status}).`);
  }
  return new Response(null, { status: status >= 200 && status <= 299 ? status : 200 });
}

async function sendWithFetch(
  origin: string,
  ticket: string,
  path: string,
  blob: Blob,
  init: RequestInit,
  onProgress: ProgressCallback | undefined,
  timeoutMs: number,
): Promise<Response> {
  const answer = await hostRequest(origin, ticket, path, { ...init, method: init.method ?? 'PUT', body: blob }, timeoutMs);
  onProgress?.(blob.size);
  return answer;
}

/** A plain (non-tus) upload with progress: the relay for moves in the shell, else the web view. */
export async function uploadHostBody(
  origin: string,
  ticket: string,
  path: string,
  blob: Blob,
  init: RequestInit = {},
  onProgress?: ProgressCallback,
  timeoutMs = 60_000,
  env?: Partial<DataPlaneEnvironment>,
): Promise<Response> {
  const environment = environmentOf(env);
  if (environment.inShell && path.startsWith(MOVE_PREFIX)) {
    try {
      return await relayStorageMoveUpload(origin, ticket, path, blob, init, onProgress, environment);
    } catch (error) {
      // The node's refusal is final; a command refused with a sentence is sent directly instead.
      if (error instanceof DovnHttpError) throw error;
    }
  }
  if (typeof XMLHttpRequest === 'undefined') return sendWithFetch(origin, ticket, path, blob, init, onProgress, timeoutMs);
  const headers: Record<string, string> = {};
  new Headers(init.headers ?? undefined).forEach((value, name) => (headers[name] = value));
  headers.authorization = `Bearer ${ticket}`;
  try {
    const xhr = await sendXhr({
      method: init.method ?? 'PUT',
      url: origin + path,
      headers,
      body: blob,
      onSent: (sent) => onProgress?.(Math.min(blob.size, sent)),
      timeoutMs,
    });
    onProgress?.(blob.size);
    return xhrAnswer(xhr);
  } catch (error) {
    if (error instanceof DovnHttpError) throw error;
    return sendWithFetch(origin, ticket, path, blob, init, onProgress, timeoutMs);
  }
}
