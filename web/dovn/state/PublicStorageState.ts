// The user's allowance on the shared public pool, for the account settings, the profile's choice
// of a node and the storage browser: loaded at most every 15 s, one load shared by every caller.
import { AreaController } from '../../shell/state/AreaController';
import { Generation } from '../../shell/state/Generation';
import { State } from '../../shell/state/State';
import { StateKey } from '../../shell/state/StateKey';
import { errorMessage } from '../../shell/state/errorMessage';
import type { DovnGateway } from '../gateways/DovnGateway';
import type { PublicStorage } from '../types';

export const PUBLIC_STORAGE_FRESH_MS = 15_000;
export const PUBLIC_STORAGE_FALLBACK = 'Public Dovn storage is unavailable.';

export interface PublicStorageSnapshot {
  readonly error: string | null;
  readonly phase: 'idle' | 'loading' | 'ready' | 'error';
  readonly storage: PublicStorage | null;
}

const IDLE: PublicStorageSnapshot = Object.freeze({ error: null, phase: 'idle', storage: null });

export class PublicStorageState extends State<PublicStorageSnapshot> {
  readonly #generation = new Generation();
  #loadedAt = 0;
  #inFlight: Promise<void> | null = null;

  constructor(
    private readonly gateway: Pick<DovnGateway, 'publicStorage'>,
    private readonly now: () => number = () => Date.now(),
  ) {
    super(IDLE);
  }

  enter(): void {
    void this.refresh();
  }

  exit(): void {
    this.#generation.invalidate();
    this.#inFlight = null;
  }

  reset(): void {
    this.#generation.invalidate();
    this.#loadedAt = 0;
    this.#inFlight = null;
    this.publish(IDLE);
  }

  refresh(force = false): Promise<void> {
    if (this.#inFlight) return this.#inFlight;
    const s = this.snapshot;
    if (!force && s.phase === 'ready' && s.storage && this.now() - this.#loadedAt < PUBLIC_STORAGE_FRESH_MS) return Promise.resolve();
    const ticket = this.#generation.next();
    this.update((current) => ({ ...current, phase: 'loading', error: null }));
    const run: Promise<void> = Promise.resolve()
      .then(() => this.gateway.publicStorage())
      .then(
        (storage) => {
          if (!this.#generation.isCurrent(ticket)) return;
          this.#loadedAt = this.now();
          this.publish({ error: null, phase: 'ready', storage });
        },
        (error) => {
          if (!this.#generation.isCurrent(ticket)) return;
          this.update((current) => ({ ...current, phase: 'error', error: errorMessage(error, PUBLIC_STORAGE_FALLBACK) }));
        },
      )
      .finally(() => {
        if (this.#inFlight === run) this.#inFlight = null;
      });
    this.#inFlight = run;
    return run;
  }
}

export const PUBLIC_STORAGE_KEY = new StateKey<PublicStorageSnapshot>('public-storage');

export class PublicStorageController extends AreaController<PublicStorageSnapshot, PublicStorageState> {
  constructor(gateway: Pick<DovnGateway, 'publicStorage'>, now?: () => number) {
    super(PUBLIC_STORAGE_KEY, new PublicStorageState(gateway, now));
  }
}
