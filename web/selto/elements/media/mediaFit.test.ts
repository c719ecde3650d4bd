import { describe, expect, it } from 'vitest';
import { formatAudioTime, clampVolume } from './audioTime';
import { fitMedia, keyMediaSize, pointerMediaSize } from './mediaFit';
import { displayTypeFor } from './MediaLoader';

describe('media sizes', () => {
  it.each([
    ['Right on a 720 × 405 video', 'ArrowRight', false, { width: 720, height: 405 }, { width: 720, height: 405 }],
    ['Left on a 720 × 405 video', 'ArrowLeft', false, { width: 720, height: 405 }, { width: 708, height: 398 }],
    ['Shift+Left steps by 40', 'ArrowLeft', true, { width: 400, height: 200 }, { width: 360, height: 180 }],
  ])('%s', (_name, key, shift, size, expected) => {
    expect(keyMediaSize(key as string, shift as boolean, size)).toEqual(expected);
  });

  it('never goes below 120 × 72 nor above 720 × 560 or the host bounds', () => {
    expect(fitMedia({ width: 400, height: 300 }, 0.01)).toEqual({ width: 120, height: 90 });
    expect(fitMedia({ width: 400, height: 300 }, 10)).toEqual({ width: 720, height: 540 });
    expect(fitMedia({ width: 400, height: 300 }, 10, 300, 560)).toEqual({ width: 300, height: 225 });
    expect(keyMediaSize('Enter', false, { width: 400, height: 300 })).toBeNull();
  });

  it('takes the pointer factor from the axis that moved most', () => {
    expect(pointerMediaSize({ width: 400, height: 200 }, 40, 5)).toEqual({ width: 440, height: 220 });
    expect(pointerMediaSize({ width: 400, height: 200 }, 5, 40)).toEqual({ width: 480, height: 240 });
  });
});

describe('audio player values', () => {
  it.each([
    [65, '1:05'],
    [4500, '75:00'],
    [Number.NaN, '0:00'],
    [-3, '0:00'],
    [Infinity, '0:00'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatAudioTime(seconds)).toBe(text);
  });

  it('clamps the volume and reads junk as full volume', () => {
    expect([clampVolume(2), clampVolume(-1), clampVolume('x'), clampVolume(0.4)]).toEqual([1, 0, 1, 0.4]);
  });
});

describe('display types', () => {
  it.each([
    ['image', 'image/png', 'image/png'],
    ['image', 'image/*', 'image/png'],
    ['image', 'text/html', 'image/png'],
    ['gif', 'application/xhtml+xml', 'image/gif'],
    ['video', 'video/webm; codecs=vp9', 'video/webm'],
    ['video', 'image/svg+xml', 'video/mp4'],
    ['audio', 'text/javascript', 'audio/mpeg'],
  ] as const)('%s stored as %s shows as %s', (kind, stored, shown) => {
    expect(displayTypeFor(kind, stored)).toBe(shown);
  });
});
