// What a save takes from the editor, as it will be written: the texts trimmed and checked in the
// order the sentences come, and the chosen images checked against their limits and kind.
import {
  MAX_AVATAR_BYTES,
  MAX_BANNER_BYTES,
  MAX_MEDIA_MIME_LENGTH,
  MAX_WEBSITE_LENGTH,
  isAccentColor,
  parseWebAddress,
  type ProfileDocument,
} from '../shell/profile/profileDocument';
import type { ProfileImageInput, ProfileInput } from './ProfileService';

const trimmed = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

export type NormalTexts = Omit<ProfileDocument, 'avatar' | 'banner' | 'updatedAt' | 'version'>;

/** The texts as a save writes them, or the first sentence that applies. */
export function normaliseTexts(input: ProfileInput): NormalTexts {
  const accentColor = isAccentColor(input.accentColor) ? input.accentColor : null;
  const description = trimmed(input.description);
  if (description.length > 280) throw new Error('Description must be 280 characters or less.');
  const headline = trimmed(input.headline);
  if (headline.length > 120) throw new Error('Headline must be 120 characters or less.');
  const location = trimmed(input.location);
  if (location.length > 80) throw new Error('Location must be 80 characters or less.');
  const nickname = trimmed(input.nickname);
  if (nickname.length < 1 || nickname.length > 64) throw new Error('Nickname must be 1–64 characters.');
  const pronouns = trimmed(input.pronouns);
  if (pronouns.length > 48) throw new Error('Pronouns must be 48 characters or less.');
  const status = trimmed(input.status);
  if (status.length > 100) throw new Error('Status must be 100 characters or less.');
  let website = trimmed(input.website);
  if (website !== '') {
    if (website.length > MAX_WEBSITE_LENGTH) throw new Error('Website must be 200 characters or less.');
    const url = parseWebAddress(website);
    if (!url) throw new Error('Website must start with https:// or http://.');
    website = url.href;
    // Readers refuse more than 200; the normal form may have grown past the typed text.
    if (website.length > MAX_WEBSITE_LENGTH) throw new Error('Website must be 200 characters or less.');
  }
  return { accentColor, description, headline, location, nickname, pronouns, status, website };
}

/** Why a chosen image cannot be the avatar or banner, or null when it can. */
export function imageProblem(file: Blob, label: 'Avatar' | 'Banner'): string | null {
  const limit = label === 'Avatar' ? MAX_AVATAR_BYTES : MAX_BANNER_BYTES;
  if (file.size > limit) return `${label} must be ${Math.round(limit / 1_048_576)} MB or smaller.`;
  // A stored type longer than readers take would make every reader refuse the file.
  if (!file.type.startsWith('image/') || file.type.length > MAX_MEDIA_MIME_LENGTH) return `${label} must be an image.`;
  return null;
}

export function checkImage(file: ProfileImageInput, label: 'Avatar' | 'Banner'): void {
  const problem = file instanceof Blob ? imageProblem(file, label) : null;
  if (problem) throw new Error(problem);
}

