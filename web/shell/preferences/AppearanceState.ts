import { State } from '../state/State';
import { StateKey } from '../state/StateKey';
import { AreaController } from '../state/AreaController';
import {
  DEFAULT_APPEARANCE,
  normaliseTextScale,
  sameAppearance,
  snapScale,
  type AppearanceSettings,
  type Theme,
} from './AppearanceSettings';

export interface AppearanceGateway {
  load(): AppearanceSettings;
  save(settings: AppearanceSettings): Promise<void>;
}

export interface AppearanceSnapshot extends AppearanceSettings {
  error: string | null;
}

export const APPEARANCE_ERROR = 'Appearance settings could not be applied.';
export const appearanceKey = new StateKey<AppearanceSnapshot>('appearance');

export class AppearanceState extends State<AppearanceSnapshot> {
  #saves = 0;

  constructor(private readonly gateway: AppearanceGateway) {
    const loaded = gateway.load();
    super({ scale: loaded.scale, textScale: loaded.textScale, theme: loaded.theme, error: null });
  }

  override enter(): void {
    this.#save(this.snapshot);
  }

  setTheme(theme: Theme): void {
    this.#change({ ...this.snapshot, theme });
  }

  /** Only the five scale values; binary noise is snapped away, anything else is ignored. */
  setScale(scale: number): void {
    const snapped = snapScale(scale);
    if (snapped === null) return;
    this.#change({ ...this.snapshot, scale: snapped });
  }

  /** Normalised so stored and applied values carry no artefacts. */
  setTextScale(textScale: number): void {
    this.#change({ ...this.snapshot, textScale: normaliseTextScale(textScale) });
  }

  reset(): void {
    this.#change({ ...this.snapshot, ...DEFAULT_APPEARANCE });
  }

  #change(next: AppearanceSnapshot): void {
    if (sameAppearance(next, this.snapshot)) return;
    const published = { scale: next.scale, textScale: next.textScale, theme: next.theme, error: null };
    this.publish(published);
    this.#save(published);
  }

  #save(settings: AppearanceSettings): void {
    const ticket = ++this.#saves;
    const { scale, textScale, theme } = settings;
    let saving: Promise<void>;
    try {
      saving = Promise.resolve(this.gateway.save({ scale, textScale, theme }));
    } catch (error) {
      saving = Promise.reject(error);
    }
    saving.catch(() => {
      if (ticket === this.#saves) this.publish({ ...this.snapshot, error: APPEARANCE_ERROR });
    });
  }
}

export class AppearanceController extends AreaController<AppearanceSnapshot, AppearanceState> {
  constructor(gateway: AppearanceGateway) {
    super(appearanceKey, new AppearanceState(gateway));
  }
}
