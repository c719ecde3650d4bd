// What the node screens derive from a node record: its kind of host, its mode, the eight telemetry
// tiles with their health scores, and the split editor's values.
import type { NodeMetrics, NodeSummary, QuickTestField } from '../types';
import { clamp, formatByteAmount, formatSpeed } from './format';

type Metrics = Partial<NodeMetrics> | null | undefined;
const present = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isNull = (v: unknown) => v === null || v === undefined;

export function isLinuxHost(metrics: Metrics): boolean {
  return isNull(metrics?.androidSdk) && !isNull(metrics?.appVersion);
}

export function isBatterylessLinuxHost(metrics: Metrics): boolean {
  return isLinuxHost(metrics) && isNull(metrics?.batteryPercent) && isNull(metrics?.charging);
}

export type StorageMode = 'Private' | 'Public + Private' | 'Public';

export function storageMode(node: NodeSummary, publicAllocation: number = node.spaces.public.quotaBytes): StorageMode {
  if (publicAllocation <= 0) return 'Private';
  if (publicAllocation >= node.quotaBytes) return 'Public';
  return 'Public + Private';
}

export function fleetMode(nodes: readonly NodeSummary[]): StorageMode | 'Mixed modes' {
  const modes = new Set(nodes.map((node) => storageMode(node)));
  return modes.size === 1 ? [...modes][0] : 'Mixed modes';
}

// A host that reports its link type but no link speed does not measure speeds at all (a Linux
// host on a wired link, for one): its link tiles say so instead of waiting for a figure that never comes.
function linkSpeedUnmeasured(kind: QuickTestField, m: Partial<NodeMetrics>): boolean {
  if (kind !== 'download' && kind !== 'upload') return false;
  const speed = kind === 'download' ? m.networkDownBps : m.networkUpBps;
  return !present(speed) && typeof m.networkType === 'string' && m.networkType !== '';
}

export interface TileKind {
  kind: QuickTestField;
  icon: string;
  label: string;
}

export const TILES: readonly TileKind[] = [
  { kind: 'battery', icon: '↯', label: 'Battery' },
  { kind: 'memory', icon: 'M', label: 'Memory' },
  { kind: 'connection', icon: '⌁', label: 'Connection' },
  { kind: 'latency', icon: '◷', label: 'Latency' },
  { kind: 'download', icon: '⇣', label: 'Link download' },
  { kind: 'upload', icon: '⇡', label: 'Link upload' },
  { kind: 'read', icon: '↓', label: 'Disk read' },
  { kind: 'write', icon: '↑', label: 'Disk write' },
];

export function tileValue(kind: QuickTestField, metrics: Metrics): string {
  const m = metrics ?? {};
  const placeholder = isLinuxHost(m) ? 'Awaiting telemetry' : 'Waiting for host';
  switch (kind) {
    case 'battery':
      if (!present(m.batteryPercent)) return isLinuxHost(m) ? 'Not available on Linux' : 'Waiting for host';
      return `${m.batteryPercent}%${m.charging ? ' · charging' : ''}`;
    case 'memory':
      if (!present(m.memoryAvailableBytes) || !present(m.memoryTotalBytes)) return placeholder;
      return `${formatByteAmount(m.memoryAvailableBytes)} free of ${formatByteAmount(m.memoryTotalBytes)}`;
    case 'connection': {
      if (typeof m.networkType !== 'string' || m.networkType === '') return placeholder;
      const type = m.networkType === 'wifi' ? 'Wi-Fi' : m.networkType.charAt(0).toUpperCase() + m.networkType.slice(1);
      return `${type}${m.networkMetered ? ' · metered' : ''}`;
    }
    case 'latency':
      return present(m.coordinatorLatencyMs) ? `${m.coordinatorLatencyMs} ms to coordinator` : placeholder;
    case 'download':
    case 'upload': {
      const speed = kind === 'download' ? m.networkDownBps : m.networkUpBps;
      if (present(speed)) return formatSpeed(speed);
      if (!linkSpeedUnmeasured(kind, m)) return placeholder;
      return m.networkType === 'offline' ? 'No link' : 'Not measured by this host';
    }
    case 'read':
      return present(m.diskReadBps) ? formatSpeed(m.diskReadBps) : 'Run quick test';
    case 'write':
      return present(m.diskWriteBps) ? formatSpeed(m.diskWriteBps) : 'Run quick test';
  }
}

const unit = (v: number) => clamp(v, 0, 1);
const linear = (v: number, a: number, b: number) => unit((v - a) / (b - a));
const logarithmic = (v: number, a: number, b: number) => unit((Math.log(Math.max(1, v)) - Math.log(a)) / (Math.log(b) - Math.log(a)));
const CONNECTION: Record<string, number> = { ethernet: 1, wifi: 0.9, cellular: 0.48, other: 0.42, offline: 0 };

/** The tile's health from 0 to 1, or null when there is nothing to judge. */
export function tileScore(kind: QuickTestField, metrics: Metrics, online: boolean): number | null {
  if (!online) return 0;
  const m = metrics ?? {};
  switch (kind) {
    case 'battery':
      return present(m.batteryPercent) ? unit(linear(m.batteryPercent, 8, 78) + (m.charging ? 0.2 : 0)) : null;
    case 'memory':
      if (!present(m.memoryAvailableBytes) || !present(m.memoryTotalBytes)) return null;
      return linear(m.memoryAvailableBytes / Math.max(1, m.memoryTotalBytes), 0.04, 0.4);
    case 'connection': {
      const base = typeof m.networkType === 'string' ? (CONNECTION[m.networkType] ?? 0) : 0;
      return unit(base - (m.networkMetered ? 0.25 : 0));
    }
    case 'latency':
      return present(m.coordinatorLatencyMs) ? 1 - logarithmic(m.coordinatorLatencyMs, 18, 650) : null;
    case 'download':
      if (m.networkType === 'offline' && !present(m.networkDownBps)) return 0;
      return present(m.networkDownBps) ? logarithmic(m.networkDownBps, 500_000, 120_000_000) : null;
    case 'upload':
      if (m.networkType === 'offline' && !present(m.networkUpBps)) return 0;
      return present(m.networkUpBps) ? logarithmic(m.networkUpBps, 250_000, 60_000_000) : null;
    case 'read':
      return present(m.diskReadBps) ? logarithmic(m.diskReadBps, 8_000_000, 500_000_000) : null;
    case 'write':
      return present(m.diskWriteBps) ? logarithmic(m.diskWriteBps, 4_000_000, 250_000_000) : null;
  }
}

export function healthLabel(score: number | null): string {
  if (score === null) return 'Waiting for data';
  if (score >= 0.85) return 'Excellent';
  if (score >= 0.65) return 'Good';
  if (score >= 0.45) return 'Fair';
  if (score >= 0.25) return 'Weak';
  return 'Poor';
}

export function tileLabel(kind: QuickTestField, metrics: Metrics, online: boolean): string {
  if (kind === 'battery' && isBatterylessLinuxHost(metrics)) return 'Not applicable';
  if (online && linkSpeedUnmeasured(kind, metrics ?? {}) && metrics?.networkType !== 'offline') return 'Not applicable';
  return healthLabel(tileScore(kind, metrics, online));
}

// From 0 to 0.14 the hue runs from 342 up through 360 to 8, which is 368 taken modulo 360.
const HUE_STOPS: ReadonlyArray<readonly [number, number]> = [
  [0, 342],
  [0.14, 368],
  [0.36, 406],
  [0.58, 436],
  [1, 505],
];

export function healthHue(score: number): number {
  const s = unit(score);
  for (let i = 1; i < HUE_STOPS.length; i += 1) {
    const [s1, h1] = HUE_STOPS[i];
    const [s0, h0] = HUE_STOPS[i - 1];
    if (s <= s1) return Math.round(h0 + ((s - s0) / (s1 - s0)) * (h1 - h0)) % 360;
  }
  return 145;
}

export interface TileColours {
  background: string;
  accent: string;
  iconBackground: string;
}

export function healthColours(score: number | null): TileColours {
  if (score === null) return { background: 'var(--sui-bg)', accent: 'var(--sui-text-light)', iconBackground: 'var(--sui-bg)' };
  const hue = healthHue(score);
  return {
    background: `color-mix(in srgb, hsl(${hue} 52% 62%) 9%, var(--sui-bg))`,
    accent: `hsl(${hue} 43% var(--sui-ink-lightness, 27%))`,
    iconBackground: `color-mix(in srgb, hsl(${hue} 52% 62%) 14%, var(--sui-bg))`,
  };
}

export function storageHealth(node: NodeSummary): number {
  return 1 - unit(node.usedBytes / Math.max(1, node.quotaBytes));
}

/** A public allocation the backend accepts: a whole number of bytes within the node's limit. */
export function keepAllocation(value: number, quotaBytes: number): number {
  if (!Number.isFinite(value)) return 0;
  return clamp(Math.floor(value), 0, Math.max(0, Math.floor(quotaBytes)));
}

/** The public allocation each mode button sets. */
export function allocationForMode(node: NodeSummary, mode: StorageMode): number {
  const quota = node.quotaBytes;
  if (mode === 'Private') return 0;
  if (mode === 'Public') return keepAllocation(quota, quota);
  const both = Math.min(quota - node.spaces.private.usedBytes, Math.max(node.spaces.public.usedBytes, quota / 2));
  return keepAllocation(both, quota);
}

export function splitHint(node: NodeSummary, allocation: number, spacesSupported: boolean): string {
  if (!spacesSupported) return 'Install Dovn 0.1.0 or newer on this host to enable separate spaces.';
  if (allocation >= node.quotaBytes && node.spaces.private.usedBytes > 0) {
    return 'Private content will be moved into Public and become publicly writable under its author permissions.';
  }
  if (allocation <= 0 && node.spaces.public.usedBytes > 0) return 'Public content will be moved into Private; future writes will become owner-only.';
  return 'Both spaces use separate directories, quotas and write permissions.';
}
