// How the node screens and the content-move dialog write amounts, ages and shares.
import { sizeText } from '../../shell/format';

/** A byte amount as every screen writes sizes; null is an amount the host has not reported. */
export function formatByteAmount(bytes: number | null | undefined, perSecond = false): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return 'Waiting for host';
  return sizeText(bytes, { perSecond });
}

export const formatSpeed = (bps: number | null | undefined) => formatByteAmount(bps, true);

/** The age of a time in seconds, as of `nowMs`. */
export function formatAge(seconds: number, nowMs: number = Date.now()): string {
  const elapsed = Math.max(0, Math.floor(nowMs / 1000 - seconds));
  if (elapsed < 45) return 'Just now';
  if (elapsed < 3_600) return `${Math.floor(elapsed / 60)}m ago`;
  if (elapsed < 86_400) return `${Math.floor(elapsed / 3_600)}h ago`;
  return `${Math.floor(elapsed / 86_400)}d ago`;
}

export const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** Used over total in percent, within 0 and 100. */
export function percentOf(used: number, total: number): number {
  return clamp((used / Math.max(1, total)) * 100, 0, 100);
}

/** A space's fill: an allocation of 0 is full when it holds anything. */
export function spaceFill(used: number, allocation: number): number {
  if (allocation <= 0) return used > 0 ? 100 : 0;
  return percentOf(used, allocation);
}

export const oneDecimal = (value: number) => value.toFixed(1);
