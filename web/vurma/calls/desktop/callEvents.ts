// The one held events request of the page: answered with the queued events, or with an empty list
// after the engine's hold, and asked again at once. Listeners get the events in order.
import { Generation } from '../../../shell/state/Generation';
import type { CallBridge, EngineEvent } from './callBridge';

export type EventListener = (event: EngineEvent) => void;

/** After a failed request, the next one waits this long, so a missing engine is not asked in a loop. */
export const RETRY_MS = 500;

export class CallEvents {
  readonly #bridge: CallBridge;
  readonly #listeners = new Set<EventListener>();
  #after = 0;
  #running = false;
  /** Each start takes a ticket; a stop ends the loop of every ticket before it. */
  readonly #generation = new Generation();

  constructor(bridge: CallBridge) {
    this.#bridge = bridge;
  }

  get running(): boolean {
    return this.#running;
  }

  /** Adds a listener and starts the held request; the returned function removes the listener. */
  listen(listener: EventListener): () => void {
    this.#listeners.add(listener);
    this.#start();
    return () => {
      this.#listeners.delete(listener);
      if (this.#listeners.size === 0) this.stop();
    };
  }

  stop(): void {
    this.#running = false;
    this.#generation.invalidate();
  }

  #start(): void {
    if (this.#running) return;
    this.#running = true;
    void this.#loop(this.#generation.next());
  }

  async #loop(generation: number): Promise<void> {
    while (this.#running && this.#generation.isCurrent(generation)) {
      let events: EngineEvent[];
      try {
        const answer = await this.#bridge.call<{ events: EngineEvent[] }>('events', { after: this.#after });
        events = Array.isArray(answer?.events) ? answer.events : [];
      } catch {
        await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
        continue;
      }
      if (!this.#generation.isCurrent(generation)) return;
      for (const event of events) {
        if (typeof event.seq !== 'number' || event.seq <= this.#after) continue;
        this.#after = event.seq;
        for (const listener of [...this.#listeners]) listener(event);
      }
    }
  }
}
