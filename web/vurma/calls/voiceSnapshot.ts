// The call state the voice engine publishes, and the engine operations its readers call.
import type { MediaSettings } from '../../shell/preferences/MediaSettings';
import { DEFAULT_PRESENTATION, type PresentationSettings } from './presentation';

export type VoicePhase = 'idle' | 'joining' | 'connected' | 'error';

export interface VoiceParticipant {
  /** `local` for the own entry, `new` for a previewed one, else the peer connection's state. */
  readonly connection: string;
  readonly local: boolean;
  readonly peerId: string;
  readonly speaking: boolean;
  /** Remote: every stream received from that peer. Own: the camera and the screen, never the microphone. */
  readonly streams: readonly MediaStream[];
  /** As the room host reports it; shown as text. */
  readonly username: string;
}

export interface VoiceSnapshot {
  readonly cameraOn: boolean;
  readonly deafened: boolean;
  readonly error: string | null;
  readonly muted: boolean;
  readonly participants: readonly VoiceParticipant[];
  readonly phase: VoicePhase;
  readonly presentation: PresentationSettings;
  readonly screenAudio: boolean;
  readonly screenOn: boolean;
}

export function idleVoiceSnapshot(presentation: PresentationSettings = DEFAULT_PRESENTATION): VoiceSnapshot {
  return {
    cameraOn: false,
    deafened: false,
    error: null,
    muted: false,
    participants: [],
    phase: 'idle',
    presentation: { fps: presentation.fps, resolution: presentation.resolution },
    screenAudio: false,
    screenOn: false,
  };
}

/** What the Vurma state calls on the engine. */
export interface VoiceEngineApi {
  readonly snapshot: VoiceSnapshot;
  subscribe(listener: (snapshot: VoiceSnapshot) => void): () => void;
  preview(spaceId: string, roomId: string): void;
  join(spaceId: string, roomId: string): Promise<boolean>;
  leave(options?: { request?: boolean }): Promise<void>;
  toggleMute(): void;
  toggleDeafen(): void;
  toggleCamera(): Promise<void>;
  toggleScreen(): Promise<void>;
  configure(media: MediaSettings): void;
  configurePresentation(settings: PresentationSettings): void;
}
