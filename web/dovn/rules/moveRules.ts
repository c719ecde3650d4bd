// Which node can take all of another's content, and how a running move reads. The node state
// checks the same rules again before it starts a move.
import { countText } from '../../shell/format';
import type { MoveProgress, NodeSummary } from '../types';
import { formatByteAmount } from './format';
import { supportsContentMove } from './versions';

/** Room left in one space; an over-full space has none, never less. */
export function freeBytes(space: { quotaBytes: number; usedBytes: number } | undefined): number {
  if (!space) return 0;
  return Math.max(0, space.quotaBytes - space.usedBytes);
}

export function fitsInto(source: NodeSummary, target: NodeSummary): boolean {
  return (
    source.spaces.private.usedBytes <= freeBytes(target.spaces.private) && source.spaces.public.usedBytes <= freeBytes(target.spaces.public)
  );
}

export type DestinationStatus =
  | 'Source offline'
  | 'Offline'
  | 'Update Dovn to 0.2.6+'
  | 'Downloads disabled on source'
  | 'Uploads disabled'
  | 'Not enough space'
  | 'Available';

export function destinationStatus(source: NodeSummary, target: NodeSummary): DestinationStatus {
  if (!source.online) return 'Source offline';
  if (!target.online) return 'Offline';
  if (!supportsContentMove(source.metrics?.appVersion) || !supportsContentMove(target.metrics?.appVersion)) return 'Update Dovn to 0.2.6+';
  if (!source.policy.allowDownloads) return 'Downloads disabled on source';
  if (!target.policy.allowUploads) return 'Uploads disabled';
  if (!fitsInto(source, target)) return 'Not enough space';
  return 'Available';
}

export const isReadyDestination = (source: NodeSummary, target: NodeSummary) => destinationStatus(source, target) === 'Available';

export function freeSpaceLine(node: NodeSummary): string {
  if (!node.online) return 'Offline';
  return `${formatByteAmount(freeBytes(node.spaces.private))} Private free · ${formatByteAmount(freeBytes(node.spaces.public))} Public free`;
}

export function usedSpaceLine(node: NodeSummary): string {
  return `${formatByteAmount(node.spaces.private.usedBytes)} Private · ${formatByteAmount(node.spaces.public.usedBytes)} Public`;
}

export function movePercent(progress: MoveProgress | null | undefined): number {
  if (!progress) return 0;
  if (progress.totalBytes <= 0) return progress.phase === 'copying' ? 0 : 100;
  return Math.min(100, Math.max(0, Math.round((progress.completedBytes / progress.totalBytes) * 100)));
}

export function movePhaseLabel(progress: MoveProgress | null | undefined): string {
  if (!progress) return 'Preparing transfer…';
  if (progress.phase === 'committing') return 'Updating storage routes…';
  if (progress.phase === 'removing') return 'Removing source copies…';
  if (progress.currentItem >= progress.totalItems) return 'Content copied';
  if (progress.totalItems > 0) return `Copying item ${progress.currentItem + 1} of ${progress.totalItems}…`;
  return 'Preparing content transfer…';
}

export function moveByteLabel(progress: MoveProgress | null | undefined): string {
  if (!progress || progress.totalBytes <= 0) return 'Preparing content transfer…';
  return `${formatByteAmount(progress.completedBytes)} of ${formatByteAmount(progress.totalBytes)} copied`;
}

export function destinationCount(n: number): string {
  return `${countText(n, 'destination')} available`;
}
