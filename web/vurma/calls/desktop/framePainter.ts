// Video of the engine in the page: the newest JPEG frame of a track, at the size its tile shows
// in device pixels, drawn on a canvas the tile shows. Every painter draws on one clock, so that the
// tiles' new pictures reach the screen in one pass of the engine's compositor a tick; without a GPU
// each pass costs about as much whatever changed in it.
import type { CallBridge } from './callBridge';

interface EngineFrame {
  seq: number;
  width: number;
  height: number;
  jpeg: string;
  /** Test builds: when the engine decoded, encoded and answered the frame, in epoch milliseconds. */
  decodedAt?: number;
  encodedAt?: number;
  answeredAt?: number;
}

/** One drawn frame's way from the engine's decoder to the canvas, in epoch milliseconds. */
export interface FrameTiming {
  seq: number;
  width: number;
  height: number;
  bytes: number;
  decodedAt: number;
  encodedAt: number;
  answeredAt: number;
  receivedAt: number;
  drawnAt: number;
}

const KEPT_TIMINGS = 1800;

/**
 * The latest drawn frames of each track whose engine stamps its frames (test builds only), where
 * the benchmarks read them: `window.__trelvoFrameTimings[track]`.
 */
function noteTiming(track: string, timing: FrameTiming): void {
  const store = ((globalThis as { __trelvoFrameTimings?: Record<string, FrameTiming[]> }).__trelvoFrameTimings ??= {});
  const list = (store[track] ??= []);
  list.push(timing);
  if (list.length > KEPT_TIMINGS) list.splice(0, list.length - KEPT_TIMINGS);
}

/** How far one painter got, for a failing test's diagnostics: `window.__trelvoFramePainters[track]`. */
interface PainterProgress {
  asked: number;
  got: number;
  empty: number;
  drawn: number;
  failed: number;
  lastAskedAt: number;
  lastGotAt: number;
  lastDrawnAt: number;
}

function progressOf(track: string): PainterProgress {
  const store = ((globalThis as { __trelvoFramePainters?: Record<string, PainterProgress> }).__trelvoFramePainters ??= {});
  return (store[track] ??= { asked: 0, got: 0, empty: 0, drawn: 0, failed: 0, lastAskedAt: 0, lastGotAt: 0, lastDrawnAt: 0 });
}

const epochNow = () => performance.timeOrigin + performance.now();

function bytesOf(base64: string): Uint8Array {
  const text = atob(base64);
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) out[i] = text.charCodeAt(i);
  return out;
}

/**
 * The one clock every painter draws on: at most one drawing pass per tick, at an animation frame,
 * so the compositor composites all new pictures of a tick at once. A tick is as long as the
 * fastest waiting painter's frames come (a camera's 33 ms at 30 a second, a screen share's 17 ms
 * at 60), never longer than 33 ms, so a slower track's frame waits no longer than a camera's. Each pass draws one frame a painter: frames come unevenly, so a second one within a
 * tick waits for the next, which then comes at the next animation frame, so a late tick does not
 * cost a frame (a third drops the oldest).
 */
const TICK_MS = 1000 / 30;
const SHORTEST_TICK_MS = 1000 / 60 - 1;
const LONGEST_TICK_MS = TICK_MS;
const waiting = new Set<FramePainter>();
let scheduled = false;
let lastTick = 0;

function schedule(): void {
  if (scheduled) return;
  scheduled = true;
  requestAnimationFrame(tick);
}

function tick(now: number): void {
  scheduled = false;
  if (!waiting.size) return;
  // A few milliseconds early still counts: animation frames come at the display's rate, which may
  // not divide the tick.
  const period = Math.min(...[...waiting].map((painter) => painter.frameInterval));
  const behind = [...waiting].some((painter) => painter.behind);
  if (!behind && now - lastTick < period - 6) {
    schedule();
    return;
  }
  lastTick = now;
  const painters = [...waiting];
  waiting.clear();
  for (const painter of painters) painter.drawPending();
  if (waiting.size) schedule();
}

/** Frames a painter keeps decoded for the passes to come; an older one is dropped. */
const KEPT_FRAMES = 2;

interface Pending {
  bitmap: ImageBitmap;
  frame: EngineFrame;
  receivedAt: number;
}

export class FramePainter {
  readonly canvas: HTMLCanvasElement;
  readonly #bridge: CallBridge;
  readonly #track: string;
  #stream: MediaStream | null = null;
  #box = { width: 0, height: 0 };
  #after = 0;
  #running = true;
  readonly #pending: Pending[] = [];
  #lastReceived = 0;
  #drawing: CanvasRenderingContext2D | null = null;
  /** How far apart this track's frames come, in milliseconds, smoothed. */
  frameInterval = TICK_MS;
  readonly #progress: PainterProgress;

  constructor(bridge: CallBridge, track: string) {
    this.#bridge = bridge;
    this.#track = track;
    this.#progress = progressOf(track);
    this.canvas = document.createElement('canvas');
    this.canvas.width = 2;
    this.canvas.height = 2;
    void this.#loop();
  }

  /**
   * The canvas as a stream, for a consumer that needs one. Each drawn frame is handed to it by
   * requestFrame(): WebKitGTK's captureStream() without a rate passed on about one picture in five
   * seconds.
   */
  get stream(): MediaStream {
    this.#stream ??= this.canvas.captureStream(0);
    return this.#stream;
  }

  /** The size the tile shows, in device pixels; asked again on resize and full screen. */
  resize(width: number, height: number): void {
    this.#box = { width: Math.round(width), height: Math.round(height) };
  }

  stop(): void {
    this.#running = false;
    waiting.delete(this);
    for (const pending of this.#pending.splice(0)) pending.bitmap.close();
    for (const track of this.#stream?.getTracks() ?? []) track.stop();
  }

  /**
   * The canvas's context, kept in memory rather than in the engine's accelerated drawing: without a
   * GPU an accelerated canvas draws each frame through the software GL rasterizer on the page's
   * thread, waking all of the rasterizer's threads for a picture the compositor then takes from it
   * again; in memory a frame costs one copy. The picture is decoded on the CPU either way.
   */
  #context(): CanvasRenderingContext2D | null {
    this.#drawing ??= this.canvas.getContext('2d', { willReadFrequently: true });
    return this.#drawing;
  }

  /** Whether a second frame waits behind the one to draw. */
  get behind(): boolean {
    return this.#pending.length > 1;
  }

  /** Draws the oldest decoded frame, at the clock's tick; the next waits for the next tick. */
  drawPending(): void {
    const pending = this.#pending.shift();
    if (this.#pending.length) waiting.add(this);
    if (!pending || !this.#running) {
      pending?.bitmap.close();
      return;
    }
    const { bitmap, frame, receivedAt } = pending;
    const progress = this.#progress;
    try {
      if (this.canvas.width !== bitmap.width || this.canvas.height !== bitmap.height) {
        this.canvas.width = bitmap.width;
        this.canvas.height = bitmap.height;
      }
      this.#context()?.drawImage(bitmap, 0, 0);
    } catch {
      progress.failed += 1;
      return;
    } finally {
      bitmap.close();
    }
    (this.#stream?.getVideoTracks()[0] as CanvasCaptureMediaStreamTrack | undefined)?.requestFrame?.();
    progress.drawn += 1;
    progress.lastDrawnAt = epochNow();
    if (typeof frame.decodedAt === 'number' && typeof frame.encodedAt === 'number' && typeof frame.answeredAt === 'number') {
      noteTiming(this.#track, {
        seq: frame.seq,
        width: frame.width,
        height: frame.height,
        bytes: Math.floor((frame.jpeg.length * 3) / 4),
        decodedAt: frame.decodedAt,
        encodedAt: frame.encodedAt,
        answeredAt: frame.answeredAt,
        receivedAt,
        drawnAt: epochNow(),
      });
    }
  }

  async #loop(): Promise<void> {
    const progress = this.#progress;
    while (this.#running) {
      let frame: EngineFrame | null = null;
      progress.asked += 1;
      progress.lastAskedAt = epochNow();
      try {
        const answer = await this.#bridge.call<{ frame: EngineFrame | null }>('frame', {
          track: this.#track,
          after: this.#after,
          width: this.#box.width,
          height: this.#box.height,
        });
        frame = answer?.frame ?? null;
      } catch {
        // the track ended, or the engine is gone
        this.stop();
        return;
      }
      if (!frame) progress.empty += 1;
      if (!frame || !this.#running) continue;
      const receivedAt = epochNow();
      const gap = this.#lastReceived ? receivedAt - this.#lastReceived : TICK_MS;
      this.#lastReceived = receivedAt;
      this.frameInterval = Math.min(LONGEST_TICK_MS, Math.max(SHORTEST_TICK_MS, this.frameInterval * 0.8 + gap * 0.2));
      progress.got += 1;
      progress.lastGotAt = receivedAt;
      this.#after = frame.seq;
      let bitmap: ImageBitmap;
      try {
        bitmap = await createImageBitmap(new Blob([bytesOf(frame.jpeg) as BlobPart], { type: 'image/jpeg' }));
      } catch {
        // a frame that does not decode is skipped
        progress.failed += 1;
        continue;
      }
      if (!this.#running) {
        bitmap.close();
        return;
      }
      this.#pending.push({ bitmap, frame, receivedAt });
      while (this.#pending.length > KEPT_FRAMES) this.#pending.shift()?.bitmap.close();
      waiting.add(this);
      schedule();
    }
  }
}
