// How one stored item reads as a row of the storage browser.
import { countText } from '../../shell/format';
import type { StorageItem } from '../types';

export function itemMark(item: Pick<StorageItem, 'kind' | 'mimeType'>): { icon: string; label: string } {
  switch (item.kind) {
    case 'file':
      if (item.mimeType?.startsWith('video/')) return { icon: '▶', label: 'Video file' };
      if (item.mimeType?.startsWith('image/')) return { icon: '▧', label: 'Image file' };
      return { icon: '⌁', label: 'File' };
    case 'pirn-post':
      return { icon: '✦', label: 'Pirn post' };
    case 'morv-envelope':
      return { icon: '↗', label: 'Morv message' };
    case 'vurma-message':
      return { icon: '◌', label: 'Vurma message' };
  }
}

const stamp = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

export function itemDate(createdAtMs: number): string {
  // A time past what a date can hold is shown as no date, never as a failed page.
  const date = new Date(createdAtMs);
  return Number.isFinite(date.getTime()) ? stamp.format(date) : '';
}

export const itemCount = (n: number) => countText(n, 'item');

const POST_NAME_CHARS = 60;

/**
 * The name a row shows. A host lists a post under its id, which means nothing to its author, so a
 * post is named by the start of its text and its time; other items keep the name their host gave.
 */
export function itemName(item: Pick<StorageItem, 'kind' | 'name' | 'preview' | 'createdAt'>): string {
  if (item.kind !== 'pirn-post') return item.name;
  const text = (item.preview ?? '').replace(/\s+/g, ' ').trim();
  const chars = Array.from(text);
  const start = chars.length === 0 ? 'Post without text' : chars.length > POST_NAME_CHARS ? `${chars.slice(0, POST_NAME_CHARS - 1).join('').trimEnd()}…` : text;
  const when = itemDate(item.createdAt);
  return when ? `${start} · ${when}` : start;
}

/** The preview line under the name: a post's text is already its name. */
export function itemPreview(item: Pick<StorageItem, 'kind' | 'preview'>): string | null {
  return item.kind === 'pirn-post' ? null : item.preview;
}
