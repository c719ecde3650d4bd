// The dashboard's number and time formats, and what each user row shows.
import type { AdminUser } from './types';
import { sizeText } from '../shell/format';

/** value ÷ max(1, ceiling) × 100, clamped to 0..100. */
export function percentOf(value: number, ceiling: number): number {
  const p = (value / Math.max(1, ceiling)) * 100;
  return Math.min(100, Math.max(0, Number.isFinite(p) ? p : 0));
}

export function compactNumber(value: number, locale?: string): string {
  return new Intl.NumberFormat(locale, { notation: 'compact', maximumFractionDigits: 1 }).format(value);
}

export function plainNumber(value: number, locale?: string): string {
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 2 }).format(value);
}

/** The provider's figures in its own decimal units, written as every other screen writes sizes. */
export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return 'Unavailable';
  return sizeText(bytes, { decimal: true });
}

/** Relative time of a Unix-seconds value. */
export function relativeTime(seconds: number, nowMs: number = Date.now()): string {
  if (seconds === 0) return 'Never';
  const d = Math.max(0, Math.floor(nowMs / 1000 - seconds));
  if (d < 60) return 'Just now';
  if (d < 3_600) return `${Math.floor(d / 60)}m ago`;
  if (d < 86_400) return `${Math.floor(d / 3_600)}h ago`;
  return `${Math.floor(d / 86_400)}d ago`;
}

export function resetTime(seconds: number, locale?: string): string {
  return new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit', timeZoneName: 'short' }).format(new Date(seconds * 1000));
}

export function joinDate(seconds: number, locale?: string): string {
  return new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', year: 'numeric' }).format(new Date(seconds * 1000));
}

export function roleLabel(role: string): string {
  return role === 'superadmin' ? 'Superadmin' : role === 'admin' ? 'Admin' : 'Member';
}

export type PresenceTone = 'online' | 'danger' | 'plain';

export function presence(user: AdminUser): { text: string; tone: PresenceTone } {
  if (user.online) return { text: 'Online', tone: 'online' };
  const tone: PresenceTone = user.status === 'suspended' || user.status === 'erasing' ? 'danger' : 'plain';
  if (user.status === 'suspended') return { text: 'Banned', tone };
  if (user.status === 'erasing') return { text: 'Erasing…', tone };
  return { text: user.status.charAt(0).toUpperCase() + user.status.slice(1), tone };
}

/** The row's actions, or its note. */
export function rowActions(user: AdminUser): { note: string } | { actions: ('ban' | 'unban' | 'reset-seed' | 'erase')[] } {
  if (user.role === 'superadmin') return { note: 'Protected' };
  if (user.status === 'erasing') return { note: 'Queued' };
  return { actions: [user.status === 'suspended' ? 'unban' : 'ban', 'reset-seed', 'erase'] };
}

export const ACTION_LABELS = { ban: 'Ban', unban: 'Unban', 'reset-seed': 'Reset seed', erase: 'Erase' } as const;
