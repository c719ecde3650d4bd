import type { AccessProvider } from './accessCache';
import { environmentOf, type DataPlaneEnvironment } from './environment';
import { DovnHttpError, isMovable } from './errors';
import {
  exchangeDeadline,
  hostRequest,
  probeStatus,
  readBodyBytes,
  readBlobNatively,
  readBodyText,
  type BodyFailure,
  PROBE_TIMEOUT_MS,
  RECORD_BODY_MAX_BYTES,
  RECORD_TOO_LONG_TEXT,
} from './request';
import { rankRoutes, routeOrigin, type NodeAccess, type NodeRoute } from './routes';
import { patchUploadSlice, relayStreamedMoveCopy, uploadHostBody } from './uploads';

const IDLE_LIMIT_MS = 5_400_000;
const VALIDATION_SKIP_MS = 30_000;
const TICKET_MARGIN_S = 30;
const MOVE_PREFIX = '/v1/storage/move/';

export type ProgressCallback = (value: number) => void;

/** GET and HEAD, and the content move's POST and DELETE, which the node takes more than once. */
export function mayRepeat(path: string, init: RequestInit): boolean {
  const method = (init.method ?? 'GET').toUpperCase();
  if (method === 'GET' || method === 'HEAD') return true;
  return path.startsWith(MOVE_PREFIX) && (method === 'POST' || method === 'DELETE');
}

/**
 * One node over one route with a ticket kept fresh. It holds no socket: a failure never closes it,
 * and the route changes only when the ticket is refreshed or another route answers instead.
 */
export class DovnConnection {
  readonly nodes: AccessProvider;
  readonly nodeId: string;
  access: NodeAccess;
  origin: string;
  relay: boolean;
  lastSuccessfulAt: number;
  refreshPromise: Promise<void> | null = null;
  validatePromise: Promise<void> | null = null;
  readonly #env: DataPlaneEnvironment;
  #proven = true;

  private constructor(nodes: AccessProvider, nodeId: string, access: NodeAccess, route: NodeRoute, env: DataPlaneEnvironment) {
    this.nodes = nodes;
    this.nodeId = nodeId;
    this.access = access;
    this.origin = routeOrigin(route);
    this.relay = route.kind === 'relay';
    this.lastSuccessfulAt = Date.now();
    this.#env = env;
  }

  /**
   * The first ranked route whose status answers. With `probeLoneRoute` false a node that offers
   * one route is taken without its probe: the probe only chooses among routes, and the first
   * request finds out as soon whether the one route answers. Such a connection is not proven
   * until a request succeeds, so `validate` probes it even at once.
   */
  static async open(
    nodes: AccessProvider,
    nodeId: string,
    access?: NodeAccess,
    env?: Partial<DataPlaneEnvironment>,
    options: { probeLoneRoute?: boolean } = {},
  ): Promise<DovnConnection> {
    const environment = environmentOf(env);
    const given = access ?? (await nodes.accessNode(nodeId));
    const routes = rankRoutes(given, environment.inShell);
    if (routes.length === 0) throw new Error('Dovn access returned no usable routes.');
    if (routes.length === 1 && options.probeLoneRoute === false) {
      const conn = new DovnConnection(nodes, nodeId, given, routes[0], environment);
      conn.#proven = false;
      return conn;
    }
    let last: unknown;
    for (const route of routes) {
      try {
        await probeStatus(routeOrigin(route), given.ticket);
        return new DovnConnection(nodes, nodeId, given, route, environment);
      } catch (error) {
        last = error;
      }
    }
    throw last;
  }

  /** False while the route was taken unprobed and nothing has succeeded on it yet. */
  get proven(): boolean {
    return this.#proven;
  }

  get inShell(): boolean {
    return this.#env.inShell;
  }

  usesRelay(): boolean {
    return this.relay;
  }

  isReusable(): boolean {
    return Date.now() - this.lastSuccessfulAt < IDLE_LIMIT_MS;
  }

  async ensureFreshTicket(): Promise<void> {
    if (this.access.expiresAt <= Math.floor(Date.now() / 1000) + TICKET_MARGIN_S) await this.refreshTicket();
  }

  /** A forced ticket; the current origin stays while the new access still offers it. Not probed. */
  refreshTicket(): Promise<void> {
    if (this.refreshPromise) return this.refreshPromise;
    const run = (async () => {
      const access = await this.nodes.accessNode(this.nodeId, { forceRefresh: true });
      const routes = rankRoutes(access, this.#env.inShell);
      const route = routes.find((r) => routeOrigin(r) === this.origin) ?? routes[0];
      if (!route) throw new Error('Dovn no longer has a reachable route.');
      this.access = access;
      this.origin = routeOrigin(route);
      this.relay = route.kind === 'relay';
    })();
    const tracked: Promise<void> = run.finally(() => {
      if (this.refreshPromise === tracked) this.refreshPromise = null;
    });
    this.refreshPromise = tracked;
    return tracked;
  }

  #succeeded<T>(value: T): T {
    this.lastSuccessfulAt = Date.now();
    this.#proven = true;
    return value;
  }

  /** Sends once, and once more with a new ticket when the node answered 401. */
  async #sentOnceMoreAfter401<T>(send: () => Promise<T>): Promise<T> {
    try {
      return this.#succeeded(await send());
    } catch (error) {
      if (!(error instanceof DovnHttpError && error.status === 401)) throw error;
      await this.refreshTicket();
      return this.#succeeded(await send());
    }
  }

  async fetch(path: string, init: RequestInit = {}, timeoutMs = 60_000): Promise<Response> {
    await this.ensureFreshTicket();
    const repeatable = mayRepeat(path, init);
    const send = () => hostRequest(this.origin, this.access.ticket, path, init, timeoutMs);
    try {
      return this.#succeeded(await send());
    } catch (error) {
      if (error instanceof DovnHttpError && error.status === 401) {
        if (!repeatable) throw error;
        await this.refreshTicket();
        try {
          return this.#succeeded(await send());
        } catch (second) {
          if (isMovable(second)) return this.retryReadOnAlternateRoutes(path, init, timeoutMs, second);
          throw second;
        }
      }
      if (repeatable && isMovable(error)) return this.retryReadOnAlternateRoutes(path, init, timeoutMs, error);
      throw error;
    }
  }

  /**
   * The other routes of a freshly fetched access, in rank order, each probed first unless told
   * otherwise; the route that answers becomes the connection's.
   */
  async #walk<T>(failure: unknown, probe: boolean, attempt: (origin: string, ticket: string) => Promise<T>): Promise<T> {
    let access: NodeAccess;
    try {
      access = await this.nodes.accessNode(this.nodeId, { forceRefresh: true });
    } catch {
      throw failure;
    }
    this.access = access;
    let last = failure;
    for (const route of rankRoutes(access, this.#env.inShell)) {
      const origin = routeOrigin(route);
      if (origin === this.origin) continue;
      try {
        if (probe) await probeStatus(origin, access.ticket);
        const answer = await attempt(origin, access.ticket);
        this.origin = origin;
        this.relay = route.kind === 'relay';
        return this.#succeeded(answer);
      } catch (error) {
        if (!isMovable(error)) throw error;
        last = error;
      }
    }
    throw last;
  }

  retryReadOnAlternateRoutes(path: string, init: RequestInit, timeoutMs: number, failure: unknown, probe = true): Promise<Response> {
    return this.#walk(failure, probe, (origin, ticket) => hostRequest(origin, ticket, path, init, timeoutMs));
  }

  /**
   * The body as a JSON object or array; an empty body is `{}`. The time-out covers the whole
   * exchange, body included, and a body over `maxBytes` is refused.
   */
  async json<T = unknown>(path: string, init: RequestInit = {}, timeoutMs = 15_000, maxBytes = RECORD_BODY_MAX_BYTES): Promise<T> {
    const response = await this.fetch(path, init, timeoutMs);
    const text = await readBodyText(response, {
      deadline: exchangeDeadline(response),
      maxBytes,
      tooLongText: RECORD_TOO_LONG_TEXT,
    });
    if (text.trim() === '') return {} as T;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      throw new Error('Dovn returned an invalid JSON response.');
    }
    if (typeof value !== 'object' || value === null) throw new Error('Dovn returned an invalid JSON response.');
    return value as T;
  }

  /**
   * A file's bytes; with `expectedBytes`, a body that runs past that size ends the read. The engine
   * reads the body into the blob itself (`readBlobNatively`), with the retries of a GET: after a
   * 401 once more with a fresh ticket, and on other routes when the head does not come. A body
   * that fails once its head came is not tried again, as with `fetch`.
   */
  async blob(path: string, mimeType: string, timeoutMs = 60_000, expectedBytes?: number): Promise<Blob> {
    await this.ensureFreshTicket();
    const read = (origin: string, ticket: string) => readBlobNatively(origin, ticket, path, timeoutMs, { maxBytes: expectedBytes });
    let outcome: Blob | BodyFailure;
    try {
      outcome = await read(this.origin, this.access.ticket);
    } catch (error) {
      if (error instanceof DovnHttpError && error.status === 401) {
        await this.refreshTicket();
        try {
          outcome = await read(this.origin, this.access.ticket);
        } catch (second) {
          if (!isMovable(second)) throw second;
          outcome = await this.#walk(second, true, read);
        }
      } else if (isMovable(error)) {
        outcome = await this.#walk(error, true, read);
      } else {
        throw error;
      }
    }
    if (!(outcome instanceof Blob)) throw outcome.bodyError;
    this.#succeeded(outcome);
    // Another type over the same bytes: a slice, not a copy.
    return outcome.type === mimeType ? outcome : outcome.slice(0, outcome.size, mimeType);
  }

  /** For media elements only: the URL carries the ticket. Never put it in a text or a log. */
  async streamUrl(path: string): Promise<string> {
    await this.validate();
    const separator = path.includes('?') ? '&' : '?';
    return `${this.origin}${path}${separator}access_token=${encodeURIComponent(this.access.ticket)}`;
  }

  uploadOnCurrentRoute(path: string, blob: Blob, init: RequestInit, onProgress: ProgressCallback | undefined, timeoutMs: number): Promise<Response> {
    return uploadHostBody(this.origin, this.access.ticket, path, blob, init, onProgress, timeoutMs, this.#env);
  }

  retryUploadOnAlternateRoutes(
    path: string,
    blob: Blob,
    init: RequestInit,
    onProgress: ProgressCallback | undefined,
    timeoutMs: number,
    failure: unknown,
  ): Promise<Response> {
    return this.#walk(failure, true, (origin, ticket) =>
      uploadHostBody(origin, ticket, path, blob, init, onProgress, timeoutMs, this.#env),
    );
  }

  /** A plain upload; every method may be repeated, on this route after a 401 and on others. */
  async upload(path: string, blob: Blob, init: RequestInit = {}, onProgress?: ProgressCallback, timeoutMs = 60_000): Promise<Response> {
    await this.ensureFreshTicket();
    const request = { ...init, method: init.method ?? 'PUT' };
    try {
      return this.#succeeded(await this.uploadOnCurrentRoute(path, blob, request, onProgress, timeoutMs));
    } catch (error) {
      if (error instanceof DovnHttpError && error.status === 401) {
        await this.refreshTicket();
        try {
          return this.#succeeded(await this.uploadOnCurrentRoute(path, blob, request, onProgress, timeoutMs));
        } catch (second) {
          if (isMovable(second)) return this.retryUploadOnAlternateRoutes(path, blob, request, onProgress, timeoutMs, second);
          throw second;
        }
      }
      if (isMovable(error)) return this.retryUploadOnAlternateRoutes(path, blob, request, onProgress, timeoutMs, error);
      throw error;
    }
  }

  /**
   * A content-move file copy from `source`'s `sourcePath` to this node's `path`, handed to the
   * backend whole (desktop form only): it reads the source and streams the bytes into the PUT.
   * Both tickets are fresh when it starts; a 401 of this node is sent once more with a new ticket.
   * A node's refusal is a `DovnHttpError`; a refusal of the command rejects with its sentence, and
   * the caller copies the file through the page instead.
   */
  async copyFromNode(source: DovnConnection, sourcePath: string, path: string, length: number, init: RequestInit): Promise<Response> {
    await Promise.all([source.ensureFreshTicket(), this.ensureFreshTicket()]);
    const send = () =>
      relayStreamedMoveCopy(
        { origin: source.origin, path: sourcePath, ticket: source.access.ticket },
        this.origin,
        this.access.ticket,
        path,
        length,
        init,
        this.#env,
      );
    return this.#sentOnceMoreAfter401(send);
  }

  /** One tus slice; only a 401 is retried here, the upload loop handles the rest. */
  async patch(uploadPath: string, slice: Blob, offset: number, onProgress?: ProgressCallback, reservationId?: string): Promise<number> {
    await this.ensureFreshTicket();
    const send = () =>
      patchUploadSlice(this.origin, this.access.ticket, uploadPath, slice, offset, onProgress, reservationId, this.#env);
    return this.#sentOnceMoreAfter401(send);
  }

  /** The current route still answers; skipped within 30 s of a success. */
  async validate(): Promise<void> {
    await this.ensureFreshTicket();
    if (this.#proven && Date.now() - this.lastSuccessfulAt < VALIDATION_SKIP_MS) return;
    if (this.validatePromise) return this.validatePromise;
    const run = (async () => {
      let failure: unknown = null;
      try {
        await probeStatus(this.origin, this.access.ticket);
      } catch (error) {
        failure = error;
        if (error instanceof DovnHttpError && error.status === 401) {
          await this.refreshTicket();
          try {
            await probeStatus(this.origin, this.access.ticket);
            failure = null;
          } catch (second) {
            failure = second;
          }
        }
      }
      if (failure !== null) {
        if (!isMovable(failure)) throw failure;
        await this.#walk(failure, false, async (origin, ticket) => {
          await readBodyBytes(await hostRequest(origin, ticket, '/v1/status', {}, PROBE_TIMEOUT_MS));
        });
      }
      this.#succeeded(undefined);
    })();
    const tracked: Promise<void> = run.finally(() => {
      if (this.validatePromise === tracked) this.validatePromise = null;
    });
    this.validatePromise = tracked;
    return tracked;
  }
}
