// What the Vurma state asks of the call engine. Until calls arrive the controller runs the idle
// engine below, which refuses to join and does nothing else.

export type VoicePhase = 'idle' | 'joining' | 'connected' | 'error';

export interface VoiceParticipantView {
  readonly peerId: string;
  readonly username: string;
  readonly local: boolean;
  readonly connection: string;
  readonly speaking: boolean;
  readonly streams: readonly MediaStream[];
}

export interface VoiceSnapshot {
  readonly phase: VoicePhase;
  readonly participants: readonly VoiceParticipantView[];
  readonly error: string | null;
  readonly muted: boolean;
  readonly deafened: boolean;
  readonly cameraOn: boolean;
  readonly screenOn: boolean;
  readonly screenAudio: boolean;
  readonly presentation: unknown;
}

export interface VoiceEngine {
  readonly snapshot: VoiceSnapshot;
  subscribe(listener: (snapshot: VoiceSnapshot) => void): () => void;
  join(spaceId: string, roomId: string): Promise<boolean>;
  leave(): Promise<void>;
  preview(spaceId: string, roomId: string): void;
  toggleMute(): void;
  toggleDeafen(): void;
  toggleCamera(): void;
  toggleScreen(): void;
  configurePresentation(settings: unknown): void;
  configure(mediaSettings: unknown): void;
}

export const IDLE_VOICE: VoiceSnapshot = Object.freeze({
  phase: 'idle',
  participants: [],
  error: null,
  muted: false,
  deafened: false,
  cameraOn: false,
  screenOn: false,
  screenAudio: false,
  presentation: null,
});

export const VOICE_UNAVAILABLE = 'Voice calls are not available in this version of Trelvo yet.';

export class IdleVoiceEngine implements VoiceEngine {
  #snapshot: VoiceSnapshot = IDLE_VOICE;
  readonly #listeners = new Set<(snapshot: VoiceSnapshot) => void>();

  get snapshot(): VoiceSnapshot {
    return this.#snapshot;
  }

  subscribe(listener: (snapshot: VoiceSnapshot) => void): () => void {
    this.#listeners.add(listener);
    listener(this.#snapshot);
    return () => this.#listeners.delete(listener);
  }

  #publish(next: VoiceSnapshot): void {
    this.#snapshot = next;
    for (const listener of this.#listeners) listener(next);
  }

  async join(): Promise<boolean> {
    this.#publish({ ...IDLE_VOICE, phase: 'error', error: VOICE_UNAVAILABLE });
    return false;
  }

  async leave(): Promise<void> {
    if (this.#snapshot !== IDLE_VOICE) this.#publish(IDLE_VOICE);
  }

  preview(): void {}
  toggleMute(): void {}
  toggleDeafen(): void {}
  toggleCamera(): void {}
  toggleScreen(): void {}
  configurePresentation(): void {}
  configure(): void {}
}
