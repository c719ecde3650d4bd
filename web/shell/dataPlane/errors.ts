/** A node's answer outside 200 to 299 (or a relay result that is not ok), with its status. */
export class DovnHttpError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(redactTickets(message));
    this.name = 'DovnHttpError';
    this.status = status;
  }
}

/**
 * A change whose outcome stays unknown: its answer was lost each time it was asked, so it may or
 * may not have been made. Nothing that would undo it runs on a guess.
 */
export class UnsettledError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UnsettledError';
  }
}

/** A request that ran out of its time-out. */
export class DovnTimeoutError extends Error {
  constructor(message = 'Dovn did not answer in time.') {
    super(message);
    this.name = 'DovnTimeoutError';
  }
}

/**
 * Media URLs carry the access ticket as `access_token`; any URL that could reach an error text, a
 * log line or the screen passes through here first.
 */
export function redactTickets(text: string): string {
  return text.replace(/(access_token=)[^&#\s"'<>]*/gi, '$1[redacted]');
}

/** The failure as an error whose message holds no ticket. */
export function cleanError(error: unknown): Error {
  if (error instanceof DovnHttpError) return error;
  if (error instanceof Error) {
    const message = redactTickets(error.message);
    if (message === error.message) return error;
    const copy = new Error(message);
    copy.name = error.name;
    return copy;
  }
  return new Error(redactTickets(String(error)));
}

/** The rule of every failed node answer: the body's `error` text, else the status sentence. */
export function answerMessage(status: number, body: unknown): string {
  if (typeof body === 'object' && body !== null && !Array.isArray(body)) {
    const error = (body as { error?: unknown }).error;
    if (typeof error === 'string') return error;
  }
  return `Dovn request failed (${status}).`;
}

/** Parses a body text as JSON; a text that does not parse counts as null. */
export function parseOrNull(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** A failure another route may fix: anything but a node's refusal below 500. */
export function isMovable(error: unknown): boolean {
  return !(error instanceof DovnHttpError) || error.status >= 500;
}
