export interface MediaSettings {
  microphoneId: string;
  microphoneVolume: number;
  speakerId: string;
  speakerVolume: number;
}

export const DEFAULT_MEDIA: Readonly<MediaSettings> = Object.freeze({
  microphoneId: '',
  microphoneVolume: 100,
  speakerId: '',
  speakerVolume: 100,
});

function volume(value: unknown, max: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 100;
  // Math.round sends a half up, as wanted.
  return Math.round(Math.min(max, Math.max(0, value)));
}

/** Completes a partial record and repairs bad fields; never discards it. */
export function normaliseMediaSettings(value: unknown): MediaSettings {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return { ...DEFAULT_MEDIA };
  const v = value as Record<string, unknown>;
  return {
    microphoneId: typeof v.microphoneId === 'string' ? v.microphoneId : '',
    microphoneVolume: volume(v.microphoneVolume, 200),
    speakerId: typeof v.speakerId === 'string' ? v.speakerId : '',
    speakerVolume: volume(v.speakerVolume, 100),
  };
}

export function sameMedia(a: MediaSettings, b: MediaSettings): boolean {
  return (
    a.microphoneId === b.microphoneId &&
    a.microphoneVolume === b.microphoneVolume &&
    a.speakerId === b.speakerId &&
    a.speakerVolume === b.speakerVolume
  );
}

export function mediaRecordText(settings: MediaSettings): string {
  const { microphoneId, microphoneVolume, speakerId, speakerVolume } = settings;
  return JSON.stringify({ microphoneId, microphoneVolume, speakerId, speakerVolume });
}
