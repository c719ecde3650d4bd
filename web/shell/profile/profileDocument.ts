// The public profile file as every reader checks it: the feed reads other users' files, the
// profile section its own. Both sections read it here, so both apply one rule.
import {
  DecodeError,
  epochSeconds,
  integer,
  nullable,
  number,
  object,
  oneOf,
  optional,
  size,
  text,
  tryDecode,
  type Decoder,
} from '../decode/decode';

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

const MAX_FILE_ID_LENGTH = 200;
const MAX_NODE_ID_LENGTH = 64;

export function isAccentColor(value: unknown): value is AccentColor {
  return typeof value === 'string' && (ACCENT_COLORS as readonly string[]).includes(value);
}

/** A value that must be there; null may still be its value. */
const present =
  <T>(decoder: Decoder<T>): Decoder<T> =>
  (value, path) => {
    if (value === undefined) throw new DecodeError(path, 'missing');
    return decoder(value, path);
  };

const mediaRef = (limit: number) => object({ fileId: text({ min: 1 }), mimeType: text({ max: MAX_MEDIA_MIME_LENGTH }), size: size(limit) });

/**
 * A profile file as readers take it: `avatar` must be there (null for none), `banner` may be
 * missing; the optional texts may be missing but not null. The website's form is the display
 * rule's business, its length the file's.
 */
export const profileDocument = object({
  accentColor: nullable(oneOf(ACCENT_COLORS)),
  description: text({ max: 280 }),
  headline: optional(text({ max: 120 })),
  location: optional(text({ max: 80 })),
  nickname: text({ max: 64 }),
  pronouns: optional(text({ max: 48 })),
  status: optional(text({ max: 100 })),
  website: optional(text({ max: MAX_WEBSITE_LENGTH })),
  avatar: present(nullable(mediaRef(MAX_AVATAR_BYTES))),
  banner: nullable(mediaRef(MAX_BANNER_BYTES)),
  updatedAt: number(),
  version: oneOf([1] as const),
});

/** A parsed file is a profile document. */
export function isProfileDocument(value: unknown): value is Partial<ProfileDocument> & Pick<ProfileDocument, 'nickname' | 'description' | 'avatar' | 'updatedAt'> {
  return tryDecode(profileDocument, value) !== undefined;
}

const fileId = text({ min: 1, max: MAX_FILE_ID_LENGTH });
const mimeType = text({ min: 1, max: MAX_FILE_ID_LENGTH });

/** A pointer as the account service answers it; the image members may be null or missing. */
export const profilePointer: Decoder<ProfilePointer> = object({
  nodeId: text({ min: 1, max: MAX_NODE_ID_LENGTH }),
  profileFileId: fileId,
  profileSize: optional(integer(1, MAX_PROFILE_FILE_BYTES)),
  avatarFileId: nullable(fileId),
  avatarMimeType: nullable(mimeType),
  avatarSize: optional(size(MAX_AVATAR_BYTES)),
  bannerFileId: nullable(fileId),
  bannerMimeType: nullable(mimeType),
  bannerSize: optional(size(MAX_BANNER_BYTES)),
  updatedAt: optional(epochSeconds),
  username: optional(text({ min: 1, max: 32 })),
});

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
