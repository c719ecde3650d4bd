// Turning the user's files into canvas media: kind, stored MIME type, initial size, the probe of
// a picture's or video's natural size, and the files of a clipboard.
import type { MediaKind } from '../model';
import { releaseMedia } from '../../shell/widgets/mediaRelease';

const EXTENSIONS: Array<[MediaKind, string, Set<string>]> = [
  ['gif', 'image/gif', new Set(['gif'])],
  ['image', 'image/', new Set(['avif', 'bmp', 'heic', 'heif', 'jpeg', 'jpg', 'png', 'svg', 'tif', 'tiff', 'webp'])],
  ['video', 'video/', new Set(['3gp', 'avi', 'm4v', 'mkv', 'mov', 'mp4', 'mpeg', 'mpg', 'ogv', 'webm'])],
  ['audio', 'audio/', new Set(['aac', 'flac', 'm4a', 'mp3', 'oga', 'ogg', 'opus', 'wav', 'weba', 'wma'])],
];

const MIME_BY_EXTENSION: Record<string, string> = {
  aac: 'audio/aac',
  flac: 'audio/flac',
  gif: 'image/gif',
  m4a: 'audio/mp4',
  m4v: 'video/mp4',
  mkv: 'video/x-matroska',
  mov: 'video/quicktime',
  mp3: 'audio/mpeg',
  mp4: 'video/mp4',
  ogg: 'audio/ogg',
  oga: 'audio/ogg',
  opus: 'audio/opus',
  wav: 'audio/wav',
  webm: 'video/webm',
  weba: 'audio/webm',
};

export const PROBE_TIMEOUT_MS = 1_200;

interface FileLike {
  name: string;
  type: string;
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot >= 0 ? name.slice(dot + 1) : name).toLowerCase();
}

export function mediaKindOf(file: FileLike): MediaKind | null {
  const type = (file.type ?? '').toLowerCase();
  const extension = extensionOf(file.name ?? '');
  for (const [kind, mime, extensions] of EXTENSIONS) {
    const mimeMatches = kind === 'gif' ? type === mime : type.startsWith(mime);
    if (mimeMatches || extensions.has(extension)) return kind;
  }
  return null;
}

export function mediaMimeTypeOf(file: FileLike, kind: MediaKind): string {
  const own = (file.type ?? '').split(';')[0].trim().toLowerCase();
  if (own) return own;
  return Object.hasOwn(MIME_BY_EXTENSION, extensionOf(file.name ?? '')) ? MIME_BY_EXTENSION[extensionOf(file.name)] : `${kind}/*`;
}

export interface MediaDimensions {
  width: number;
  height: number;
}

export function initialMediaSize(kind: MediaKind, width?: number | null, height?: number | null): MediaDimensions {
  if (kind === 'audio') return { width: 360, height: 76 };
  const w = typeof width === 'number' && Number.isFinite(width) && width > 0 ? width : 640;
  const h = typeof height === 'number' && Number.isFinite(height) && height > 0 ? height : 360;
  const factor = Math.min(720 / w, 560 / h, 1);
  return { width: Math.max(120, Math.round(w * factor)), height: Math.max(72, Math.round(h * factor)) };
}

/** The natural size of a picture or video, or null; never fails and gives up after 1.2 s. */
export function probeMediaDimensions(file: File): Promise<MediaDimensions | null> {
  const kind = mediaKindOf(file);
  if (!kind || kind === 'audio' || typeof URL === 'undefined' || typeof URL.createObjectURL !== 'function') {
    return Promise.resolve(null);
  }
  return new Promise((resolve) => {
    let url: string;
    try {
      url = URL.createObjectURL(file);
    } catch {
      resolve(null);
      return;
    }
    let done = false;
    let video: HTMLVideoElement | null = null;
    const finish = (result: MediaDimensions | null) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      URL.revokeObjectURL(url);
      // Left to the collector while still being read, it could freeze the page.
      releaseMedia(video);
      resolve(result);
    };
    const valid = (width: number, height: number) => (width > 0 && height > 0 ? { width, height } : null);
    const timer = setTimeout(() => finish(null), PROBE_TIMEOUT_MS);
    try {
      if (kind === 'video') {
        const probe = document.createElement('video');
        video = probe;
        probe.muted = true;
        probe.preload = 'metadata';
        probe.onloadedmetadata = () => finish(valid(probe.videoWidth, probe.videoHeight));
        probe.onerror = () => finish(null);
        probe.src = url;
      } else {
        const image = new Image();
        image.onload = () => finish(valid(image.naturalWidth, image.naturalHeight));
        image.onerror = () => finish(null);
        image.src = url;
      }
    } catch {
      finish(null);
    }
  });
}

export function namePastedMediaFile(file: File, index: number): File {
  if (file.name && file.name.trim()) return file;
  const type = (file.type ?? '').toLowerCase();
  let extension = 'bin';
  if (type === 'image/gif') extension = 'gif';
  else {
    for (const [prefix, fallback] of [
      ['image/', 'png'],
      ['video/', 'mp4'],
      ['audio/', 'mp3'],
    ] as const) {
      if (!type.startsWith(prefix)) continue;
      extension = type.slice(prefix.length).split('+')[0] || fallback;
      break;
    }
  }
  try {
    return new File([file], `pasted-media-${Date.now()}-${index + 1}.${extension}`, { type: file.type, lastModified: file.lastModified });
  } catch {
    return file;
  }
}

interface TransferLike {
  items?: ArrayLike<{ kind: string; getAsFile(): File | null }> | null;
  files?: ArrayLike<File> | null;
}

export function mediaFilesFromClipboard(data: TransferLike | null | undefined): File[] {
  if (!data) return [];
  const fromItems: File[] = [];
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind !== 'file') continue;
    const file = item.getAsFile();
    if (file) fromItems.push(file);
  }
  const files = fromItems.length > 0 ? fromItems : Array.from(data.files ?? []);
  return files.map((file, index) => namePastedMediaFile(file, index)).filter((file) => mediaKindOf(file) !== null);
}
