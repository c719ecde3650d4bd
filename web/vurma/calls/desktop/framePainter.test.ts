import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CallBridge } from './callBridge';
import { FramePainter } from './framePainter';

// One JPEG frame, then none: the painter's second ask is held until the test ends.
function oneFrameBridge(): CallBridge {
  let asked = 0;
  return {
    call: <T>() => {
      asked += 1;
      if (asked > 1) return new Promise<T>(() => undefined);
      return Promise.resolve({ frame: { seq: 1, width: 4, height: 2, jpeg: btoa('not decoded here') } } as T);
    },
  };
}

describe('FramePainter', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('hands every drawn frame to its stream itself, as a stream at its own rate stood still in WebKitGTK', async () => {
    const requestFrame = vi.fn();
    const drawImage = vi.fn();
    const rates: unknown[] = [];
    const track = { kind: 'video', requestFrame, stop: vi.fn() };
    const canvas = {
      width: 0,
      height: 0,
      getContext: () => ({ drawImage }),
      captureStream: (...rate: unknown[]) => {
        rates.push(...rate);
        return { getVideoTracks: () => [track], getTracks: () => [track] };
      },
    };
    vi.spyOn(document, 'createElement').mockReturnValueOnce(canvas as unknown as HTMLCanvasElement);
    vi.stubGlobal('createImageBitmap', async () => ({ width: 4, height: 2, close: vi.fn() }));

    const painter = new FramePainter(oneFrameBridge(), 'p1-r1');
    await vi.waitFor(() => expect(requestFrame).toHaveBeenCalledTimes(1));
    expect(rates).toEqual([0]);
    expect(drawImage).toHaveBeenCalledTimes(1);
    expect(drawImage.mock.invocationCallOrder[0]).toBeLessThan(requestFrame.mock.invocationCallOrder[0]);
    expect([canvas.width, canvas.height]).toEqual([4, 2]);
    painter.stop();
  });
});
