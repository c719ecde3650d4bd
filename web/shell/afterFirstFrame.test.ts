import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { afterFirstFrame } from './afterFirstFrame';

describe('afterFirstFrame', () => {
  let frames: FrameRequestCallback[] = [];
  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', (id: number) => {
      frames[id - 1] = () => {};
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
  const drawFrame = () => frames.splice(0).forEach((callback) => callback(0));

  it.each([
    { how: 'after a frame and the task behind it', frame: true, waitMs: 0, ranBy: 1 },
    { how: 'not before the fallback when no frame comes', frame: false, waitMs: 999, ranBy: 0 },
    { how: 'at the fallback when no frame comes', frame: false, waitMs: 1000, ranBy: 1 },
  ])('runs $how, and only once', ({ frame, waitMs, ranBy }) => {
    const run = vi.fn();
    afterFirstFrame(run, 1000);
    if (frame) {
      drawFrame();
      // Past the frame's own work, not inside its callback.
      expect(run).not.toHaveBeenCalled();
    }
    vi.advanceTimersByTime(waitMs);
    expect(run).toHaveBeenCalledTimes(ranBy);
    drawFrame();
    vi.advanceTimersByTime(2000);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('runs nothing once cancelled, at the frame or at the fallback', () => {
    const run = vi.fn();
    const cancel = afterFirstFrame(run, 50);
    cancel();
    drawFrame();
    vi.advanceTimersByTime(100);
    expect(run).not.toHaveBeenCalled();

    const late = vi.fn();
    const cancelLate = afterFirstFrame(late, 50);
    drawFrame();
    cancelLate();
    vi.advanceTimersByTime(100);
    expect(late).not.toHaveBeenCalled();
  });
});
