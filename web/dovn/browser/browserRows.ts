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
