// What the mesh reads of a peer's descriptions, and how much of a peer's streams it keeps.

/** A well-behaved peer sends its microphone, its camera and its screen with the screen's audio. */
export const MAX_PEER_STREAMS = 3;
export const MAX_PEER_TRACKS_PER_KIND = 2;

/** The session id of a description's origin line: a connection keeps one for its whole life. */
export function sdpSession(sdp: string | undefined): string | null {
  return /^o=\S+ (\S+)/m.exec(sdp ?? '')?.[1] ?? null;
}

export function sdpUfrags(sdp: string | undefined): string[] {
  return [...(sdp ?? '').matchAll(/^a=ice-ufrag:(\S+)/gm)].map((m) => m[1]);
}

/** Keeps the first tracks of each kind, in the order the streams were first seen, and drops the rest. */
export function trimTracks(streams: Iterable<MediaStream>): void {
  const kept = new Map<string, Set<string>>();
  for (const stream of streams) {
    for (const track of stream.getTracks()) {
      const ids = kept.get(track.kind) ?? new Set<string>();
      kept.set(track.kind, ids);
      if (ids.has(track.id)) continue;
      if (ids.size >= MAX_PEER_TRACKS_PER_KIND) stream.removeTrack(track);
      else ids.add(track.id);
    }
  }
}
