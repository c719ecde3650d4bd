// The live socket (ticket, connect time-out, ping, reconnect with back-off) and the inbox poll
// that stands in while it is closed. Handlers of a socket given up on are ignored.
import { Generation } from '../../shell/state/Generation';
import type { MorvContext } from './context';
import { parseLiveEvent, type MorvLiveEvent } from './liveEvents';

export const INVALID_LIVE_TEXT = 'Morv returned an invalid live endpoint.';

const PING_MS = 25_000;
const CONNECT_MS = 10_000;
const OPEN_POLL_MS = 600_000;
const SOCKET_CONNECTING = 0;
const SOCKET_OPEN = 1;

/** The socket as the state uses it: a browser `WebSocket` has this shape. */
export interface MorvLiveSocket {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}

/** A WebSocket address the state may open: `wss:`, or `ws:` to this machine only. */
export function liveEndpoint(url: unknown): string {
  let parsed: URL;
  try {
    parsed = new URL(String(url));
  } catch {
    throw new Error(INVALID_LIVE_TEXT);
  }
  if (parsed.protocol === 'wss:') return parsed.href;
  const host = parsed.hostname.toLowerCase();
  const loopback = host === 'localhost' || host === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(host);
  if (parsed.protocol === 'ws:' && loopback) return parsed.href;
  throw new Error(INVALID_LIVE_TEXT);
}

export interface MorvLiveLinks {
  openSocket(url: string): MorvLiveSocket;
  /** The socket opened: the inbox and the open conversation's statuses are read at once. */
  opened(): void;
  event(e: MorvLiveEvent): void;
  /** The poll is due. */
  poll(): void;
  /** Syncs in a row that found nothing: the poll waits 4 s, doubled for each, at most 30 s. */
  emptySyncs(): number;
}

export class MorvLiveLink {
  readonly #ctx: MorvContext;
  readonly #links: MorvLiveLinks;
  readonly #socketGen = new Generation();
  #socket: MorvLiveSocket | null = null;
  #reconnectAttempts = 0;
  #pollTimer: unknown = null;
  #reconnectTimer: unknown = null;
  #connectTimer: unknown = null;
  #pingTimer: unknown = null;

  constructor(ctx: MorvContext, links: MorvLiveLinks) {
    this.#ctx = ctx;
    this.#links = links;
  }

  get open(): boolean {
    return this.#socket !== null && this.#socket.readyState === SOCKET_OPEN;
  }

  start(): void {
    const ctx = this.#ctx;
    if (!ctx.entered || ctx.owner === null || this.#socket !== null || this.#reconnectTimer !== null) return;
    const ticket = this.#socketGen.value;
    const owner = ctx.owner;
    const failed = () => {
      if (!this.#socketGen.isCurrent(ticket)) return;
      this.#scheduleReconnect();
      // A pending poll is kept: restarting it at every failed attempt would hold it off for as
      // long as the attempts come as often as the polls.
      if (this.#pollTimer === null) this.schedulePoll();
    };
    Promise.resolve()
      .then(() => ctx.api.liveTicket())
      .then((live) => {
        if (!this.#socketGen.isCurrent(ticket) || !ctx.entered || ctx.owner !== owner) return;
        // The address carries the ticket: it is never logged or shown.
        const socket = this.#links.openSocket(liveEndpoint(live?.url));
        this.#attach(socket, ticket);
      })
      .catch(failed);
  }

  #attach(socket: MorvLiveSocket, ticket: number): void {
    const clock = this.#ctx.clock;
    this.#socket = socket;
    const mine = () => this.#socketGen.isCurrent(ticket) && this.#socket === socket;
    this.#clearConnectTimer();
    this.#connectTimer = clock.setTimeout(() => {
      this.#connectTimer = null;
      if (mine() && socket.readyState === SOCKET_CONNECTING) socket.close();
    }, CONNECT_MS);
    socket.onopen = () => {
      if (!mine()) return;
      this.#clearConnectTimer();
      this.#reconnectAttempts = 0;
      this.#startPing(socket);
      this.#clearPollTimer();
      this.#links.opened();
    };
    socket.onmessage = (event) => {
      if (!mine()) return;
      const e = parseLiveEvent(event?.data);
      if (e) this.#links.event(e);
    };
    socket.onerror = () => {
      if (mine()) socket.close();
    };
    socket.onclose = () => {
      if (!mine()) return;
      this.#clearConnectTimer();
      this.#clearPingTimer();
      this.#socket = null;
      this.#scheduleReconnect();
      this.schedulePoll();
    };
  }

  #scheduleReconnect(): void {
    const ctx = this.#ctx;
    if (!ctx.entered || ctx.owner === null || this.#reconnectTimer !== null) return;
    const delay = Math.min(30_000, 1_000 * 2 ** Math.min(5, this.#reconnectAttempts));
    this.#reconnectAttempts += 1;
    this.#reconnectTimer = ctx.clock.setTimeout(() => {
      this.#reconnectTimer = null;
      this.start();
    }, delay);
  }

  /** Closes the socket with 1000 and drops every handler and timer of the link but the poll. */
  stop(): void {
    this.#socketGen.invalidate();
    this.#reconnectAttempts = 0;
    this.#clearConnectTimer();
    this.#clearPingTimer();
    this.#clearReconnectTimer();
    const socket = this.#socket;
    this.#socket = null;
    if (socket) {
      socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
      try {
        socket.close(1000, 'Morv closed.');
      } catch {
        // Already closed.
      }
    }
  }

  schedulePoll(): void {
    const ctx = this.#ctx;
    if (!ctx.entered || ctx.owner === null) return;
    this.#clearPollTimer();
    const delay = this.open ? OPEN_POLL_MS : Math.min(30_000, 4_000 * 2 ** this.#links.emptySyncs());
    this.#pollTimer = ctx.clock.setTimeout(() => {
      this.#pollTimer = null;
      this.#links.poll();
    }, delay);
  }

  /** Drops the waiting poll, reconnect and connect time-out. */
  stopTimers(): void {
    this.#clearPollTimer();
    this.#clearReconnectTimer();
    this.#clearConnectTimer();
  }

  #startPing(socket: MorvLiveSocket): void {
    this.#clearPingTimer();
    this.#pingTimer = this.#ctx.clock.setInterval(() => {
      if (socket.readyState === SOCKET_OPEN) socket.send('ping');
    }, PING_MS);
  }

  #clearPollTimer(): void {
    if (this.#pollTimer !== null) this.#ctx.clock.clearTimeout(this.#pollTimer);
    this.#pollTimer = null;
  }

  #clearReconnectTimer(): void {
    if (this.#reconnectTimer !== null) this.#ctx.clock.clearTimeout(this.#reconnectTimer);
    this.#reconnectTimer = null;
  }

  #clearConnectTimer(): void {
    if (this.#connectTimer !== null) this.#ctx.clock.clearTimeout(this.#connectTimer);
    this.#connectTimer = null;
  }

  #clearPingTimer(): void {
    if (this.#pingTimer !== null) this.#ctx.clock.clearInterval(this.#pingTimer);
    this.#pingTimer = null;
  }
}
