/**
 * A counter per kind of request: each request takes a ticket; its reply counts only while the
 * ticket is still the newest. Leaving the area or signing out invalidates every ticket.
 */
export class Generation {
  #value = 0;

  get value(): number {
    return this.#value;
  }

  /** Starts a request and returns its ticket. */
  next(): number {
    this.#value += 1;
    return this.#value;
  }

  /** Drops every reply still in flight. */
  invalidate(): void {
    this.#value += 1;
  }

  isCurrent(ticket: number): boolean {
    return ticket === this.#value;
  }
}
