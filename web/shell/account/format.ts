// How the account panel shows sizes, times, bar shares and device names.
import type { AuthSession } from '../auth/types';
import { sizeText } from '../format';

/** Sizes as every other screen writes them. */
export const formatBytes = (bytes: number): string => sizeText(bytes);

const dateTime = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

/** Seconds since the epoch in the user's locale. */
export function formatTimestamp(seconds: number): string {
  return dateTime.format(new Date(seconds * 1000));
}

/** Percentage width of a bar's filling; a limit of 0 counts as 1 byte. */
export function barShare(record: { usedBytes: number; limitBytes: number } | null | undefined): number {
  if (!record) return 0;
  return Math.min(100, (record.usedBytes / Math.max(1, record.limitBytes)) * 100);
}

export function isDesktopSession(session: Pick<AuthSession, 'clientKind'>): boolean {
  return session.clientKind === 'desktop';
}

export function sessionDeviceName(session: Pick<AuthSession, 'deviceName' | 'clientKind'>): string {
  if (typeof session.deviceName === 'string') return session.deviceName;
  return isDesktopSession(session) ? 'Desktop application' : 'Web browser';
}
