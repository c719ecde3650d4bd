// The figures and texts the Morv page derives from a snapshot, apart from the components so that
// each rule can be checked alone.
import { clockText } from '../../shell/format';
import type { MorvAttachment, MorvLocalMessage, MorvNodeSummary, MorvPublicStorage, MorvUser } from '../types';

export const MIB = 1_048_576;
export const GIB = 1_073_741_824;
export const GROUP_GAP_MS = 300_000;

export const initials = (user: Pick<MorvUser, 'username'>): string => String(user.username ?? '').slice(0, 2).toUpperCase();

/** The node fields Morv reads that its own record type leaves open. */
export function nodeAllowsUploads(node: MorvNodeSummary): boolean {
  const policy = node.policy as { allowUploads?: unknown } | undefined;
  return policy?.allowUploads === true;
}

export function privateSpace(node: MorvNodeSummary): { quotaBytes: number; usedBytes: number } {
  const spaces = node.spaces as { private?: { quotaBytes?: unknown; usedBytes?: unknown } } | undefined;
  const number = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
  return { quotaBytes: number(spaces?.private?.quotaBytes), usedBytes: number(spaces?.private?.usedBytes) };
}

const hasCandidates = (pool: MorvPublicStorage | null) => Array.isArray(pool?.nodeCandidates) && pool.nodeCandidates.length > 0;

/** Whether an envelope could go to the chosen destination now. */
export function routeReady(selectedNodeId: string, nodes: readonly MorvNodeSummary[], pool: MorvPublicStorage | null): boolean {
  if (selectedNodeId === 'public') return hasCandidates(pool);
  const node = nodes.find((n) => n.id === selectedNodeId);
  return node !== undefined && node.online === true && nodeAllowsUploads(node);
}

export function storageLabel(selectedNodeId: string, nodes: readonly MorvNodeSummary[]): string {
  if (selectedNodeId === 'public') return 'Public Dovn';
  return nodes.find((n) => n.id === selectedNodeId)?.deviceName ?? 'Dovn unavailable';
}

/** Per cent of `used` against `total`, held between 0 and 100. */
export const fillPercent = (used: number, total: number): number => Math.min(100, Math.max(0, (used / Math.max(1, total)) * 100));

export function uploadPercent(progress: { uploadedBytes: number; totalBytes: number } | null): number {
  if (!progress) return 0;
  return Math.round((progress.uploadedBytes / Math.max(1, progress.totalBytes)) * 100);
}

/** Green when empty, red when full. */
export const fillColour = (percent: number): string => `hsl(${fillHue(percent)} 58% 42%)`;
/** The same hue as text: a shade the theme sets, so that the figure reads on its surface. */
export const fillInk = (percent: number): string => `hsl(${fillHue(percent)} 58% var(--sui-ink-lightness, 24%))`;
const fillHue = (percent: number) => Math.round(122 - Math.min(100, percent) * 1.22);


const sameLocalDay = (a: number, b: number) => {
  const x = new Date(a);
  const y = new Date(b);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
};

// The engine builds a new formatter for each toLocale…String call, which each message paid as it
// scrolled in; this one is made once and gives the same texts.
let dayFormat: Intl.DateTimeFormat | null = null;

/** Hour and minute today, else day and month. */
export function shortTime(at: number, now: number = Date.now()): string {
  if (!Number.isFinite(at)) return '';
  const date = new Date(at);
  if (sameLocalDay(at, now)) return clockText(date);
  return (dayFormat ??= new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short' })).format(date);
}

/** Two neighbouring messages drawn as one run: one sender, one local day, at most five minutes apart. */
export function grouped(a: MorvLocalMessage | undefined, b: MorvLocalMessage | undefined): boolean {
  if (!a || !b) return false;
  return a.senderId === b.senderId && sameLocalDay(a.createdAt, b.createdAt) && Math.abs(a.createdAt - b.createdAt) <= GROUP_GAP_MS;
}

export { UNAVAILABLE_MESSAGE_TEXT } from '../transport/envelope';

export const STATUS_MARKS: Record<MorvLocalMessage['status'], { glyph: string; tooltip: string }> = {
  read: { glyph: '✓✓', tooltip: 'Read' },
  delivered: { glyph: '✓', tooltip: 'Delivered to the recipient device' },
  queued: { glyph: '○', tooltip: 'Stored on your Dovn' },
  failed: { glyph: '!', tooltip: 'Could not send' },
  sending: { glyph: '…', tooltip: 'Sending' },
};

/**
 * Bytes that belong to the message: a picked file (still the user's own file object) is not, and
 * neither is a copy shorter or longer than the attachment says.
 */
export function attachmentReady(attachment: MorvAttachment): boolean {
  const blob = attachment.blob as unknown;
  if (!(blob instanceof Blob)) return false;
  if (typeof File !== 'undefined' && blob instanceof File) return false;
  return blob.size === attachment.size;
}

export type AttachmentKind = 'restoring' | 'image' | 'video' | 'audio' | 'file';

export function attachmentKind(attachment: MorvAttachment): AttachmentKind {
  if (!attachmentReady(attachment)) return 'restoring';
  const type = String(attachment.mimeType ?? '').toLowerCase();
  if (type.startsWith('image/')) return 'image';
  if (type.startsWith('video/')) return 'video';
  if (type.startsWith('audio/')) return 'audio';
  return 'file';
}

const isMediaType = (a: MorvAttachment) => /^(image|video)\//i.test(String(a.mimeType ?? ''));
export const isMediaMessage = (m: MorvLocalMessage): boolean => m.attachments.some(isMediaType);

/** A message's height before it was measured, from what it holds and the list's width. */
export function estimateMessageHeight(message: MorvLocalMessage | undefined, listWidth: number | null): number {
  if (!message) return 52;
  const w = Math.max(320, listWidth ?? 820);
  const bubble = Math.min(584, Math.max(220, (w - 80) * 0.7));
  const video = Math.max(148, Math.round(((bubble - 10) * 9) / 16));
  let height = 0;
  for (const a of message.attachments) {
    const type = String(a.mimeType ?? '').toLowerCase();
    if (type.startsWith('video/')) height += video;
    else if (type.startsWith('image/')) height += Math.min(380, video);
    else height += 52;
  }
  const n = message.attachments.length;
  if (n > 1) height += 5 * (n - 1);
  if (message.body) height += 20 * Math.max(1, Math.min(12, Math.ceil(message.body.length / 48)));
  height += n > 0 ? 32 : 22;
  return Math.max(38, height);
}

/** Measured heights hold for one width, text scale and pixel ratio. */
export function layoutKey(width: number, textScale: string, pixelRatio: number | undefined): string {
  const scale = textScale.trim() || '1';
  const ratio = typeof pixelRatio === 'number' && Number.isFinite(pixelRatio) && pixelRatio > 0 ? pixelRatio : 1;
  return `${Math.round(width)}:${scale}:${ratio}`;
}

// ---- the conversation list's hand-made window ----

export const ROW_PITCH = 62;
export const ROWS_ABOVE = 5;
export const ROWS_BELOW = 6;
export const MORE_WITHIN = 120;

export function rowWindow(scrollTop: number, height: number, count: number): { first: number; end: number; above: number; below: number } {
  const first = Math.min(count, Math.max(0, Math.floor(scrollTop / ROW_PITCH) - ROWS_ABOVE));
  const end = Math.max(first, Math.min(count, Math.ceil((scrollTop + height) / ROW_PITCH) + ROWS_BELOW));
  return { first, end, above: first * ROW_PITCH, below: Math.max(0, (count - end) * ROW_PITCH) };
}

// ---- the Message cloud dialog ----

export const windowMiB = (stackLimitBytes: number): number => Math.max(1, Math.round(stackLimitBytes / MIB));

export const offeredNodes = (nodes: readonly MorvNodeSummary[]): MorvNodeSummary[] => nodes.filter((n) => privateSpace(n).quotaBytes > 0);

export function destinationCapacity(destination: string, nodes: readonly MorvNodeSummary[], pool: MorvPublicStorage | null): number {
  if (destination === 'public') {
    const limit = pool?.limitBytes;
    return typeof limit === 'number' && Number.isFinite(limit) && limit > 0 ? limit : GIB;
  }
  const node = offeredNodes(nodes).find((n) => n.id === destination);
  return node ? privateSpace(node).quotaBytes : MIB;
}

export function destinationUsed(destination: string, nodes: readonly MorvNodeSummary[], pool: MorvPublicStorage | null): number {
  const number = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
  if (destination === 'public') return number(pool?.usedBytes) + number(pool?.reservedBytes);
  const node = offeredNodes(nodes).find((n) => n.id === destination);
  return node ? privateSpace(node).usedBytes : 0;
}

export const sliderMaximum = (capacity: number): number => Math.max(1, Math.floor(capacity / MIB));

export function destinationUsable(destination: string, nodes: readonly MorvNodeSummary[], pool: MorvPublicStorage | null): boolean {
  if (destination === 'public') return hasCandidates(pool);
  const node = offeredNodes(nodes).find((n) => n.id === destination);
  return node !== undefined && node.online === true && nodeAllowsUploads(node);
}
