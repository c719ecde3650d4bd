// What the profile editor checks before it hands a save on, in the order the user reads the
// form, and how the own page words a profile. The service checks again on save; these give the
// sentence at once and keep a bad field from ever reaching it.
import { parseWebAddress, type AccentColor } from '../shell/profile/profileDocument';

export interface ProfileFields {
  nickname: string;
  headline: string;
  status: string;
  pronouns: string;
  location: string;
  website: string;
  description: string;
}

/** The fields' limits, in the web view's string length. */
export const FIELD_LIMITS: Readonly<Record<keyof ProfileFields, number>> = Object.freeze({
  nickname: 64,
  headline: 120,
  status: 100,
  pronouns: 48,
  location: 80,
  website: 200,
  description: 280,
});

/** The first problem of the trimmed fields, or null when they can be sent. */
export function fieldProblem(fields: ProfileFields): string | null {
  return fieldProblemAt(fields)?.message ?? null;
}

/** The first problem with the field it is about, so the editor can mark and show that field. */
export function fieldProblemAt(fields: ProfileFields): { field: keyof ProfileFields; message: string } | null {
  const t = (key: keyof ProfileFields) => fields[key].trim();
  const at = (field: keyof ProfileFields, message: string) => ({ field, message });
  const nickname = t('nickname');
  if (nickname.length < 1 || nickname.length > FIELD_LIMITS.nickname) return at('nickname', 'Nickname must be 1–64 characters.');
  if (t('description').length > FIELD_LIMITS.description) return at('description', 'Description must be 280 characters or less.');
  if (t('headline').length > FIELD_LIMITS.headline) return at('headline', 'Headline must be 120 characters or less.');
  if (t('pronouns').length > FIELD_LIMITS.pronouns) return at('pronouns', 'Pronouns must be 48 characters or less.');
  if (t('location').length > FIELD_LIMITS.location) return at('location', 'Location must be 80 characters or less.');
  if (t('status').length > FIELD_LIMITS.status) return at('status', 'Status must be 100 characters or less.');
  const website = t('website');
  if (website !== '') {
    if (website.length > FIELD_LIMITS.website) return at('website', 'Website must be 200 characters or less.');
    if (!parseWebAddress(website)) return at('website', 'Website must start with https:// or http://.');
  }
  return null;
}

export interface AccentOption {
  id: AccentColor | null;
  label: string;
  swatch: string | null;
}

/** The editor's accent buttons, in their order; the default has a neutral swatch. */
export const ACCENT_OPTIONS: readonly AccentOption[] = Object.freeze([
  { id: null, label: 'Default', swatch: null },
  { id: 'violet', label: 'Violet', swatch: '#5b54e0' },
  { id: 'ocean', label: 'Ocean', swatch: '#3278b7' },
  { id: 'mint', label: 'Mint', swatch: '#269875' },
  { id: 'sunset', label: 'Sunset', swatch: '#c56d54' },
]);

/** The first character in upper case, "?" when there is none. */
export function initialOf(name: string): string {
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : '?';
}

/** "Member since": seconds since the epoch as the long month and the year. */
export function memberSince(createdAtSeconds: number): string {
  if (!Number.isFinite(createdAtSeconds) || createdAtSeconds <= 0) return '';
  return new Date(createdAtSeconds * 1000).toLocaleDateString(undefined, { month: 'long', year: 'numeric' });
}

/** Whether a profile was ever saved: before that, others have nothing of it to see. */
export function isPublished(updatedAtSeconds: number | null | undefined): updatedAtSeconds is number {
  return typeof updatedAtSeconds === 'number' && Number.isFinite(updatedAtSeconds) && updatedAtSeconds > 0;
}

/** The page's visibility badges: only a saved profile is visible to everyone. */
export function visibilityBadges(updatedAtSeconds: number | null | undefined): { heading: string; hero: string; visible: boolean } {
  return isPublished(updatedAtSeconds)
    ? { heading: 'Visible to everyone', hero: 'Public', visible: true }
    : { heading: 'Not visible until you save', hero: 'Not published', visible: false };
}

/** "Last updated": seconds since the epoch in the medium date style; none for no time. */
export function lastUpdated(updatedAtSeconds: number | null | undefined): string {
  if (!isPublished(updatedAtSeconds)) return 'Not published yet';
  return new Intl.DateTimeFormat(undefined, { dateStyle: 'medium' }).format(new Date(updatedAtSeconds * 1000));
}

/** The editor's warning while the published profile could not be read: its images cannot be kept. */
export const UNREAD_NOTICE = 'Your published profile could not be read. Saving now publishes a new profile without its earlier avatar and banner.';
