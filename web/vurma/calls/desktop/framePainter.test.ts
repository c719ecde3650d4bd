import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CallBridge } from './callBridge';
import { FramePainter } from './framePainter';

/** The page's clock, moved by the tests' bridges. */
let clock = 0;

/**
 * A bridge that answers the given frames one after another, `everyMs` apart on the page's clock,
 * then holds the next ask until the test ends.
 */
function framesBridge(count: number, everyMs = 1000 / 30): CallBridge {
  let asked = 0;
  return {
    call: <T>() => {
      asked += 1;
      if (asked > count) return new Promise<T>(() => undefined);
      clock += everyMs;
      return Promise.resolve({ frame: { seq: asked, width: 4, height: 2, jpeg: btoa(`frame ${asked}`) } } as T);
    },
  };
}

interface FakeCanvas {
  width: number;
  height: number;
  drawn: string[];
  /** The options of each context asked for. */
  contexts: unknown[];
  captured: unknown[];
  requestFrame: ReturnType<typeof vi.fn>;
}

/** Canvases the painters make, each noting the frames drawn on it by the text each frame carried. */
function fakeCanvases(): FakeCanvas[] {
  const made: FakeCanvas[] = [];
  const create = document.createElement.bind(document);
  vi.spyOn(document, 'createElement').mockImplementation(((tag: string) => {
    if (tag !== 'canvas') return create(tag);
    const requestFrame = vi.fn();
    const track = { kind: 'video', requestFrame, stop: vi.fn() };
    const canvas: FakeCanvas & Record<string, unknown> = {
      width: 0,
      height: 0,
      drawn: [],
      contexts: [],
      captured: [],
      requestFrame,
      getContext: (kind: string, options?: unknown) => {
        canvas.contexts.push({ kind, options });
        return { drawImage: (bitmap: { text: string }) => canvas.drawn.push(bitmap.text) };
      },
      captureStream: (...rate: unknown[]) => {
        canvas.captured.push(...rate);
        return { getVideoTracks: () => [track], getTracks: () => [track] };
      },
    };
    made.push(canvas);
    return canvas as unknown as HTMLElement;
  }) as typeof document.createElement);
  return made;
}

/** Animation frames run by hand, at the times given. */
function animationFrames() {
  let callbacks: FrameRequestCallback[] = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => callbacks.push(callback));
  return {
    run(now: number) {
      const due = callbacks;
      callbacks = [];
      for (const callback of due) callback(now);
    },
    get waiting() {
      return callbacks.length;
    },
  };
}

describe('FramePainter', () => {
  beforeEach(() => {
    clock = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => clock);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('draws the new frames of every painter at one animation frame, one frame a painter a pass, at most one pass a tick', async () => {
    const canvases = fakeCanvases();
    const frames = animationFrames();
    const decoded: string[] = [];
    vi.stubGlobal('createImageBitmap', async (blob: Blob) => {
      const text = await blob.text();
      decoded.push(text);
      return { width: 4, height: 2, text, close: vi.fn() };
    });

    // The own camera has one frame; the remote track two at once, then a third: the oldest of
    // three is dropped, the other two drawn a tick apart.
    const own = new FramePainter(framesBridge(1), 'p0-l1');
    const remote = new FramePainter(framesBridge(3), 'p1-r1');
    await vi.waitFor(() => expect(decoded).toHaveLength(4));
    expect(canvases.map((c) => c.drawn)).toEqual([[], []]);

    frames.run(1000);
    expect(canvases.map((c) => c.drawn)).toEqual([['frame 1'], ['frame 2']]);
    expect([canvases[0].width, canvases[0].height]).toEqual([4, 2]);
    // Too soon for the next pass; the remote track's last frame waits for it.
    frames.run(1016);
    expect(canvases.map((c) => c.drawn)).toEqual([['frame 1'], ['frame 2']]);
    frames.run(1033);
    expect(canvases.map((c) => c.drawn)).toEqual([['frame 1'], ['frame 2', 'frame 3']]);
    // Each canvas is drawn in memory, asked for once: an accelerated one went through the software
    // GL rasterizer for every frame where the app paints without a GPU.
    const inMemory = [{ kind: '2d', options: { willReadFrequently: true } }];
    expect(canvases.map((c) => c.contexts)).toEqual([inMemory, inMemory]);
    // Nothing new, no pass: the clock waits for the next frame.
    expect(frames.waiting).toBe(0);
    own.stop();
    remote.stop();
  });

  it('keeps a frame that comes early in a tick for the next one', async () => {
    const canvases = fakeCanvases();
    const frames = animationFrames();
    let release: () => void = () => undefined;
    let release2: () => void = () => undefined;
    let asked = 0;
    const answer = <T>(seq: number) => ({ frame: { seq, width: 4, height: 2, jpeg: btoa(`frame ${seq}`) } }) as T;
    const bridge: CallBridge = {
      call: <T>() => {
        asked += 1;
        clock += 1000 / 30;
        if (asked === 2) return new Promise<T>((resolve) => (release = () => resolve(answer<T>(2))));
        if (asked === 3) return new Promise<T>((resolve) => (release2 = () => resolve(answer<T>(3))));
        if (asked === 4) return Promise.resolve(answer<T>(4));
        if (asked > 4) return new Promise<T>(() => undefined);
        return Promise.resolve(answer<T>(1));
      },
    };
    let decoded = 0;
    const decodedCount = () => decoded;
    vi.stubGlobal('createImageBitmap', async (blob: Blob) => {
      decoded += 1;
      return { width: 4, height: 2, text: await blob.text(), close: vi.fn() };
    });
    const painter = new FramePainter(bridge, 'p1-r1');
    await vi.waitFor(() => expect(frames.waiting).toBe(1));
    frames.run(2000);
    expect(canvases[0].drawn).toEqual(['frame 1']);

    release();
    await vi.waitFor(() => expect(frames.waiting).toBe(1));
    // 16 ms after the last pass is too soon; the frame waits for the animation frame after it.
    frames.run(2016);
    expect(canvases[0].drawn).toEqual(['frame 1']);
    expect(frames.waiting).toBe(1);
    frames.run(2033);
    expect(canvases[0].drawn).toEqual(['frame 1', 'frame 2']);

    // Two frames within a tick: the first is drawn at the next animation frame, however soon.
    release2();
    await vi.waitFor(() => expect(decodedCount()).toBe(4));
    frames.run(2050);
    expect(canvases[0].drawn).toEqual(['frame 1', 'frame 2', 'frame 3']);
    frames.run(2066);
    expect(canvases[0].drawn).toEqual(['frame 1', 'frame 2', 'frame 3']);
    frames.run(2083);
    expect(canvases[0].drawn).toEqual(['frame 1', 'frame 2', 'frame 3', 'frame 4']);
    painter.stop();
  });

  it('draws a track whose frames come at 60 a second at every animation frame', async () => {
    const canvases = fakeCanvases();
    const frames = animationFrames();
    let decoded = 0;
    vi.stubGlobal('createImageBitmap', async (blob: Blob) => {
      decoded += 1;
      return { width: 4, height: 2, text: await blob.text(), close: vi.fn() };
    });
    const share = new FramePainter(framesBridge(6, 1000 / 60), 'p1-r2');
    await vi.waitFor(() => expect(decoded).toBe(6));
    // The two newest are kept, and drawn one animation frame apart, where a camera's wait a tick.
    frames.run(5000);
    frames.run(5000 + 1000 / 60);
    expect(canvases[0].drawn).toEqual(['frame 5', 'frame 6']);
    share.stop();
  });

  it('hands every drawn frame to its stream itself, as a stream at its own rate stood still in WebKitGTK', async () => {
    const canvases = fakeCanvases();
    const frames = animationFrames();
    vi.stubGlobal('createImageBitmap', async (blob: Blob) => ({ width: 4, height: 2, text: await blob.text(), close: vi.fn() }));
    const painter = new FramePainter(framesBridge(1), 'p1-r1');
    expect(painter.stream.getVideoTracks()).toHaveLength(1);
    await vi.waitFor(() => expect(frames.waiting).toBe(1));
    frames.run(9000);
    expect(canvases[0].captured).toEqual([0]);
    expect(canvases[0].drawn).toEqual(['frame 1']);
    expect(canvases[0].requestFrame).toHaveBeenCalledTimes(1);
    painter.stop();
  });
});
