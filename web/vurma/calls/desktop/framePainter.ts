// Video of the engine in the page: the newest JPEG frame of a track, at the size its tile shows
// in device pixels, drawn on a canvas whose `captureStream()` is what the tile's <video> plays.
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

export class FramePainter {
  readonly stream: MediaStream;
  readonly #bridge: CallBridge;
  readonly #track: string;
  readonly #canvas: HTMLCanvasElement;
  readonly #captured: CanvasCaptureMediaStreamTrack | undefined;
  #box = { width: 0, height: 0 };
  #after = 0;
  #running = true;

  constructor(bridge: CallBridge, track: string) {
    this.#bridge = bridge;
    this.#track = track;
    this.#canvas = document.createElement('canvas');
    this.#canvas.width = 2;
    this.#canvas.height = 2;
    // Each drawn frame is handed to the stream by requestFrame(): WebKitGTK's captureStream()
    // without a rate passed on about one picture in five seconds, so the tile stood still.
    this.stream = this.#canvas.captureStream(0);
    this.#captured = this.stream.getVideoTracks()[0] as CanvasCaptureMediaStreamTrack | undefined;
    void this.#loop();
  }

  /** The size the tile shows, in device pixels; asked again on resize and full screen. */
  resize(width: number, height: number): void {
    this.#box = { width: Math.round(width), height: Math.round(height) };
  }

  stop(): void {
    this.#running = false;
    for (const track of this.stream.getTracks()) track.stop();
  }

  async #loop(): Promise<void> {
    const progress = progressOf(this.#track);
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
      progress.got += 1;
      progress.lastGotAt = receivedAt;
      this.#after = frame.seq;
      try {
        const bitmap = await createImageBitmap(new Blob([bytesOf(frame.jpeg) as BlobPart], { type: 'image/jpeg' }));
        if (this.#canvas.width !== bitmap.width || this.#canvas.height !== bitmap.height) {
          this.#canvas.width = bitmap.width;
          this.#canvas.height = bitmap.height;
        }
        this.#canvas.getContext('2d')?.drawImage(bitmap, 0, 0);
        bitmap.close();
        this.#captured?.requestFrame?.();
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
      } catch {
        // a frame that does not decode is skipped
        progress.failed += 1;
      }
    }
  }
}
