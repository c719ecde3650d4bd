// Screen-sharing presentation settings: the frame rate and resolution a share asks for, what they
// make of the capture constraints, content hint and bitrate, and their place in local storage.

export const PRESENTATION_FPS = [15, 24, 30, 60, 120] as const;
export const PRESENTATION_RESOLUTIONS = [720, 1080, 1440] as const;
export const PRESENTATION_KEY = 'trelvo.vurma.presentation.v1';

export interface PresentationSettings {
  fps: number;
  resolution: number;
}

export const DEFAULT_PRESENTATION: Readonly<PresentationSettings> = Object.freeze({ fps: 30, resolution: 1080 });

function nearest(value: unknown, allowed: readonly number[], fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  let best = allowed[0];
  for (const option of allowed) {
    // Strictly closer only, so a tie keeps the smaller option met first.
    if (Math.abs(option - value) < Math.abs(best - value)) best = option;
  }
  return best;
}

/** The frame rates a platform that captures at most `maxFps` can give. */
export function presentationFpsChoices(maxFps = Infinity): number[] {
  const fit = PRESENTATION_FPS.filter((fps) => fps <= maxFps);
  return fit.length > 0 ? fit : [PRESENTATION_FPS[0]];
}

/** Snaps to the offered choices; a frame rate above what the platform can give becomes its highest. */
export function normalisePresentation(value: unknown, maxFps = Infinity): PresentationSettings {
  const choices = presentationFpsChoices(maxFps);
  const cap = (fps: number) => Math.min(fps, choices[choices.length - 1]);
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return { ...DEFAULT_PRESENTATION, fps: cap(DEFAULT_PRESENTATION.fps) };
  const v = value as Record<string, unknown>;
  return {
    fps: cap(nearest(v.fps, PRESENTATION_FPS, DEFAULT_PRESENTATION.fps)),
    resolution: nearest(v.resolution, PRESENTATION_RESOLUTIONS, DEFAULT_PRESENTATION.resolution),
  };
}

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readPresentation(storage: Storage | null = pageStorage(), maxFps = Infinity): PresentationSettings {
  try {
    const text = storage?.getItem(PRESENTATION_KEY);
    return normalisePresentation(text == null ? null : JSON.parse(text), maxFps);
  } catch {
    return normalisePresentation(null, maxFps);
  }
}

export function writePresentation(settings: PresentationSettings, storage: Storage | null = pageStorage()): void {
  try {
    storage?.setItem(PRESENTATION_KEY, JSON.stringify({ fps: settings.fps, resolution: settings.resolution }));
  } catch {
    // a full or refused storage keeps the settings for this page only
  }
}

export function samePresentation(a: PresentationSettings, b: PresentationSettings): boolean {
  return a.fps === b.fps && a.resolution === b.resolution;
}

export function presentationSize(settings: PresentationSettings): { width: number; height: number } {
  if (settings.resolution >= 1440) return { width: 2560, height: 1440 };
  if (settings.resolution >= 1080) return { width: 1920, height: 1080 };
  return { width: 1280, height: 720 };
}

export function presentationHint(settings: PresentationSettings): 'motion' | 'detail' {
  return settings.fps >= 60 ? 'motion' : 'detail';
}

export function screenBitrate(settings: PresentationSettings): number {
  const base = settings.resolution >= 1440 ? 18_000_000 : settings.resolution >= 1080 ? 12_000_000 : 6_000_000;
  const factor = settings.fps >= 120 ? 2 : settings.fps >= 60 ? 1.35 : settings.fps < 30 ? 0.8 : 1;
  return Math.round(base * factor);
}

/** The video constraints of a share: exact pins minimum, ideal and maximum; preferred only the last two. */
export function presentationConstraints(settings: PresentationSettings, form: 'exact' | 'preferred'): MediaTrackConstraints {
  const { width, height } = presentationSize(settings);
  const range = (n: number) => (form === 'exact' ? { min: n, ideal: n, max: n } : { ideal: n, max: n });
  return { frameRate: range(settings.fps), height: range(height), width: range(width) };
}
