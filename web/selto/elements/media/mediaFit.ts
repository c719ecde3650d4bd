// Media keep their proportions when resized, between 120 × 72 and 720 × 560 (or the host's bounds).
import { CANVAS_WIDTH } from '../../canvas/geometry';

export const MEDIA_MIN_WIDTH = 120;
export const MEDIA_MIN_HEIGHT = 72;
export const MEDIA_MAX_WIDTH = 720;
export const MEDIA_MAX_HEIGHT = 560;

export interface MediaSize {
  width: number;
  height: number;
}

export function fitMedia(size: MediaSize, factor: number, maxWidth = MEDIA_MAX_WIDTH, maxHeight = MEDIA_MAX_HEIGHT): MediaSize {
  const a = Math.max(size.width, MEDIA_MIN_WIDTH);
  const b = Math.max(size.height, MEDIA_MIN_HEIGHT);
  const lowest = Math.max(MEDIA_MIN_WIDTH / a, MEDIA_MIN_HEIGHT / b);
  const highest = Math.min(
    Math.max(MEDIA_MIN_WIDTH, Math.min(MEDIA_MAX_WIDTH, maxWidth)) / a,
    Math.max(MEDIA_MIN_HEIGHT, Math.min(MEDIA_MAX_HEIGHT, maxHeight)) / b,
  );
  const f = Number.isFinite(factor) ? factor : 1;
  const clamped = Math.min(Math.max(f, lowest), Math.max(lowest, highest));
  return { width: Math.round(a * clamped), height: Math.round(b * clamped) };
}

/** Pointer resize: the factor follows the axis the pointer moved most along. */
export function pointerMediaSize(start: MediaSize, dx: number, dy: number, maxWidth?: number, maxHeight?: number): MediaSize {
  const factor = Math.abs(dx) >= Math.abs(dy) ? (start.width + dx) / Math.max(start.width, 1) : (start.height + dy) / Math.max(start.height, 1);
  return fitMedia(start, factor, maxWidth, maxHeight);
}

/** Keyboard resize on the focused handle, or null for keys other than the arrows. */
export function keyMediaSize(key: string, shift: boolean, size: MediaSize, maxWidth?: number, maxHeight?: number): MediaSize | null {
  if (!['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(key)) return null;
  const magnitude = shift ? 40 : 12;
  const step = key === 'ArrowLeft' || key === 'ArrowUp' ? -magnitude : magnitude;
  const factor = 1 + step / Math.max(size.width, size.height, 1);
  return fitMedia(size, factor, maxWidth, maxHeight);
}

export const MAIN_MEDIA_BOUNDS = { maxWidth: MEDIA_MAX_WIDTH, maxHeight: MEDIA_MAX_HEIGHT, canvasWidth: CANVAS_WIDTH };
