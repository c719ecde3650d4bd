// What the composer and the storage picker derive from the feed snapshot, and the file rules of
// picking and pasting, without a DOM.
import type { FeedNodeSummary, FeedPublicStorage, PirnQuote } from '../types';
import type { FeedPost } from '../state/feedPost';
import { MAX_DRAFT } from '../state/PirnFeedState';
import { poolLimitText } from '../host/publicPublish';
import { sizeText } from '../../shell/format';
import { releaseMedia } from '../../shell/widgets/mediaRelease';

export const PUBLIC_TARGET = 'public';
export const DEFAULT_POOL_BYTES = 1_073_741_824;
export const MEASURE_LIMIT_MS = 1_600;
export const COUNTER_WARNING = 80;
export const EMOJI = ['🙂', '😀', '😂', '😍', '😮', '😢', '🔥', '🎉', '👍', '💡', '🌿', '✨'] as const;

/** The composer's and the picker's amounts, as every other screen writes sizes. */
export const composerBytes = (bytes: number): string => sizeText(bytes);
export const pickerBytes = composerBytes;

/** The pool's reserve as the picker names it: "1 GB" for the usual GiB, else the real limit, as the pool's own sentence writes it. */
export function poolReserve(limitBytes: number | undefined): string {
  const limit = limitBytes && limitBytes > 0 ? limitBytes : DEFAULT_POOL_BYTES;
  return poolLimitText(limit);
}

interface PrivateUsage {
  quotaBytes: number;
  usedBytes: number;
}

export function privateUsage(node: FeedNodeSummary | undefined): PrivateUsage {
  const spaces = (node as { spaces?: { private?: Partial<PrivateUsage> } } | undefined)?.spaces;
  const quota = Number(spaces?.private?.quotaBytes);
  const used = Number(spaces?.private?.usedBytes);
  return { quotaBytes: Number.isFinite(quota) && quota > 0 ? quota : 0, usedBytes: Number.isFinite(used) && used > 0 ? used : 0 };
}

export const deviceName = (node: FeedNodeSummary | undefined) => {
  const name = (node as { deviceName?: unknown } | undefined)?.deviceName;
  return typeof name === 'string' ? name : '';
};

export function allowsUploads(node: FeedNodeSummary): boolean {
  return node.online === true && (node as { policy?: { allowUploads?: unknown } }).policy?.allowUploads !== false;
}

const hasCandidates = (storage: FeedPublicStorage | null) => (storage?.nodeCandidates?.length ?? 0) > 0;

export interface TargetView {
  label: string;
  writable: boolean;
  capacity: number;
  used: number;
  fill: number;
  warning: string | null;
}

/** The chosen target as the composer shows it. */
export function targetView(nodes: readonly FeedNodeSummary[], storage: FeedPublicStorage | null, selected: string, loading: boolean): TargetView {
  if (selected === PUBLIC_TARGET) {
    const capacity = storage?.limitBytes && storage.limitBytes > 0 ? storage.limitBytes : DEFAULT_POOL_BYTES;
    const used = (storage?.usedBytes ?? 0) + (storage?.reservedBytes ?? 0);
    const writable = hasCandidates(storage);
    return {
      label: 'Public Dovn',
      writable,
      capacity,
      used,
      fill: Math.min(100, (used / Math.max(1, capacity)) * 100),
      warning: !loading && !writable ? 'No writable Public Dovn is reachable right now.' : null,
    };
  }
  const node = nodes.find((n) => n.id === selected);
  const usage = privateUsage(node);
  return {
    label: deviceName(node) || 'Dovn unavailable',
    writable: node ? allowsUploads(node) : false,
    capacity: usage.quotaBytes,
    used: usage.usedBytes,
    fill: Math.min(100, (usage.usedBytes / Math.max(1, usage.quotaBytes)) * 100),
    warning: !loading && !node ? 'Start one of your private Dovn hosts before publishing.' : null,
  };
}

/** Whether the empty timeline offers "Write a post". */
export function targetUsable(nodes: readonly FeedNodeSummary[], storage: FeedPublicStorage | null, selected: string): boolean {
  return selected === PUBLIC_TARGET ? hasCandidates(storage) : nodes.some((n) => n.id === selected);
}

/** The picker's list: nodes with a private quota, and which destinations may be chosen. */
export function pickerNodes(nodes: readonly FeedNodeSummary[]): FeedNodeSummary[] {
  return nodes.filter((n) => privateUsage(n).quotaBytes > 0);
}

export function canChoose(target: string, nodes: readonly FeedNodeSummary[], storage: FeedPublicStorage | null): boolean {
  if (target === PUBLIC_TARGET) return hasCandidates(storage);
  const node = nodes.find((n) => n.id === target);
  if (!node || !allowsUploads(node)) return false;
  const usage = privateUsage(node);
  return usage.usedBytes < usage.quotaBytes;
}

/** The picker's meter for a destination. */
export function pickerMeter(target: string, nodes: readonly FeedNodeSummary[], storage: FeedPublicStorage | null): { capacity: number; used: number; fill: number } {
  let capacity: number;
  let used: number;
  if (target === PUBLIC_TARGET) {
    capacity = storage?.limitBytes && storage.limitBytes > 0 ? storage.limitBytes : DEFAULT_POOL_BYTES;
    used = (storage?.usedBytes ?? 0) + (storage?.reservedBytes ?? 0);
  } else {
    const usage = privateUsage(nodes.find((n) => n.id === target));
    capacity = usage.quotaBytes || 1;
    used = usage.usedBytes;
  }
  return { capacity, used, fill: Math.max(0, Math.min(100, (used / Math.max(1, capacity)) * 100)) };
}

/** Green when empty, red when full. */
export function fillColour(fill: number): string {
  return `hsl(${fillHue(fill)} 58% 42%)`;
}

/** The same hue as text: a shade the theme sets, so that the figure reads on its surface. */
export function fillInk(fill: number): string {
  return `hsl(${fillHue(fill)} 58% var(--sui-ink-lightness, 24%))`;
}

const fillHue = (fill: number) => Math.round(122 - Math.min(100, fill) * 1.22);

export const charactersLeft = (draft: string) => MAX_DRAFT - draft.length;

export function uploadPercent(uploaded: number, total: number): number {
  return Math.min(100, Math.round((uploaded / Math.max(1, total)) * 100));
}

/** The name a pasted file without one gets: its time, its place in the paste and its type. */
export function pastedName(type: string, now: number, position: number): string {
  return `pasted-media-${now}-${position}.${extensionOf(type)}`;
}

function extensionOf(type: string): string {
  const mime = type.toLowerCase();
  if (mime === 'image/gif') return 'gif';
  const [major, minor = ''] = mime.split('/');
  const sub = minor.split('+')[0].split(';')[0].trim();
  const fallback = major === 'image' ? 'png' : major === 'video' ? 'mp4' : major === 'audio' ? 'mp3' : null;
  if (fallback === null) return 'bin';
  return /^[a-z0-9.-]+$/.test(sub) ? sub : fallback;
}

/** Files as a paste hands them: named ones kept, nameless ones named. */
export function namePastedFiles(files: readonly File[], now: number): File[] {
  return files.map((file, i) => (file.name ? file : new File([file], pastedName(file.type, now, i + 1), { type: file.type, lastModified: file.lastModified })));
}

const VIDEO_NAME = /\.(3gp|avi|m4v|mkv|mov|mp4|mpeg|mpg|ogv|webm)$/i;
export const isVideoFile = (file: { type: string; name: string }) => file.type.startsWith('video/') || VIDEO_NAME.test(file.name);
export const isAudioFile = (file: { type: string }) => file.type.startsWith('audio/');

/** What a quoting post carries of the quoted one, in the order nodes keep it. */
export function quoteSnapshot(post: FeedPost): PirnQuote {
  return {
    attachments: post.attachments.map(({ loadState: _l, objectUrl: _o, url: _u, ...rest }) => rest),
    author: post.author,
    body: post.body,
    createdAt: post.createdAt,
    id: post.id,
    nodeId: post.nodeId,
    space: post.space,
  };
}

/**
 * A file's width and height: a video's metadata in a muted inline element, an image's natural size;
 * null after the time limit or a failure, so the post goes out with the default size.
 */
export function measureFile(file: File, limitMs = MEASURE_LIMIT_MS): Promise<{ width: number; height: number } | null> {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(file);
    let done = false;
    let element: HTMLVideoElement | HTMLImageElement;
    const finish = (size: { width: number; height: number } | null) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      URL.revokeObjectURL(url);
      if (element instanceof HTMLVideoElement) releaseMedia(element);
      resolve(size && size.width > 0 && size.height > 0 ? size : null);
    };
    const timer = setTimeout(() => finish(null), limitMs);
    if (isVideoFile(file)) {
      const video = document.createElement('video');
      element = video;
      video.muted = true;
      video.playsInline = true;
      video.preload = 'metadata';
      video.onloadedmetadata = () => finish({ width: video.videoWidth, height: video.videoHeight });
      video.onerror = () => finish(null);
      video.src = url;
    } else {
      const image = new Image();
      element = image;
      image.onload = () => finish({ width: image.naturalWidth, height: image.naturalHeight });
      image.onerror = () => finish(null);
      image.src = url;
    }
  });
}
