// Tells the account service that the signed-in user is here, so the operator's dashboard counts
// them online and "Last seen" follows their use rather than their registration. The service
// counts a user online for two minutes after a report; one report a minute while the window is
// shown keeps that true with room for one lost report, and a hidden window stops reporting so the
// user drops off within the window.

/** A report a minute: half the service's two-minute online window. */
export const PRESENCE_INTERVAL_MS = 60_000;
/** Focus coming and going must not make a report each time. */
export const PRESENCE_MIN_GAP_MS = 15_000;

/** Whether the window is in use, and word when that may have changed. */
export interface WindowUse {
  inUse(): boolean;
  /** Calls `changed(focused)` when the window is shown, hidden or focused; answers the unsubscribe. */
  watch(changed: (focused: boolean) => void): () => void;
}

export interface PresenceClock {
  now(): number;
  every(ms: number, run: () => void): () => void;
}

const realClock: PresenceClock = {
  now: () => Date.now(),
  every: (ms, run) => {
    const handle = setInterval(run, ms);
    return () => clearInterval(handle);
  },
};

/** The page's own window: in use while the document is shown. */
export function documentWindowUse(doc: Document = document, win: Window = window): WindowUse {
  return {
    inUse: () => doc.visibilityState === 'visible',
    watch(changed) {
      const shown = () => changed(false);
      const focused = () => changed(true);
      doc.addEventListener('visibilitychange', shown);
      win.addEventListener('focus', focused);
      return () => {
        doc.removeEventListener('visibilitychange', shown);
        win.removeEventListener('focus', focused);
      };
    },
  };
}

/**
 * Reports at sign-in, then every minute while signed in and the window is in use, and at each
 * focus unless a report went out moments before. Nothing is reported signed out. A report that
 * fails is not retried: the next one repairs it, and a session that ended is the session's
 * business, not presence's.
 */
export class PresenceReporter {
  readonly #report: () => Promise<void>;
  readonly #use: WindowUse;
  readonly #clock: PresenceClock;
  #signedIn = false;
  #stopTimer: (() => void) | null = null;
  #unwatch: (() => void) | null = null;
  #lastReport = Number.NEGATIVE_INFINITY;
  #inFlight = false;

  constructor(report: () => Promise<void>, use: WindowUse, clock: PresenceClock = realClock) {
    this.#report = report;
    this.#use = use;
    this.#clock = clock;
  }

  setSignedIn(signedIn: boolean): void {
    if (signedIn === this.#signedIn) return;
    this.#signedIn = signedIn;
    if (signedIn) {
      this.#unwatch = this.#use.watch((focused) => this.#changed(focused));
      // A new session reports at once, however recently the last one did.
      this.#lastReport = Number.NEGATIVE_INFINITY;
    } else {
      this.#unwatch?.();
      this.#unwatch = null;
    }
    this.#changed(false);
  }

  stop(): void {
    this.setSignedIn(false);
  }

  #changed(focused: boolean): void {
    const running = this.#signedIn && this.#use.inUse();
    if (!running) {
      this.#stopTimer?.();
      this.#stopTimer = null;
      return;
    }
    if (this.#stopTimer === null) {
      this.#stopTimer = this.#clock.every(PRESENCE_INTERVAL_MS, () => this.#send(true));
      this.#send(false);
    } else if (focused) {
      this.#send(false);
    }
  }

  #send(scheduled: boolean): void {
    if (this.#inFlight) return;
    const now = this.#clock.now();
    if (!scheduled && now - this.#lastReport < PRESENCE_MIN_GAP_MS) return;
    this.#lastReport = now;
    this.#inFlight = true;
    this.#report()
      .catch(() => {})
      .finally(() => {
        this.#inFlight = false;
      });
  }
}
