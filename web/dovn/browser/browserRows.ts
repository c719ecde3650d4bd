// How one stored item reads as a row of the storage browser.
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
  return Number.isFinite(createdAtMs) ? stamp.format(new Date(createdAtMs)) : '';
}

export const itemCount = (n: number) => `${n} ${n === 1 ? 'item' : 'items'}`;
