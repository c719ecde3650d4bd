// What the voice panel and the audio sink make of a voice snapshot, without a DOM.
import type { PresentationSettings } from '../presentation';
import type { VoiceParticipant } from '../voiceSnapshot';

export type TileKind = 'Camera' | 'Screen share';

export interface VideoTile {
  key: string;
  stream: MediaStream;
  kind: TileKind;
}

/** More participants than this switch the grid to its compact form. */
export const FULL_GRID_LIMIT = 6;

export function compactGrid(count: number): boolean {
  return count > FULL_GRID_LIMIT;
}

export function cardName(participant: VoiceParticipant): string {
  return participant.local ? `${participant.username} (You)` : participant.username;
}

export function avatarLetter(username: string): string {
  const first = Array.from(username.trim())[0];
  return first ? first.toUpperCase() : '?';
}

/** Null for the own card and for a connected peer; else the state, in words. */
export function connectionNote(participant: VoiceParticipant): string | null {
  if (participant.local || participant.connection === 'connected') return null;
  if (participant.connection === 'new') return 'Connecting';
  const state = participant.connection;
  return state ? state[0].toUpperCase() + state.slice(1) : null;
}

function tileKind(track: MediaStreamTrack): TileKind {
  const settings = typeof track.getSettings === 'function' ? (track.getSettings() as { displaySurface?: unknown }) : {};
  return settings.displaySurface ? 'Screen share' : 'Camera';
}

/** One tile per stream that has a live video track. */
export function videoTiles(participant: VoiceParticipant): VideoTile[] {
  const tiles: VideoTile[] = [];
  for (const stream of participant.streams) {
    const track = stream.getVideoTracks().find((t) => t.readyState === 'live');
    if (track) tiles.push({ key: stream.id, stream, kind: tileKind(track) });
  }
  return tiles;
}

export interface RemoteAudio {
  key: string;
  stream: MediaStream;
}

/** One audio element per remote stream that carries audio; own streams are never played back. */
export function remoteAudio(participants: readonly VoiceParticipant[]): RemoteAudio[] {
  const out: RemoteAudio[] = [];
  for (const participant of participants) {
    if (participant.local) continue;
    for (const stream of participant.streams) {
      if (stream.getAudioTracks().length > 0) out.push({ key: `${participant.peerId}:${stream.id}`, stream });
    }
  }
  return out;
}

export function sinkVolume(speakerVolume: number): number {
  if (!Number.isFinite(speakerVolume)) return 1;
  return Math.min(1, Math.max(0, speakerVolume / 100));
}

export function withPresentation(current: PresentationSettings, field: keyof PresentationSettings, value: number): PresentationSettings {
  return { ...current, [field]: value };
}
