// One author's public profile file as the feed reads it: within its size limit, passing the
// document check, with links to its pictures on the node that holds it.
import type { DovnConnection } from '../../shell/dataPlane/connection';
import { contentPath, readBodyCapped } from '../../shell/dataPlane/nodePool';
import { MAX_PROFILE_FILE_BYTES, displayWebsite, isAccentColor, isProfileDocument, type ProfilePointer } from '../../shell/profile/profileDocument';
import type { PirnAuthorProfile } from '../types';

export const PROFILE_FILE_TIMEOUT_MS = 15_000;

const text = (value: unknown) => (typeof value === 'string' ? value : '');

interface ImageRef {
  fileId: string;
  mimeType: string;
}

function imageOf(fileId: unknown, mimeType: unknown, documented: unknown): ImageRef | null {
  if (typeof fileId === 'string' && fileId !== '') return { fileId, mimeType: typeof mimeType === 'string' && mimeType !== '' ? mimeType : 'image/*' };
  if (typeof documented === 'object' && documented !== null) {
    const ref = documented as { fileId: string; mimeType: string };
    return { fileId: ref.fileId, mimeType: ref.mimeType };
  }
  return null;
}

/** One author's file, read no further than the size limit allows. */
export async function loadAuthorProfile(conn: DovnConnection, pointer: ProfilePointer): Promise<PirnAuthorProfile | null> {
  const response = await conn.fetch(contentPath('public', pointer.profileFileId), { headers: { accept: 'application/json' } }, PROFILE_FILE_TIMEOUT_MS);
  const bytes = await readBodyCapped(response, MAX_PROFILE_FILE_BYTES, PROFILE_FILE_TIMEOUT_MS);
  if (bytes === null) return null;
  let document: unknown;
  try {
    document = JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    return null;
  }
  if (!isProfileDocument(document)) return null;
  const doc = document as unknown as Record<string, unknown>;
  const avatar = imageOf(pointer.avatarFileId, pointer.avatarMimeType, doc.avatar);
  const banner = imageOf(pointer.bannerFileId, pointer.bannerMimeType, doc.banner);
  const image = async (ref: ImageRef | null) => {
    if (!ref) return { url: null, hash: null };
    const hash = `${pointer.nodeId}:${ref.fileId}`;
    try {
      const url = await conn.streamUrl(contentPath('public', ref.fileId));
      return { url: `${url}&v=${encodeURIComponent(hash)}`, hash };
    } catch {
      return { url: null, hash };
    }
  };
  const [avatarImage, bannerImage] = await Promise.all([image(avatar), image(banner)]);
  return {
    username: text(pointer.username),
    nickname: text(doc.nickname),
    description: text(doc.description),
    headline: text(doc.headline),
    location: text(doc.location),
    pronouns: text(doc.pronouns),
    status: text(doc.status),
    website: displayWebsite(doc.website),
    accentColor: isAccentColor(doc.accentColor) ? doc.accentColor : null,
    avatarUrl: avatarImage.url,
    bannerUrl: bannerImage.url,
    avatarHash: avatarImage.hash,
    bannerHash: bannerImage.hash,
  };
}
