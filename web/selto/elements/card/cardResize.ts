// The size rules of a card's resize handle.
import { CANVAS_HEIGHT, CANVAS_WIDTH, clamp } from '../../canvas/geometry';

export const CARD_MIN_WIDTH = 32;
export const CARD_MIN_HEIGHT = 28;
export const CARD_KEY_STEP = 12;
export const CARD_KEY_STEP_LARGE = 40;

export interface CardSize {
  width: number;
  height: number;
}

export interface CardBounds {
  minWidth: number;
  minHeight: number;
  maxWidth: number;
  maxHeight: number;
}

export function cardBounds(card: { x: number; y: number }, maxWidth?: number, maxHeight?: number): CardBounds {
  return {
    minWidth: CARD_MIN_WIDTH,
    minHeight: CARD_MIN_HEIGHT,
    maxWidth: Math.max(CARD_MIN_WIDTH, maxWidth ?? CANVAS_WIDTH - card.x - 40),
    maxHeight: Math.max(CARD_MIN_HEIGHT, maxHeight ?? CANVAS_HEIGHT - card.y - 40),
  };
}

export function clampCardSize(size: CardSize, bounds: CardBounds): CardSize {
  return {
    width: Math.round(clamp(size.width, bounds.minWidth, bounds.maxWidth)),
    height: Math.round(clamp(size.height, bounds.minHeight, bounds.maxHeight)),
  };
}

/** The size an arrow key on the focused handle gives, or null for other keys. */
export function cardKeySize(key: string, shift: boolean, from: CardSize, bounds: CardBounds): CardSize | null {
  const step = shift ? CARD_KEY_STEP_LARGE : CARD_KEY_STEP;
  const delta: Record<string, [number, number]> = {
    ArrowRight: [step, 0],
    ArrowLeft: [-step, 0],
    ArrowDown: [0, step],
    ArrowUp: [0, -step],
  };
  const d = delta[key];
  if (!d) return null;
  return clampCardSize({ width: from.width + d[0], height: from.height + d[1] }, bounds);
}
