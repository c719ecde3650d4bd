// The viewer's own player choices, shared by every video player: one JSON record under one key.

export const VIDEO_PREFERENCES_KEY = 'trelvo.video.v1';

export interface VideoQualityChoice {
  id: string;
  width: number;
  height: number;
  bitrate?: number | null;
}

export interface VideoPreferencesRecord {
  volume: number | null;
  muted: boolean | null;
  audioGain: number | null;
  lang: string | null;
  captions: boolean | null;
  rate: number | null;
  quality: VideoQualityChoice | null;
}

const EMPTY: VideoPreferencesRecord = {
  volume: null,
  muted: null,
  audioGain: null,
  lang: null,
  captions: null,
  rate: null,
  quality: null,
};

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function finiteIn(value: unknown, min: number, max: number): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= min && value <= max ? value : null;
}

/** Keeps only well-formed fields, so a damaged record cannot reach the player. */
export function normaliseVideoPreferences(value: unknown): VideoPreferencesRecord {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return { ...EMPTY };
  const v = value as Record<string, unknown>;
  const q = v.quality as Record<string, unknown> | null | undefined;
  const quality =
    q && typeof q === 'object' && typeof q.id === 'string' && finiteIn(q.width, 0, 1e5) !== null && finiteIn(q.height, 0, 1e5) !== null
      ? {
          id: q.id,
          width: q.width as number,
          height: q.height as number,
          bitrate: finiteIn(q.bitrate, 0, Number.MAX_SAFE_INTEGER),
        }
      : null;
  return {
    volume: finiteIn(v.volume, 0, 1),
    muted: typeof v.muted === 'boolean' ? v.muted : null,
    audioGain: finiteIn(v.audioGain, 0, 100),
    lang: typeof v.lang === 'string' ? v.lang : null,
    captions: typeof v.captions === 'boolean' ? v.captions : null,
    rate: finiteIn(v.rate, 0.0625, 16),
    quality,
  };
}

/**
 * A storage for the media player (its storage interface: getters and setters per choice). Playback
 * positions are not kept: they would say which videos were watched.
 */
export class VideoPreferences {
  #storage: Storage | null;

  constructor(storage: Storage | null = pageStorage()) {
    this.#storage = storage;
  }

  read(): VideoPreferencesRecord {
    try {
      const text = this.#storage?.getItem(VIDEO_PREFERENCES_KEY);
      return normaliseVideoPreferences(text ? JSON.parse(text) : null);
    } catch {
      return { ...EMPTY };
    }
  }

  #write(change: Partial<VideoPreferencesRecord>): void {
    if (!this.#storage) return;
    try {
      this.#storage.setItem(VIDEO_PREFERENCES_KEY, JSON.stringify({ ...this.read(), ...change }));
    } catch {
      // Storage full or denied: the choice holds for this player only.
    }
  }

  async getVolume() { return this.read().volume; }
  async setVolume(volume: number) { this.#write({ volume }); }
  async getMuted() { return this.read().muted; }
  async setMuted(muted: boolean) { this.#write({ muted }); }
  async getTime(): Promise<number | null> { return null; }
  async getLang() { return this.read().lang; }
  async setLang(lang: string | null) { this.#write({ lang }); }
  async getCaptions() { return this.read().captions; }
  async setCaptions(captions: boolean) { this.#write({ captions }); }
  async getPlaybackRate() { return this.read().rate; }
  async setPlaybackRate(rate: number) { this.#write({ rate }); }
  async getVideoQuality() { return this.read().quality; }
  async setVideoQuality(quality: VideoQualityChoice | null) { this.#write({ quality }); }
  async getAudioGain() { return this.read().audioGain; }
  async setAudioGain(audioGain: number | null) { this.#write({ audioGain }); }
}
