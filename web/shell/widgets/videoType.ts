const KEPT = new Set(['video/webm', 'video/3gp', 'video/ogg', 'video/mpeg']);
const AVI = new Set(['video/avi', 'video/x-msvideo']);
// Streaming manifests keep their type so the player picks its HLS or DASH engine.
const HLS = new Set(['application/x-mpegurl', 'application/vnd.apple.mpegurl', 'audio/mpegurl', 'audio/x-mpegurl']);
const DASH = 'application/dash+xml';

/** The source type the player is given for a file's MIME type. */
export function normaliseVideoType(mimeType: string | null | undefined): string {
  const base = String(mimeType ?? '').split(';')[0].trim().toLowerCase();
  if (KEPT.has(base)) return base;
  if (AVI.has(base)) return 'video/avi';
  if (HLS.has(base)) return 'application/x-mpegurl';
  if (base === DASH) return DASH;
  return 'video/mp4';
}
