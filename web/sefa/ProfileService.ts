// The signed-in user's profile: loading it from the node its pointer names, and saving a new
// version (reserve, upload the images and the file, commit the pointer, delete the old files;
// on failure delete what this save uploaded and give the reservation up).
import type { AccessProvider } from '../shell/dataPlane/accessCache';
import { NodeConnectionPool, contentPath, readBodyCapped, DOWNLOAD_TIMEOUT_MS } from '../shell/dataPlane/nodePool';
import {
  MAX_PROFILE_FILE_BYTES,
  PROFILE_FILE_NAME,
  displayWebsite,
  profileDocument,
  type AccentColor,
  type ProfileDocument,
  type ProfileMediaRef,
  type ProfilePointer,
} from '../shell/profile/profileDocument';
import { decodeOr } from '../shell/decode/decode';
import { checkImage, normaliseTexts, type NormalTexts } from './profileInput';
import { createProfileApi, type ProfileApi, type ProfileCommit, type ProfileCommitInput } from './ProfileApi';

export { imageProblem, normaliseTexts } from './profileInput';

export const MAX_PROFILE_BYTES = 12_615_680;
export const PLACEHOLDER_FILE_ID = '00000000-0000-4000-8000-000000000000';
const SPACE = 'public';
const OCTET = 'application/octet-stream';

export interface OwnProfile {
  accentColor: AccentColor | null;
  avatarMimeType: string | null;
  avatarSize: number;
  avatarUrl: string | null;
  bannerMimeType: string | null;
  bannerSize: number;
  bannerUrl: string | null;
  description: string;
  headline: string;
  location: string;
  nickname: string;
  nodeId: string;
  pronouns: string;
  status: string;
  updatedAt: number;
  website: string;
}

/** An image of the input: absent keeps the current one, null removes it, a file replaces it. */
export type ProfileImageInput = Blob | null | undefined;

export interface ProfileInput {
  accentColor?: string | null;
  description: string;
  headline?: string;
  location?: string;
  nickname: string;
  pronouns?: string;
  status?: string;
  website?: string;
  avatar?: ProfileImageInput;
  banner?: ProfileImageInput;
}

export interface ProfileSaveInput extends ProfileInput {
  nodeId: string;
  previous: ProfilePointer | null;
}

export interface ProfileLoad {
  pointer: ProfilePointer;
  profile: OwnProfile;
}

export interface ProfileSave {
  commit: ProfileCommit;
  profile: OwnProfile;
}

export interface ProfileGateway {
  load(): Promise<ProfileLoad | null>;
  save(input: ProfileSaveInput): Promise<ProfileSave>;
}

/** The node plane the service needs: the Dovn gateway's accesses. */
export type ProfileNodes = AccessProvider;

export interface ProfileServiceOptions {
  pool?: NodeConnectionPool;
  objectUrl?: (blob: Blob) => string;
  now?: () => number;
}

const bytesOf = (text: string) => new TextEncoder().encode(text).byteLength;
function document(texts: NormalTexts, avatar: ProfileMediaRef | null, banner: ProfileMediaRef | null, updatedAt: number): ProfileDocument {
  return { ...texts, avatar, banner, updatedAt, version: 1 };
}

interface KeptImage {
  fileId: string;
  mimeType: string;
  size: number;
}

function keptImage(input: ProfileImageInput, fileId: unknown, mimeType: unknown, size: unknown): KeptImage | null {
  if (input !== undefined || typeof fileId !== 'string' || fileId === '') return null;
  return { fileId, mimeType: typeof mimeType === 'string' && mimeType !== '' ? mimeType : OCTET, size: Number.isSafeInteger(size) ? (size as number) : 0 };
}

interface PointerRead {
  cancelled: boolean;
  pointer: ProfilePointer | null | undefined;
  failure: unknown;
}

/** A save whose commit could be neither confirmed nor ruled out: its uploads may be published. */
interface UnsettledSave {
  reservationId: string;
  nodeId: string;
  uploaded: string[];
  profileFileId: string;
  previous: ProfilePointer | null;
}

export class ProfileService implements ProfileGateway {
  readonly api: ProfileApi;
  readonly pool: NodeConnectionPool;
  readonly #objectUrl: (blob: Blob) => string;
  readonly #now: () => number;
  #unsettled: UnsettledSave | null = null;

  constructor(nodes: ProfileNodes, api: ProfileApi, options: ProfileServiceOptions = {}) {
    this.api = api;
    this.pool = options.pool ?? new NodeConnectionPool(nodes);
    this.#objectUrl = options.objectUrl ?? ((blob) => URL.createObjectURL(blob));
    this.#now = options.now ?? Date.now;
  }

  async #readProfileFile(nodeId: string, fileId: string): Promise<Uint8Array | null> {
    return this.pool.withNode(
      nodeId,
      async (conn) => readBodyCapped(await conn.fetch(contentPath(SPACE, fileId), { headers: { accept: 'application/json' } }, DOWNLOAD_TIMEOUT_MS), MAX_PROFILE_FILE_BYTES),
      false,
    );
  }

  async load(): Promise<ProfileLoad | null> {
    const pointer = await this.#currentPointer();
    if (!pointer) return null;
    const bytes = await this.#readProfileFile(pointer.nodeId, pointer.profileFileId);
    if (bytes === null) throw new Error('The stored profile is too large.');
    const doc = decodeOr(profileDocument, JSON.parse(new TextDecoder().decode(bytes)), 'The stored profile is invalid.');
    const avatar = doc.avatar;
    const banner = doc.banner;
    const completed: ProfilePointer = {
      ...pointer,
      avatarFileId: pointer.avatarFileId ?? avatar?.fileId ?? null,
      avatarMimeType: pointer.avatarMimeType ?? avatar?.mimeType ?? null,
      avatarSize: pointer.avatarSize ?? avatar?.size ?? 0,
      bannerFileId: pointer.bannerFileId ?? banner?.fileId ?? null,
      bannerMimeType: pointer.bannerMimeType ?? banner?.mimeType ?? null,
      bannerSize: pointer.bannerSize ?? banner?.size ?? 0,
    };
    const image = async (fileId: string | null | undefined, mimeType: string | null | undefined) => {
      if (!fileId) return null;
      try {
        return this.#objectUrl(await this.pool.downloadFile(pointer.nodeId, SPACE, fileId, mimeType || OCTET));
      } catch {
        return null;
      }
    };
    const [avatarUrl, bannerUrl] = await Promise.all([
      image(completed.avatarFileId, completed.avatarMimeType),
      image(completed.bannerFileId, completed.bannerMimeType),
    ]);
    return {
      pointer: completed,
      profile: {
        accentColor: doc.accentColor,
        avatarMimeType: completed.avatarMimeType ?? null,
        avatarSize: completed.avatarSize ?? 0,
        avatarUrl,
        bannerMimeType: completed.bannerMimeType ?? null,
        bannerSize: completed.bannerSize ?? 0,
        bannerUrl,
        description: doc.description,
        headline: doc.headline ?? '',
        location: doc.location ?? '',
        nickname: doc.nickname,
        nodeId: pointer.nodeId,
        pronouns: doc.pronouns ?? '',
        status: doc.status ?? '',
        updatedAt: Number(pointer.updatedAt ?? 0),
        website: displayWebsite(doc.website),
      },
    };
  }

  async save(input: ProfileSaveInput): Promise<ProfileSave> {
    const texts = normaliseTexts(input);
    checkImage(input.avatar, 'Avatar');
    checkImage(input.banner, 'Banner');
    let previous = input.previous;
    // An earlier save whose commit could not be told apart is settled before anything new is sent.
    if (this.#unsettled) {
      const earlier = this.#unsettled;
      const current = await this.#currentPointer();
      // That save is the published profile now: this one replaces it and keeps its images.
      if (current && current.profileFileId === earlier.profileFileId) previous = current;
    }
    const nodeId = input.nodeId;
    const oldNode = previous?.nodeId || nodeId;
    const keptAvatar = keptImage(input.avatar, previous?.avatarFileId, previous?.avatarMimeType, previous?.avatarSize);
    const keptBanner = keptImage(input.banner, previous?.bannerFileId, previous?.bannerMimeType, previous?.bannerSize);
    const newAvatar = input.avatar instanceof Blob ? input.avatar : null;
    const newBanner = input.banner instanceof Blob ? input.banner : null;

    const planned = (file: Blob | null, kept: KeptImage | null): ProfileMediaRef | null =>
      file ? { fileId: PLACEHOLDER_FILE_ID, mimeType: file.type || 'image/*', size: file.size } : kept ? { ...kept } : null;
    const estimateDoc = document(texts, planned(newAvatar, keptAvatar), planned(newBanner, keptBanner), this.#now());
    const estimate = bytesOf(JSON.stringify(estimateDoc)) + (newAvatar?.size ?? keptAvatar?.size ?? 0) + (newBanner?.size ?? keptBanner?.size ?? 0);
    if (estimate > MAX_PROFILE_BYTES) throw new Error('The profile is too large.');

    const { reservationId } = await this.api.reserve(nodeId, estimate);
    const uploaded: string[] = [];
    let reservationSettled = false;
    const upload = async (blob: Blob, name: string, mimeType: string) => {
      const id = await this.pool.uploadFile(nodeId, SPACE, { blob, name, mimeType, size: blob.size }, reservationId);
      uploaded.push(id);
      return id;
    };
    // A kept image on another node than the save's is carried over, so that readers find every
    // file of the profile on the pointer's node.
    const carry = async (kept: KeptImage | null, name: string): Promise<ProfileMediaRef | null> => {
      if (!kept) return null;
      if (oldNode === nodeId) return { ...kept };
      const blob = await this.pool.downloadFile(oldNode, SPACE, kept.fileId, kept.mimeType);
      return { fileId: await upload(blob, name, kept.mimeType), mimeType: kept.mimeType, size: blob.size };
    };
    try {
      const avatar = newAvatar
        ? { fileId: await upload(newAvatar, 'profile-avatar', newAvatar.type || OCTET), mimeType: newAvatar.type || OCTET, size: newAvatar.size }
        : await carry(keptAvatar, 'profile-avatar');
      const banner = newBanner
        ? { fileId: await upload(newBanner, 'profile-banner', newBanner.type || OCTET), mimeType: newBanner.type || OCTET, size: newBanner.size }
        : await carry(keptBanner, 'profile-banner');
      const text = JSON.stringify(document(texts, avatar, banner, this.#now()));
      const size = bytesOf(text);
      if (size > MAX_PROFILE_FILE_BYTES) throw new Error('The profile text is too large.');
      const profileFileId = await upload(new Blob([text], { type: 'application/json' }), PROFILE_FILE_NAME, 'application/json');
      const commitInput: ProfileCommitInput = {
        avatarFileId: avatar?.fileId ?? null,
        avatarMimeType: avatar?.mimeType ?? null,
        avatarSize: avatar?.size ?? 0,
        bannerFileId: banner?.fileId ?? null,
        bannerMimeType: banner?.mimeType ?? null,
        bannerSize: banner?.size ?? 0,
        profileFileId,
        profileSize: size,
      };
      let commit: ProfileCommit;
      try {
        commit = await this.api.commit(reservationId, commitInput);
      } catch (error) {
        // A commit that failed may still have happened (its answer lost, late or odd): the
        // reservation is given up first, so that it cannot commit afterwards, then the pointer
        // tells which version is published.
        reservationSettled = true;
        const read = await this.#cancelThenRead(reservationId);
        if (read.pointer && read.pointer.profileFileId === profileFileId) {
          commit = { pointer: read.pointer, previous };
        } else {
          // Unless the cancel was taken, a commit may still be on its way: its files stay until
          // a later read of the pointer settles it.
          if (!read.cancelled) this.#unsettled = { reservationId, nodeId, uploaded: [...uploaded], profileFileId, previous };
          throw error;
        }
      }
      await this.#deletePrevious(previous, commit.previous, commit.pointer, nodeId);
      return {
        commit,
        profile: {
          ...texts,
          avatarMimeType: commitInput.avatarMimeType,
          avatarSize: commitInput.avatarSize,
          avatarUrl: newAvatar ? this.#objectUrl(newAvatar) : null,
          bannerMimeType: commitInput.bannerMimeType,
          bannerSize: commitInput.bannerSize,
          bannerUrl: newBanner ? this.#objectUrl(newBanner) : null,
          nodeId: commit.pointer.nodeId ?? nodeId,
          updatedAt: Number(commit.pointer.updatedAt ?? 0),
        },
      };
    } catch (error) {
      // Files that may be the published profile stay until a later read of the pointer says.
      const keep = this.#unsettled?.reservationId === reservationId;
      await Promise.all([
        ...(keep ? [] : uploaded.map((id) => this.pool.deleteFile(nodeId, SPACE, id, reservationId).catch(() => undefined))),
        ...(reservationSettled ? [] : [this.api.cancel(reservationId).catch(() => undefined)]),
      ]);
      throw error;
    }
  }

  /**
   * Gives the reservation up, then reads the pointer. `cancelled`: the service took the cancel, so
   * the reservation can no longer commit; `pointer` is undefined when it could not be read.
   */
  async #cancelThenRead(reservationId: string): Promise<PointerRead> {
    const cancelled = await this.api.cancel(reservationId).then(
      () => true,
      () => false,
    );
    try {
      return { cancelled, pointer: await this.api.get(), failure: null };
    } catch (failure) {
      return { cancelled, pointer: undefined, failure };
    }
  }

  /**
   * The pointer, with an earlier unsettled save settled against it first: published, the files it
   * replaced go; not published, its uploads go. While the pointer cannot be read the earlier save
   * stays unsettled and this fails.
   */
  async #currentPointer(): Promise<ProfilePointer | null> {
    const earlier = this.#unsettled;
    if (!earlier) return this.api.get();
    const read = await this.#cancelThenRead(earlier.reservationId);
    if (read.pointer === undefined) throw read.failure;
    this.#unsettled = null;
    const current = read.pointer;
    if (current && current.profileFileId === earlier.profileFileId) {
      await this.#deletePrevious(earlier.previous, earlier.previous, current, earlier.nodeId);
    } else {
      await Promise.all(earlier.uploaded.map((id) => this.pool.deleteFile(earlier.nodeId, SPACE, id).catch(() => undefined)));
    }
    return current;
  }

  /**
   * The replaced version's files; on another node than the new pointer's, every one of them. Only
   * when the version replaced is the one this save read: files of a pointer never read are kept.
   */
  async #deletePrevious(known: ProfilePointer | null, replaced: ProfilePointer | null, pointer: ProfilePointer, saveNode: string): Promise<void> {
    if (!known || !replaced) return;
    const node = replaced.nodeId || saveNode;
    if (replaced.profileFileId !== known.profileFileId || node !== (known.nodeId || saveNode)) return;
    const sameNode = node === (pointer.nodeId || saveNode);
    const files = [replaced.profileFileId];
    if (replaced.avatarFileId && (!sameNode || replaced.avatarFileId !== pointer.avatarFileId)) files.push(replaced.avatarFileId);
    if (replaced.bannerFileId && (!sameNode || replaced.bannerFileId !== pointer.bannerFileId)) files.push(replaced.bannerFileId);
    await Promise.all(files.filter((id): id is string => typeof id === 'string' && id !== '').map((id) => this.pool.deleteFile(node, SPACE, id).catch(() => undefined)));
  }
}

export function createProfileService(dovnGateway: ProfileNodes, desktop?: boolean, options?: ProfileServiceOptions): ProfileService {
  return new ProfileService(dovnGateway, createProfileApi(desktop), options);
}
