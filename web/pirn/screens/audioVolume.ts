// The audio player's remembered volume and its time labels.
export const VOLUME_KEY = 'trelvo.pirn.audio-volume';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** A decimal from 0 to 1; anything missing, unreadable or not a number reads as full volume. */
export function readVolume(store: Storage | null = storage()): number {
  try {
    const text = store?.getItem(VOLUME_KEY);
    if (text === null || text === undefined || text.trim() === '') return 1;
    const value = Number(text);
    return Number.isFinite(value) && value >= 0 && value <= 1 ? value : 1;
  } catch {
    return 1;
  }
}

export function saveVolume(volume: number, store: Storage | null = storage()): void {
  if (!Number.isFinite(volume)) return;
  try {
    store?.setItem(VOLUME_KEY, String(Math.min(1, Math.max(0, volume))));
  } catch {
    // A volume that cannot be kept starts at full next time.
  }
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '00:00';
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}
