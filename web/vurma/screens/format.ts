// Presentation rules shared by the space screens and the settings.
import { countText } from '../../shell/format';
import type { VurmaInvite } from '../types';

/** The first characters of the first two words, upper-cased. */
export function spaceInitials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .filter((word) => word.length > 0)
    .slice(0, 2)
    .map((word) => String.fromCodePoint(word.codePointAt(0)!).toUpperCase())
    .join('');
}

/** A hue in 142..195 that a space keeps across sessions: a signed 32-bit hash of its id. */
export function spaceHue(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i += 1) h = (Math.imul(h, 31) + id.charCodeAt(i)) | 0;
  return 142 + Math.abs(h % 54);
}

/** The avatar letter of a name, "?" when there is none. */
export function avatarLetter(name: string): string {
  const first = name.codePointAt(0);
  return first === undefined ? '?' : String.fromCodePoint(first).toUpperCase();
}

/** "Never expires", "Expires today" or "{n}d remaining", days rounded up. */
export function inviteExpiry(expiresAt: number | null, nowMs: number = Date.now()): string {
  if (expiresAt === null || expiresAt === undefined) return 'Never expires';
  const days = Math.max(0, Math.ceil((expiresAt - nowMs / 1000) / 86400));
  return days === 0 ? 'Expires today' : `${days}d remaining`;
}

/** "{expiry} · {uses} uses", with the limit after a slash when there is one ("3/10 uses", "1 use"). */
export function inviteSummary(invite: VurmaInvite, nowMs: number = Date.now()): string {
  const uses = invite.maxUses ? `${invite.uses}/${invite.maxUses} uses` : countText(invite.uses, 'use');
  return `${inviteExpiry(invite.expiresAt, nowMs)} · ${uses}`;
}

export function twoDigits(n: number): string {
  return String(n).padStart(2, '0');
}

/** The meter's share, 0..100, empty for a tier without a limit. */
export function usedShare(used: number, limit: number): number {
  if (!(limit > 0)) return 0;
  return Math.min(100, Math.max(0, (used / limit) * 100));
}
