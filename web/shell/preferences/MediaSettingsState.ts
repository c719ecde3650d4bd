import { AreaController } from '../state/AreaController';
import { State } from '../state/State';
import { StateKey } from '../state/StateKey';
import { DEFAULT_MEDIA, normaliseMediaSettings, sameMedia, type MediaSettings } from './MediaSettings';
import { MediaSettingsStore, type MediaSettingsGateway } from './MediaSettingsStore';

export interface MediaSettingsSnapshot extends MediaSettings {
  error: string | null;
}

export const MEDIA_SAVE_ERROR = 'Audio and video settings could not be saved.';
export const mediaSettingsKey = new StateKey<MediaSettingsSnapshot>('media-settings');

export class MediaSettingsState extends State<MediaSettingsSnapshot> {
  #saves = 0;

  constructor(private readonly gateway: MediaSettingsGateway) {
    super({ ...gateway.load(), error: null });
  }

  setMicrophone(microphoneId: string): void {
    this.#change({ microphoneId });
  }
  setMicrophoneVolume(microphoneVolume: number): void {
    this.#change({ microphoneVolume });
  }
  setSpeaker(speakerId: string): void {
    this.#change({ speakerId });
  }
  setSpeakerVolume(speakerVolume: number): void {
    this.#change({ speakerVolume });
  }

  /** Back to the defaults, published and written even when nothing changed. */
  reset(): void {
    const next = { ...DEFAULT_MEDIA };
    this.publish({ ...next, error: null });
    this.#save(next);
  }

  #change(field: Partial<MediaSettings>): void {
    const next = normaliseMediaSettings({ ...this.snapshot, ...field });
    if (sameMedia(next, this.snapshot)) return;
    this.publish({ ...next, error: null });
    this.#save(next);
  }

  #save(settings: MediaSettings): void {
    const ticket = ++this.#saves;
    let saving: Promise<void>;
    try {
      saving = Promise.resolve(this.gateway.save(settings));
    } catch (error) {
      saving = Promise.reject(error);
    }
    saving.catch(() => {
      if (ticket === this.#saves) this.publish({ ...this.snapshot, error: MEDIA_SAVE_ERROR });
    });
  }
}

export class MediaSettingsController extends AreaController<MediaSettingsSnapshot, MediaSettingsState> {
  constructor(gateway: MediaSettingsGateway = new MediaSettingsStore()) {
    super(mediaSettingsKey, new MediaSettingsState(gateway));
  }
}
