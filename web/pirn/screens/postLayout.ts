// The timeline's geometry without a DOM: media boxes, the estimated line count of a text, the row
// height a post is given before it is measured, and the card's labels.
import { clockText, plural } from '../../shell/format';
import type { PirnAttachment } from '../types';

export const CARD_MEDIA_WIDTH = 620;
export const CARD_CAROUSEL_WIDTH = 320;
export const QUOTE_MEDIA_WIDTH = 360;
export const QUOTE_CAROUSEL_WIDTH = 280;
export const MEDIA_MAX_HEIGHT = 430;
export const AUDIO_TILE_HEIGHT = 76;
export const BODY_LINE_WIDTH = 58;
export const QUOTE_LINE_WIDTH = 70;
export const LONG_BODY_LINES = 10;
export const UNKNOWN_ROW_HEIGHT = 220;

export interface Box {
  width: number;
  height: number;
}

type Sized = Pick<PirnAttachment, 'kind'> & { width?: number; height?: number };

const positive = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0;

/** The box a visual attachment of that size takes at a maximum width (620 at most). */
export function mediaBox(width: number | undefined, height: number | undefined, maxWidth: number): Box {
  const max = Math.min(CARD_MEDIA_WIDTH, maxWidth);
  const ratio = positive(width) && positive(height) ? Math.min(4, Math.max(0.35, width / height)) : 16 / 9;
  let w = Math.min(max, MEDIA_MAX_HEIGHT * ratio);
  if (positive(width)) w = Math.min(w, width);
  w = Math.max(1, w);
  return { width: Math.max(1, Math.round(w)), height: Math.max(1, Math.round(w / ratio)) };
}

/** An attachment's box: audio is a fixed strip, the rest keep their ratio. */
export function attachmentBox(attachment: Sized, maxWidth: number, remembered?: { width: number; height: number }): Box {
  if (attachment.kind === 'audio') return { width: Math.min(CARD_MEDIA_WIDTH, maxWidth), height: AUDIO_TILE_HEIGHT };
  const width = positive(attachment.width) && positive(attachment.height) ? attachment.width : remembered?.width;
  const height = positive(attachment.width) && positive(attachment.height) ? attachment.height : remembered?.height;
  return mediaBox(width, height, maxWidth);
}

/** Lines a text takes at `width` characters a line, each line break starting a new one. */
export function lineCount(text: string, width: number): number {
  if (text === '') return 0;
  return text.split(/\r\n|\r|\n/).reduce((n, line) => n + Math.max(1, Math.ceil([...line].length / width)), 0);
}

export const isLongBody = (body: string) => lineCount(body, BODY_LINE_WIDTH) > LONG_BODY_LINES;

type Remembered = (attachment: PirnAttachment) => { width: number; height: number } | undefined;

function tallest(attachments: readonly PirnAttachment[], single: number, several: number, remembered: Remembered): number {
  const width = attachments.length === 1 ? single : several;
  return attachments.reduce((h, a) => Math.max(h, attachmentBox(a, width, remembered(a)).height), 0);
}

export interface EstimatedPost {
  body: string;
  attachments: readonly PirnAttachment[];
  quote?: { body: string; attachments: readonly PirnAttachment[] };
}

/** The height a row is given before it is measured; a steady guess keeps the scroll still. */
export function rowEstimate(post: EstimatedPost | undefined, remembered: Remembered = () => undefined): number {
  if (!post) return UNKNOWN_ROW_HEIGHT;
  const lines = post.body === '' ? 0 : Math.min(LONG_BODY_LINES, Math.max(1, lineCount(post.body, BODY_LINE_WIDTH)));
  let height = isLongBody(post.body) ? 35 : 0;
  height +=
    post.attachments.length > 0
      ? 113 + 20 * lines + tallest(post.attachments, CARD_MEDIA_WIDTH, CARD_CAROUSEL_WIDTH, remembered)
      : 91 + 20 * lines;
  const quote = post.quote;
  if (quote) {
    const hasMedia = quote.attachments.length > 0;
    height += 76;
    if (quote.body !== '' || !hasMedia) height += 8 + 15 * lineCount(quote.body, QUOTE_LINE_WIDTH);
    if (hasMedia) height += 10 + tallest(quote.attachments, QUOTE_MEDIA_WIDTH, QUOTE_CAROUSEL_WIDTH, remembered);
  }
  return height;
}

// The engine builds a new formatter for each toLocale…String call, a cost each card paid as it
// scrolled in; this one is made once and gives the same texts.
let dayFormat: Intl.DateTimeFormat | null = null;

/** Today's posts by the clock, older ones by day and month. */
export function timeLabel(createdAt: number, now = new Date()): string {
  const at = new Date(createdAt);
  const today = at.getFullYear() === now.getFullYear() && at.getMonth() === now.getMonth() && at.getDate() === now.getDate();
  if (today) return clockText(at);
  return (dayFormat ??= new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short' })).format(at);
}

export function likeLabel(liked: boolean, count: number): string {
  return `${liked ? 'Unlike' : 'Like'} post, ${count} ${count === 1 ? 'like' : 'likes'}`;
}

/** The context menu's title: the start of the body, else what the post holds. */
export function menuTitle(body: string, attachmentCount: number): string {
  const text = body.trim();
  if (text === '') return `Post with ${attachmentCount} media`;
  const chars = [...text];
  return chars.length > 34 ? `${chars.slice(0, 34).join('')}…` : text;
}

export const spaceMark = (space: string) => (space === 'public' ? 'Public Dovn' : 'Private Dovn');

/** The height every tile of a carousel takes: the tallest visual box, when it holds more than one. */
export function sharedHeight(
  attachments: readonly PirnAttachment[],
  maxWidth: number,
  sizeOf: (attachment: PirnAttachment) => { width: number; height: number } | undefined,
): number {
  const visual = attachments.filter((a) => a.kind !== 'audio');
  if (visual.length < 2) return 0;
  return visual.reduce((h, a) => {
    const size = sizeOf(a) ?? (a.width && a.height ? { width: a.width, height: a.height } : undefined);
    return Math.max(h, mediaBox(size?.width, size?.height, maxWidth).height);
  }, 0);
}

const ACCENTS: Record<string, [string, string]> = {
  mint: ['#2d9c78', '#79cbb1'],
  ocean: ['#3c71b8', '#85b6e2'],
  sunset: ['#c76c66', '#e4b477'],
  violet: ['#6554d9', '#a79ae9'],
};

/** A profile banner's gradient for its accent colour, else the theme's. */
/** The author page's post count: "1 post", "3 posts", and "20+ posts" while more can be loaded. */
export function postCountText(count: number, more: boolean): string {
  return more ? `${count}+ posts` : `${count} ${plural(count, 'post')}`;
}

export function accentGradient(accent: string | null | undefined): string {
  const pair = accent ? ACCENTS[accent] : undefined;
  return pair
    ? `linear-gradient(125deg, ${pair[0]}, ${pair[1]})`
    : 'linear-gradient(125deg, var(--sui-primary), color-mix(in srgb, var(--sui-primary) 35%, #72b8c2))';
}

/** A profile's display name and its initial. */
export function displayName(nickname: string | null | undefined, username: string): string {
  const nick = typeof nickname === 'string' ? nickname.trim() : '';
  return nick !== '' ? nick : username;
}

export const initialOf = (name: string) => ([...name.trim()][0] ?? '?').toUpperCase();
