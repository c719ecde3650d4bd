// Tracks and streams of the native engine, in the shape of the page's own media objects, so the
// call code handles them as it handles the browser's.
import type { CallBridge } from './callBridge';

export interface EngineTrackInfo {
  id: string;
  kind: 'audio' | 'video';
  label: string;
  enabled?: boolean;
  readyState?: 'live' | 'ended';
  contentHint?: string;
  settings?: Record<string, unknown>;
}

type Listener = (event: Event) => void;

/** The listener lists of the events a track or a stream tells. */
class Listened {
  readonly #byType = new Map<string, Set<Listener>>();

  addEventListener(type: string, listener: Listener): void {
    if (!this.#byType.has(type)) this.#byType.set(type, new Set());
    this.#byType.get(type)!.add(listener);
  }

  removeEventListener(type: string, listener: Listener): void {
    this.#byType.get(type)?.delete(listener);
  }

  protected fire(type: string, event: Event): void {
    for (const listener of [...(this.#byType.get(type) ?? [])]) listener(event);
  }
}

function overconstrained(message: string): Error {
  return Object.assign(new Error(message), { name: 'OverconstrainedError' });
}

/**
 * A track of the engine. Local tracks (the engine's captures) send their changes to the engine;
 * remote ones are ended by the engine's events.
 */
export class EngineTrack extends Listened {
  readonly id: string;
  readonly kind: 'audio' | 'video';
  readonly label: string;
  readonly remote: boolean;
  readyState: 'live' | 'ended';
  onended: ((event: Event) => void) | null = null;
  #enabled: boolean;
  #contentHint: string;
  #settings: Record<string, unknown>;
  readonly #bridge: CallBridge | null;

  constructor(info: EngineTrackInfo, bridge: CallBridge | null, remote: boolean) {
    super();
    this.id = info.id;
    this.kind = info.kind;
    this.label = info.label;
    this.remote = remote;
    this.readyState = info.readyState ?? 'live';
    this.#enabled = info.enabled ?? true;
    this.#contentHint = info.contentHint ?? '';
    this.#settings = { ...(info.settings ?? {}) };
    this.#bridge = remote ? null : bridge;
  }

  get enabled(): boolean {
    return this.#enabled;
  }

  set enabled(value: boolean) {
    this.#enabled = value;
    this.#bridge?.call('track', { track: this.id, enabled: value }).catch(() => undefined);
  }

  get contentHint(): string {
    return this.#contentHint;
  }

  set contentHint(value: string) {
    this.#contentHint = value;
    this.#bridge?.call('track', { track: this.id, contentHint: value }).catch(() => undefined);
  }

  getSettings(): MediaTrackSettings {
    return { ...this.#settings } as MediaTrackSettings;
  }

  /** Refused, as an `OverconstrainedError`, when the engine cannot meet the constraints. */
  async applyConstraints(constraints: MediaTrackConstraints = {}): Promise<void> {
    if (!this.#bridge) return;
    let answer: EngineTrackInfo;
    try {
      answer = await this.#bridge.call<EngineTrackInfo>('track', { track: this.id, constraints });
    } catch (error) {
      throw overconstrained(typeof error === 'string' ? error : 'The constraints cannot be met by this source.');
    }
    this.#settings = { ...(answer?.settings ?? this.#settings) };
  }

  stop(): void {
    if (this.readyState === 'ended') return;
    this.readyState = 'ended';
    this.#bridge?.call('stopTrack', { track: this.id }).catch(() => undefined);
  }

  /** The engine ended the track (the far side stopped sending, or the source went away). */
  end(): void {
    if (this.readyState === 'ended') return;
    this.readyState = 'ended';
    const event = new Event('ended');
    this.onended?.(event);
    this.fire('ended', event);
  }
}

let streamSerial = 0;

export class EngineStream extends Listened {
  readonly id: string;
  onremovetrack: ((event: Event) => void) | null = null;
  readonly #tracks: EngineTrack[] = [];

  constructor(tracks: EngineTrack[] = [], id?: string) {
    super();
    this.id = id ?? `engine-stream-${++streamSerial}`;
    for (const track of tracks) this.addTrack(track);
  }

  get active(): boolean {
    return this.#tracks.some((t) => t.readyState === 'live');
  }

  getTracks(): EngineTrack[] {
    return [...this.#tracks];
  }

  getAudioTracks(): EngineTrack[] {
    return this.#tracks.filter((t) => t.kind === 'audio');
  }

  getVideoTracks(): EngineTrack[] {
    return this.#tracks.filter((t) => t.kind === 'video');
  }

  getTrackById(id: string): EngineTrack | null {
    return this.#tracks.find((t) => t.id === id) ?? null;
  }

  addTrack(track: EngineTrack): void {
    if (!this.#tracks.includes(track)) this.#tracks.push(track);
  }

  removeTrack(track: EngineTrack): void {
    const at = this.#tracks.indexOf(track);
    if (at >= 0) this.#tracks.splice(at, 1);
  }

  /** A removal by the engine, which tells the stream's listeners as the browser's `removetrack`. */
  dropTrack(track: EngineTrack): void {
    if (!this.#tracks.includes(track)) return;
    this.removeTrack(track);
    const event = Object.assign(new Event('removetrack'), { track });
    this.onremovetrack?.(event);
    this.fire('removetrack', event);
  }
}

export const asTrack = (t: EngineTrack) => t as unknown as MediaStreamTrack;
export const asStream = (s: EngineStream) => s as unknown as MediaStream;
export const engineTrackOf = (t: MediaStreamTrack | null) => (t instanceof EngineTrack ? t : null);
