import { DEFAULT_MEDIA, mediaRecordText, normaliseMediaSettings, type MediaSettings } from './MediaSettings';
import { defaultStorage } from './storage';

export const MEDIA_KEY = 'trelvo.media.v1';
export const FORMER_MEDIA_KEY = 'ostemira.media.v1';

export interface MediaSettingsGateway {
  load(): MediaSettings;
  save(settings: MediaSettings): Promise<void>;
}

/** The call-device choices of this device, in local storage. */
export class MediaSettingsStore implements MediaSettingsGateway {
  readonly #storage: Storage | null;

  constructor(storage: Storage | null = defaultStorage()) {
    this.#storage = storage;
  }

  load(): MediaSettings {
    const storage = this.#storage;
    if (!storage) return { ...DEFAULT_MEDIA };
    try {
      const current = storage.getItem(MEDIA_KEY);
      const former = current === null ? storage.getItem(FORMER_MEDIA_KEY) : null;
      const settings = normaliseMediaSettings(JSON.parse(current ?? former ?? 'null'));
      if (current === null && former !== null) {
        storage.setItem(MEDIA_KEY, mediaRecordText(settings));
        storage.removeItem(FORMER_MEDIA_KEY);
      }
      return settings;
    } catch {
      return { ...DEFAULT_MEDIA };
    }
  }

  async save(settings: MediaSettings): Promise<void> {
    this.#storage?.setItem(MEDIA_KEY, mediaRecordText(settings));
  }
}
