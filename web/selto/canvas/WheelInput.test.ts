import { describe, expect, it } from 'vitest';
import { WheelInput, classifyWheel } from './WheelInput';

describe('wheel classification', () => {
  it.each([
    [{ deltaMode: 1, deltaX: 0, deltaY: 3 }, 'mouse'],
    [{ deltaMode: 0, deltaX: 0, deltaY: 4, wheelDeltaY: -240 }, 'mouse'],
    [{ deltaMode: 0, deltaX: 0, deltaY: 4, wheelDeltaY: -100 }, 'trackpad'],
    [{ deltaMode: 0, deltaX: 0.5, deltaY: 50 }, 'mouse'],
    [{ deltaMode: 0, deltaX: 2, deltaY: 50 }, 'trackpad'],
    [{ deltaMode: 0, deltaX: 0, deltaY: 12 }, 'trackpad'],
  ])('%o is a %s', (event, expected) => expect(classifyWheel(event)).toBe(expected));
});

describe('WheelInput', () => {
  it('keeps the device for 140 ms after each wheel event, then classifies again', () => {
    let now = 1_000;
    const input = new WheelInput(() => now);
    const notch = { deltaMode: 0, deltaX: 0, deltaY: 80 };
    expect(input.deviceOf({ deltaMode: 0, deltaX: 2, deltaY: 8 })).toBe('trackpad');
    now += 100;
    expect(input.deviceOf(notch)).toBe('trackpad');
    now += 140;
    expect(input.deviceOf(notch)).toBe('trackpad');
    now += 141;
    expect(input.deviceOf(notch)).toBe('mouse');
  });

  it('measures the viewport once per half second, and again after it was forgotten', () => {
    let now = 1_000;
    const input = new WheelInput(() => now);
    let reads = 0;
    const read = () => ({ rect: { left: reads, top: 0, right: 100, bottom: 100 }, width: 100, height: 100 + reads++ });
    expect(input.measure(read).height).toBe(100);
    now += 500;
    expect(input.measure(read).height).toBe(100);
    now += 1;
    expect(input.measure(read).height).toBe(101);
    input.forgetMeasure();
    expect(input.measure(read).height).toBe(102);
    expect(reads).toBe(3);
  });
});
