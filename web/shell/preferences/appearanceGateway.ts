import { isDesktopShell } from '../gateways/platform';
import type { AppearanceSettings } from './AppearanceSettings';
import type { AppearanceGateway } from './AppearanceState';
import { AppearanceStore } from './AppearanceStore';

/** Desktop form: the appearance never crosses the bridge; it forwards to a store. */
export class AppearanceDesktopGateway implements AppearanceGateway {
  readonly #store: AppearanceStore;
  constructor(store = new AppearanceStore()) {
    this.#store = store;
  }
  load(): AppearanceSettings {
    return this.#store.load();
  }
  save(settings: AppearanceSettings): Promise<void> {
    return this.#store.save(settings);
  }
}

export function createAppearanceGateway(desktop: boolean = isDesktopShell()): AppearanceGateway {
  return desktop ? new AppearanceDesktopGateway() : new AppearanceStore();
}
