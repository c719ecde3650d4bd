import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import {
  normalisePresentation,
  presentationConstraints,
  presentationHint,
  presentationSize,
  PRESENTATION_KEY,
  readPresentation,
  screenBitrate,
  writePresentation,
} from './presentation';

describe('presentation settings', () => {
  it.each([
    ['the defaults for nothing', undefined, { fps: 30, resolution: 1080 }],
    ['the defaults for an array', [60, 720], { fps: 30, resolution: 1080 }],
    ['the default for a frame rate written as text', { fps: '60', resolution: 720 }, { fps: 30, resolution: 720 }],
    ['the nearest allowed values', { fps: 1000, resolution: 1 }, { fps: 120, resolution: 720 }],
    ['the smaller value on a tie', { fps: 45, resolution: 900 }, { fps: 30, resolution: 720 }],
    ['the default for a value that is not finite', { fps: Number.NaN, resolution: Infinity }, { fps: 30, resolution: 1080 }],
    ['allowed values as they are', { fps: 24, resolution: 1440 }, { fps: 24, resolution: 1440 }],
  ])('normalising gives %s', (_name, value, expected) => {
    expect(normalisePresentation(value)).toEqual(expected);
  });

  it.each([
    ['text that is not JSON', 'fps=60', { fps: 30, resolution: 1080 }],
    ['a stored text frame rate', '{"fps":"60","resolution":1440}', { fps: 30, resolution: 1440 }],
    ['out-of-range numbers', '{"fps":1000,"resolution":1}', { fps: 120, resolution: 720 }],
  ])('reading %s', (_name, text, expected) => {
    const storage = new MemoryStorage();
    storage.setItem(PRESENTATION_KEY, text);
    expect(readPresentation(storage)).toEqual(expected);
  });

  it.each([
    ['a stored 120 as 60', '{"fps":120,"resolution":1440}', { fps: 60, resolution: 1440 }],
    ['an out-of-range frame rate as 60', '{"fps":1000,"resolution":720}', { fps: 60, resolution: 720 }],
    ['a stored 60 as it is', '{"fps":60,"resolution":1080}', { fps: 60, resolution: 1080 }],
    ['nothing stored as the defaults', null, { fps: 30, resolution: 1080 }],
  ])('a platform that captures at most 60 FPS reads %s', (_name, text, expected) => {
    const storage = new MemoryStorage();
    if (text !== null) storage.setItem(PRESENTATION_KEY, text);
    expect(readPresentation(storage, 60)).toEqual(expected);
  });

  it('stores the normalised settings under their key and survives a refused write', () => {
    const storage = new MemoryStorage();
    expect(readPresentation(storage)).toEqual({ fps: 30, resolution: 1080 });
    writePresentation({ fps: 60, resolution: 1440 }, storage);
    expect(storage.getItem(PRESENTATION_KEY)).toBe('{"fps":60,"resolution":1440}');
    storage.failWrites = true;
    expect(() => writePresentation({ fps: 15, resolution: 720 }, storage)).not.toThrow();
    expect(readPresentation(storage)).toEqual({ fps: 60, resolution: 1440 });
  });

  it.each([
    [1440, 60, 2560, 1440, 'motion', 24_300_000],
    [720, 24, 1280, 720, 'detail', 4_800_000],
    [1080, 30, 1920, 1080, 'detail', 12_000_000],
    [1080, 60, 1920, 1080, 'motion', 16_200_000],
    [720, 15, 1280, 720, 'detail', 4_800_000],
    [1440, 120, 2560, 1440, 'motion', 36_000_000],
  ])('%ip at %i fps gives %i × %i, %s, %i bit/s', (resolution, fps, width, height, hint, bitrate) => {
    const settings = { fps, resolution };
    expect(presentationSize(settings)).toEqual({ width, height });
    expect(presentationHint(settings)).toBe(hint);
    expect(screenBitrate(settings)).toBe(bitrate);
  });

  it('pins the exact form and leaves the minimum out of the preferred one', () => {
    const settings = { fps: 60, resolution: 1440 };
    expect(presentationConstraints(settings, 'exact')).toEqual({
      frameRate: { min: 60, ideal: 60, max: 60 },
      height: { min: 1440, ideal: 1440, max: 1440 },
      width: { min: 2560, ideal: 2560, max: 2560 },
    });
    expect(presentationConstraints(settings, 'preferred')).toEqual({
      frameRate: { ideal: 60, max: 60 },
      height: { ideal: 1440, max: 1440 },
      width: { ideal: 2560, max: 2560 },
    });
  });
});
