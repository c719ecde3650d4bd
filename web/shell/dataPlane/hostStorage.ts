import { environmentOf, type DataPlaneEnvironment } from './environment';
import { DovnHttpError, DovnTimeoutError, answerMessage, cleanError, parseOrNull } from './errors';
import { RECORD_BODY_MAX_BYTES, RECORD_TOO_LONG_TEXT, readBodyText } from './request';
import { rankRoutes, routeOrigin, type NodeAccess } from './routes';
import {
  array,
  boolean,
  decodeOr,
  list,
  map,
  nullable,
  number,
  object,
  oneOf,
  orElse,
  refine,
  size,
  text,
  tryDecode,
  type Decoder,
  type Kept,
} from '../decode/decode';

export type StorageSpace = 'private' | 'public';
export const STORAGE_KINDS = ['file', 'pirn-post', 'morv-envelope', 'vurma-message'] as const;
export type StorageKind = (typeof STORAGE_KINDS)[number];

export interface HostUsage {
  usedBytes: number;
  spaces: { private: { quotaBytes: number; usedBytes: number }; public: { quotaBytes: number; usedBytes: number } };
}

export interface StorageClearResult {
  deletedBytes: number;
  deletedPosts: number;
  deletedUploads: number;
}

export interface StorageItem {
  id: string;
  storageKey: string;
  kind: StorageKind;
  name: string;
  owner: string;
  sizeBytes: number;
  createdAt: number;
  completed: boolean;
  deletable: boolean;
  mimeType: string | null;
  preview: string | null;
  nodeId: string;
  nodeName: string;
  space: StorageSpace;
}

const USAGE_BUDGET_MS = 4_000;
const CLEAR_ROUTE_TIMEOUT_MS = 30_000;
const UNREACHABLE = 'Dovn storage could not be reached.';
const NOT_CLEARED = 'Dovn storage could not be cleared.';
const KEEP_ONLINE = 'Keep the host online and use the same network.';
export const INVALID_ITEM_TEXT = 'The Dovn storage item is invalid.';

const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * A segment that URL parsing would fold away ("", ".", "..", in any percent-encoded form). Keys come
 * from the node's listing, and in the public pool from other users' nodes.
 */
export function isDotSegment(value: string): boolean {
  const plain = value.replace(/%2e/gi, '.');
  return plain === '' || plain === '.' || plain === '..';
}

function segment(value: string): string {
  if (typeof value !== 'string' || isDotSegment(value)) throw new Error(INVALID_ITEM_TEXT);
  return encodeURIComponent(value);
}

export const itemListPath = (space: StorageSpace) => `/v1/storage/items/${space}`;
export const itemPath = (space: StorageSpace, kind: string, storageKey: string) =>
  `/v1/storage/items/${space}/${segment(kind)}/${segment(storageKey)}`;
export const moveItemPath = (space: StorageSpace, kind: string, storageKey: string) =>
  `/v1/storage/move/${space}/${segment(kind)}/${segment(storageKey)}`;
export const fileContentPath = (space: StorageSpace, id: string) =>
  `${space === 'private' ? '/v1/files' : '/v1/spaces/public/content'}/${segment(id)}`;

export function isHostUsage(value: unknown): value is HostUsage {
  if (!isRecord(value) || !isCount(value.usedBytes) || !isRecord(value.spaces)) return false;
  const spaces = [value.spaces.private, value.spaces.public];
  for (const space of spaces) {
    if (!isRecord(space) || !isCount(space.quotaBytes) || !isCount(space.usedBytes)) return false;
    if (space.usedBytes > space.quotaBytes) return false;
  }
  const [p, q] = spaces as Array<{ quotaBytes: number; usedBytes: number }>;
  return p.usedBytes + q.usedBytes === value.usedBytes && value.usedBytes <= p.quotaBytes + q.quotaBytes;
}

export function isStorageClearResult(value: unknown): value is StorageClearResult {
  return isRecord(value) && isCount(value.deletedBytes) && isCount(value.deletedPosts) && isCount(value.deletedUploads);
}

// Bounds of what a node may say of one item; a longer name or key is a broken or forged record.
const KEY_MAX = 1024;
const NAME_MAX = 1024;
const LATEST_MS = Date.UTC(2200, 0, 1);
const storageKeyText = refine(text({ max: KEY_MAX }), (value) => (isDotSegment(value) ? 'not a storage key' : null));

const storageEntry = object({
  id: storageKeyText,
  storageKey: storageKeyText,
  kind: oneOf(STORAGE_KINDS),
  name: text({ max: NAME_MAX }),
  owner: text({ max: NAME_MAX }),
  sizeBytes: size(),
  // A time the screen can show: from the epoch up to the year 2200.
  createdAt: number({ min: 0, max: LATEST_MS }),
  completed: boolean,
  deletable: boolean,
  mimeType: orElse(nullable(text({ max: 255 })), null),
  preview: orElse(nullable(text({ max: 4096 })), null),
});

function storageItemDecoder(access: NodeAccess, space: StorageSpace): Decoder<StorageItem> {
  return map(storageEntry, (entry) => ({ ...entry, nodeId: access.node.id, nodeName: access.node.deviceName, space }));
}

/** One listed entry with the client's members, or null when it breaks a rule. */
export function storageItemOf(entry: unknown, access: NodeAccess, space: StorageSpace): StorageItem | null {
  return tryDecode(storageItemDecoder(access, space), entry) ?? null;
}

const MAX_ITEMS = 100_000;
const INVALID_ITEMS = 'Dovn returned invalid storage items.';

async function attempt(origin: string, ticket: string, path: string, init: RequestInit, timeoutMs: number): Promise<unknown> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, Math.max(0, timeoutMs));
  try {
    const headers = new Headers(init.headers ?? undefined);
    headers.set('authorization', `Bearer ${ticket}`);
    // The timer runs until the body has been read, so a stalled body counts as a time-out too.
    const response = await fetch(origin + path, { ...init, headers, cache: 'no-store', credentials: 'omit', signal: controller.signal });
    const body = parseOrNull(await readBodyText(response, { maxBytes: RECORD_BODY_MAX_BYTES, tooLongText: RECORD_TOO_LONG_TEXT }));
    if (response.status < 200 || response.status > 299) throw new DovnHttpError(response.status, answerMessage(response.status, body));
    return body;
  } catch (error) {
    throw timedOut ? new DovnTimeoutError() : cleanError(error);
  } finally {
    clearTimeout(timer);
  }
}

const isRead = (init: RequestInit) => init.method === undefined || init.method === 'GET' || init.method === 'HEAD';
const withCause = (prefix: string, error: unknown) => {
  const message = error instanceof Error ? error.message : '';
  return new Error(message ? `${prefix} ${message}` : `${prefix} ${KEEP_ONLINE}`);
};

/** A short request over the ranked routes, without a connection: any failure moves on. */
export async function hostStorageRequest(
  access: NodeAccess,
  path: string,
  init: RequestInit = {},
  budgetMs?: number,
  env?: Partial<DataPlaneEnvironment>,
): Promise<unknown> {
  const deadline = budgetMs === undefined ? undefined : Date.now() + budgetMs;
  let last: unknown = null;
  for (const route of rankRoutes(access, environmentOf(env).inShell)) {
    if (deadline !== undefined && Date.now() >= deadline) break;
    let timeoutMs = isRead(init) && route.kind !== 'relay' ? 2_000 : 6_000;
    if (deadline !== undefined) timeoutMs = Math.min(timeoutMs, deadline - Date.now());
    try {
      return await attempt(routeOrigin(route), access.ticket, path, init, timeoutMs);
    } catch (error) {
      // The node itself said the item is not there: another route would say the same.
      if (error instanceof DovnHttpError && error.status === 404 && init.method === 'DELETE') throw error;
      last = error;
    }
  }
  throw last === null ? new Error(`${UNREACHABLE} ${KEEP_ONLINE}`) : withCause(UNREACHABLE, last);
}

export async function readHostUsage(access: NodeAccess, env?: Partial<DataPlaneEnvironment>): Promise<HostUsage> {
  const body = await hostStorageRequest(access, '/v1/status', { method: 'GET' }, USAGE_BUDGET_MS, env);
  if (!isHostUsage(body)) throw new Error('Dovn returned invalid storage usage.');
  return body;
}

/** Every listed item, or a refusal when any entry is broken: a move must know all it moves. */
export async function listHostItems(access: NodeAccess, space: StorageSpace, env?: Partial<DataPlaneEnvironment>): Promise<StorageItem[]> {
  const body = await hostStorageRequest(access, itemListPath(space), { method: 'GET' }, undefined, env);
  return decodeOr(object({ items: array(storageItemDecoder(access, space), MAX_ITEMS) }), body, INVALID_ITEMS).items;
}

/**
 * The listed items worth showing: a broken entry, or a repeat of an earlier entry's key, costs its
 * own row and never the others.
 */
export async function listHostItemsKept(access: NodeAccess, space: StorageSpace, env?: Partial<DataPlaneEnvironment>): Promise<Kept<StorageItem>> {
  const body = await hostStorageRequest(access, itemListPath(space), { method: 'GET' }, undefined, env);
  const entries = list(storageItemDecoder(access, space), { max: MAX_ITEMS, key: (item) => `${item.kind}/${item.storageKey}` });
  return decodeOr(object({ items: entries }), body, INVALID_ITEMS).items;
}

export async function deleteHostItem(
  access: NodeAccess,
  space: StorageSpace,
  kind: string,
  storageKey: string,
  env?: Partial<DataPlaneEnvironment>,
): Promise<void> {
  let body: unknown;
  try {
    body = await hostStorageRequest(access, itemPath(space, kind, storageKey), { method: 'DELETE' }, undefined, env);
  } catch (error) {
    // Already gone (another tab or user deleted it first): what the user asked for holds.
    if (error instanceof DovnHttpError && error.status === 404) return;
    // A deletion whose answer was lost, or came past its time, may have been made.
    if (await listedNoMore(access, space, kind, storageKey, env)) return;
    throw error;
  }
  if (!isRecord(body) || body.ok !== true) throw new Error('Dovn returned an invalid deletion result.');
}

/**
 * True when the space's listing reads and names the item no more; false when it still does, or
 * when that is unknown. Every entry counts, a broken one too, so a row is never taken as deleted
 * only because it no longer decodes.
 */
async function listedNoMore(access: NodeAccess, space: StorageSpace, kind: string, storageKey: string, env?: Partial<DataPlaneEnvironment>): Promise<boolean> {
  try {
    const body = await hostStorageRequest(access, itemListPath(space), { method: 'GET' }, undefined, env);
    if (!isRecord(body) || !Array.isArray(body.items)) return false;
    return !body.items.some((entry: unknown) => isRecord(entry) && entry.kind === kind && entry.storageKey === storageKey);
  } catch {
    return false;
  }
}

async function hostStorageDelete(access: NodeAccess, path: string, env?: Partial<DataPlaneEnvironment>): Promise<StorageClearResult> {
  let last: unknown = null;
  for (const route of rankRoutes(access, environmentOf(env).inShell)) {
    try {
      const body = await attempt(routeOrigin(route), access.ticket, path, { method: 'DELETE' }, CLEAR_ROUTE_TIMEOUT_MS);
      if (isStorageClearResult(body)) return body;
      last = new Error('Dovn returned an invalid storage result.');
    } catch (error) {
      last = error;
    }
  }
  throw last === null ? new Error(`${NOT_CLEARED} ${KEEP_ONLINE}`) : withCause(NOT_CLEARED, last);
}

export const clearHostStorage = (access: NodeAccess, env?: Partial<DataPlaneEnvironment>) =>
  hostStorageDelete(access, '/v1/storage', env);
export const clearHostPrivateStorage = (access: NodeAccess, env?: Partial<DataPlaneEnvironment>) =>
  hostStorageDelete(access, '/v1/spaces/private/storage', env);
