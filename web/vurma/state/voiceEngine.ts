// What the Vurma state asks of the call engine (`VoiceEngine` of `../calls/`), narrowed so the
// state's tests can stand in a fake.
import type { VoiceSnapshot } from '../calls/voiceSnapshot';
import { idleVoiceSnapshot } from '../calls/voiceSnapshot';

export type { VoicePhase, VoiceParticipant as VoiceParticipantView, VoiceSnapshot } from '../calls/voiceSnapshot';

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
  configurePresentation(settings: VoiceSnapshot['presentation']): void;
  configure(mediaSettings: unknown): void;
}

export const IDLE_VOICE: VoiceSnapshot = Object.freeze(idleVoiceSnapshot());
