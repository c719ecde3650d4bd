// The public profile file as every reader checks it: the feed reads other users' files, the
// profile section its own. Both sections read it here, so both apply one rule.

export const PROFILE_FILE_NAME = 'trelvo-profile.json';
export const MAX_PROFILE_FILE_BYTES = 32_768;
export const MAX_AVATAR_BYTES = 4_194_304;
export const MAX_BANNER_BYTES = 8_388_608;
export const MAX_MEDIA_MIME_LENGTH = 120;
export const MAX_WEBSITE_LENGTH = 200;
export const ACCENT_COLORS = ['mint', 'ocean', 'sunset', 'violet'] as const;
export type AccentColor = (typeof ACCENT_COLORS)[number];

export interface ProfileMediaRef {
  fileId: string;
  mimeType: string;
  size: number;
}

/** Keys in the order a save writes them. */
export interface ProfileDocument {
  accentColor: AccentColor | null;
  description: string;
  headline: string;
  location: string;
  nickname: string;
  pronouns: string;
  status: string;
  website: string;
  avatar: ProfileMediaRef | null;
  banner: ProfileMediaRef | null;
  updatedAt: number;
  version: 1;
}

/** Where one user's current profile lives, as the account service keeps it. */
export interface ProfilePointer {
  nodeId: string;
  profileFileId: string;
  avatarFileId?: string | null;
  avatarMimeType?: string | null;
  avatarSize?: number;
  bannerFileId?: string | null;
  bannerMimeType?: string | null;
  bannerSize?: number;
  updatedAt?: number;
  username?: string;
  [member: string]: unknown;
}

/** The profile directory: pointers of other users by user name. */
export interface ProfileDirectory {
  lookup(usernames: readonly string[]): Promise<ProfilePointer[]>;
}

const isText = (value: unknown, max: number): value is string => typeof value === 'string' && value.length <= max;
const absentOrText = (record: Record<string, unknown>, key: string, max: number) => !(key in record) || isText(record[key], max);

export function isAccentColor(value: unknown): value is AccentColor {
  return typeof value === 'string' && (ACCENT_COLORS as readonly string[]).includes(value);
}

function passesMediaRule(value: unknown, limit: number): boolean {
  if (value === null) return true;
  if (typeof value !== 'object' || Array.isArray(value)) return false;
  const ref = value as Record<string, unknown>;
  return (
    typeof ref.fileId === 'string' &&
    ref.fileId !== '' &&
    isText(ref.mimeType, MAX_MEDIA_MIME_LENGTH) &&
    Number.isSafeInteger(ref.size) &&
    (ref.size as number) >= 0 &&
    (ref.size as number) <= limit
  );
}

/** A parsed file is a profile document; the website's form is the display rule's business. */
export function isProfileDocument(value: unknown): value is Partial<ProfileDocument> & Pick<ProfileDocument, 'nickname' | 'description' | 'avatar' | 'updatedAt'> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const doc = value as Record<string, unknown>;
  return (
    doc.version === 1 &&
    isText(doc.nickname, 64) &&
    isText(doc.description, 280) &&
    typeof doc.updatedAt === 'number' &&
    Number.isFinite(doc.updatedAt) &&
    'avatar' in doc &&
    passesMediaRule(doc.avatar, MAX_AVATAR_BYTES) &&
    (!('banner' in doc) || passesMediaRule(doc.banner, MAX_BANNER_BYTES)) &&
    absentOrText(doc, 'headline', 120) &&
    absentOrText(doc, 'location', 80) &&
    absentOrText(doc, 'pronouns', 48) &&
    absentOrText(doc, 'status', 100) &&
    absentOrText(doc, 'website', MAX_WEBSITE_LENGTH) &&
    (!('accentColor' in doc) || doc.accentColor === null || isAccentColor(doc.accentColor))
  );
}

/** An absolute http or https address without user name or password, parsed; else null. */
export function parseWebAddress(text: string): URL | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (url.username !== '' || url.password !== '') return null;
  return url;
}

/** A stored website as shown: unchanged when it is a plain web address, else empty. */
export function displayWebsite(stored: unknown): string {
  if (typeof stored !== 'string' || stored === '' || stored.length > MAX_WEBSITE_LENGTH) return '';
  return parseWebAddress(stored) ? stored : '';
}

/**
 * A stored website as a link: the normalised address as its target, and as its text that address
 * without the scheme and one trailing slash. Null when the display rule hides it.
 */
export function websiteLink(stored: unknown): { href: string; text: string } | null {
  const shown = displayWebsite(stored);
  const url = shown ? parseWebAddress(shown) : null;
  if (!url) return null;
  return { href: url.href, text: url.href.replace(/^https?:\/\//, '').replace(/\/$/, '') };
}

/**
 * A name the profile directory accepts, after trimming and lower-casing: 3 to 32 of a-z, 0-9 and
 * "_", beginning and ending with a letter or digit. Other names are never sent, so one odd name
 * cannot make the directory refuse a whole batch.
 */
export function directoryName(name: string): string | null {
  const normal = name.trim().toLowerCase();
  return /^[a-z0-9][a-z0-9_]{1,30}[a-z0-9]$/.test(normal) ? normal : null;
}

/** The directory's names: valid, distinct, at most 50, in the order given. */
export function directoryNames(names: readonly string[]): string[] {
  const kept: string[] = [];
  for (const name of names) {
    const normal = typeof name === 'string' ? directoryName(name) : null;
    if (normal !== null && !kept.includes(normal)) kept.push(normal);
    if (kept.length === 50) break;
  }
  return kept;
}
