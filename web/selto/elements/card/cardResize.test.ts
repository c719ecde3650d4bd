import { describe, expect, it } from 'vitest';
import { cardBounds, cardKeySize, clampCardSize } from './cardResize';

describe('card resize', () => {
  const main = cardBounds({ x: 100, y: 100 });

  it('stops at 32 × 28 and at the canvas edge minus 40', () => {
    expect(clampCardSize({ width: -500, height: 1 }, main)).toEqual({ width: 32, height: 28 });
    expect(cardBounds({ x: 47_900, y: 0 }).maxWidth).toBe(60);
  });

  it.each([
    ['ArrowRight', false, { width: 152, height: 90 }],
    ['ArrowRight', true, { width: 180, height: 90 }],
    ['ArrowUp', false, { width: 140, height: 78 }],
    ['Tab', false, null],
  ])('%s (shift %s)', (key, shift, expected) => {
    expect(cardKeySize(key as string, shift as boolean, { width: 140, height: 90 }, main)).toEqual(expected);
  });

  it('still gives the clamped size for a key at the bound', () => {
    expect(cardKeySize('ArrowLeft', false, { width: 32, height: 90 }, main)).toEqual({ width: 32, height: 90 });
  });

  it('uses the panel bounds a nested canvas passes', () => {
    expect(cardBounds({ x: 10, y: 10 }, 20, 10)).toMatchObject({ maxWidth: 32, maxHeight: 28 });
  });
});
