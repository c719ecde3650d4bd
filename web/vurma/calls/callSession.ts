// What the call engine shares with its mesh and its local media: the call generation, the
// snapshot and the ways to publish it.
import type { Generation } from '../../shell/state/Generation';
import type { SpeakingDetector } from './callMedia';
import type { SoundCue } from './soundCues';
import type { VoiceSnapshot } from './voiceSnapshot';

export interface CallSession {
  /** Advanced by each join and leave: a step that started under an older value is dropped. */
  readonly generation: Generation;
  readonly snapshot: VoiceSnapshot;
  /** The own id while in a call. */
  readonly peerId: string | null;
  readonly speaking: SpeakingDetector;
  publish(patch: Partial<VoiceSnapshot>): void;
  /** Publishes the participants as they are now, with `extra`; nothing while idle. */
  publishParticipants(extra?: Partial<VoiceSnapshot>): void;
  cue(cue: SoundCue): void;
}
