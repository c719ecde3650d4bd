import type { AccessProvider } from './accessCache';
import { settleWithConcurrency } from './concurrency';
import { DovnConnection } from './connection';
import type { DataPlaneEnvironment } from './environment';
import { DovnHttpError, DovnTimeoutError, isMovable, UnsettledError } from './errors';
import { fileContentPath, hostStorageRequest, itemListPath, listHostItems, moveItemPath, type StorageItem } from './hostStorage';
import { BODY_STALLED_TEXT, readBodyParts } from './request';
import type { NodeAccess } from './routes';
import { STREAMED_SOURCE_CUT_REFUSAL, STREAMED_SOURCE_LENGTH_REFUSAL, blobOfHeldParts, bytesToBase64, rejectionText } from './uploads';

export interface MoveProgress {
  completedBytes: number;
  currentItem: number;
  phase: 'copying' | 'committing' | 'removing';
  totalBytes: number;
  totalItems: number;
}

const RECORD_TIMEOUT_MS = 60_000;
const PARALLEL_REMOVALS = 4;
const MOVE_HEADER = 'x-trelvo-storage-move';
const itemIdentity = (item: Pick<StorageItem, 'space' | 'kind' | 'storageKey'>) => `${item.space}/${item.kind}/${item.storageKey}`;

/** At least two minutes, else one second per 64,000 bytes. */
export function moveTransferTimeout(bytes: number): number {
  return Math.max(120_000, Math.ceil(bytes / 64_000) * 1_000);
}

/** "P", or "P" and the cause's message. */
function prefixed(prefix: string, cause: unknown): Error {
  const message = cause instanceof Error ? cause.message.trim() : '';
  return new Error(message ? `${prefix} ${message}` : prefix);
}

function base64Url(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function storageMetadataHeader(item: Pick<StorageItem, 'createdAt' | 'mimeType' | 'name' | 'owner'>): string {
  return base64Url(JSON.stringify({ createdAt: item.createdAt, mimeType: item.mimeType ?? null, name: item.name, owner: item.owner }));
}

/**
 * One file of a move. In the desktop form the backend copies it from node to node itself (the
 * bytes never come to the page, so a file larger than memory moves); when the shell refuses that
 * form, and always in the browser form, the page reads the file and uploads it.
 */
export async function copyMoveFile(
  source: DovnConnection,
  target: DovnConnection,
  item: StorageItem,
  moveId: string,
  onBytes: (sent: number) => void,
): Promise<void> {
  const headersFor = (length: number) => ({
    'content-type': item.mimeType ?? 'application/octet-stream',
    'x-trelvo-chunk-length': String(length),
    [MOVE_HEADER]: moveId,
    'x-trelvo-storage-metadata': storageMetadataHeader(item),
  });
  const contentPath = fileContentPath(item.space, item.id);
  const movePath = moveItemPath(item.space, item.kind, item.storageKey);
  if (target.inShell && Number.isSafeInteger(item.sizeBytes) && item.sizeBytes > 0) {
    try {
      await target.copyFromNode(source, contentPath, movePath, item.sizeBytes, { method: 'PUT', headers: headersFor(item.sizeBytes) });
      onBytes(item.sizeBytes);
      return;
    } catch (error) {
      // A node's refusal ends the copy, as in the page's upload; a failure that another route
      // might not have (a 5xx) goes through the page, whose upload tries the other routes.
      if (error instanceof DovnHttpError && !isMovable(error)) throw error;
      const refusal = rejectionText(error);
      if (refusal === STREAMED_SOURCE_LENGTH_REFUSAL) throw new Error(`Dovn returned invalid file data for “${item.name}”.`);
      if (refusal === STREAMED_SOURCE_CUT_REFUSAL) throw new Error(`Dovn returned incomplete file data for “${item.name}”.`);
      // Any other refusal (an older shell, a source or a route it will not use, a connection that
      // broke): through the page.
    }
  }
  const timeoutMs = moveTransferTimeout(item.sizeBytes);
  const deadline = Date.now() + timeoutMs;
  const answer = await source.fetch(contentPath, { headers: { [MOVE_HEADER]: moveId } }, timeoutMs);
  const header = answer.headers.get('content-length');
  const length = header !== null && /^\d+$/.test(header.trim()) ? Number(header.trim()) : NaN;
  if (!Number.isSafeInteger(length) || length !== item.sizeBytes || !answer.body) {
    answer.body?.cancel().catch(() => {});
    throw new Error(`Dovn returned invalid file data for “${item.name}”.`);
  }
  // The transfer time-out covers the body too, not only the head. The chunks go into the blob as
  // they came; a body past its length is cut off. The desktop hand-off encodes them from here.
  const incomplete = `Dovn returned incomplete file data for “${item.name}”.`;
  const invalid = `Dovn returned invalid file data for “${item.name}”.`;
  let read: { parts: Uint8Array[]; total: number };
  try {
    read = await readBodyParts(answer, { deadline, deadlineText: 'Dovn did not send the file in time.', maxBytes: length, tooLongText: invalid });
  } catch (error) {
    // The read's own limits keep their sentences; a body that broke off is an incomplete file.
    if (error instanceof DovnTimeoutError || (error instanceof Error && (error.message === BODY_STALLED_TEXT || error.message === invalid))) throw error;
    throw new Error(incomplete);
  }
  if (read.total !== length) throw new Error(incomplete);
  const blob = blobOfHeldParts(read.parts);
  await target.upload(movePath, blob, { method: 'PUT', headers: headersFor(length) }, (sent) => onBytes(Math.min(length, sent)), moveTransferTimeout(length));
}

/** Key order does not matter to a record: two records are the same when their sorted forms are. */
function canonical(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    v && typeof v === 'object' && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) : v,
  );
}

const isRecordObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) && Object.keys(value).length > 0;

/**
 * A record is copied, then read back from the destination: only a copy that reads back equal counts,
 * so the source's record is never removed for an empty, cut or changed copy. A node answers an
 * empty body when it cannot read the record's file; that is a failure of this record, not `{}`.
 */
export async function copyMoveRecord(source: DovnConnection, target: DovnConnection, item: StorageItem, moveId: string): Promise<void> {
  const path = moveItemPath(item.space, item.kind, item.storageKey);
  const record: unknown = await source.json(path, { headers: { [MOVE_HEADER]: moveId } }, RECORD_TIMEOUT_MS);
  if (!isRecordObject(record)) throw new Error(`Dovn returned no readable record for “${item.name}”.`);
  await target.json(
    path,
    { method: 'POST', body: JSON.stringify(record), headers: { 'content-type': 'application/json', [MOVE_HEADER]: moveId } },
    RECORD_TIMEOUT_MS,
  );
  const stored: unknown = await target.json(path, { headers: { [MOVE_HEADER]: moveId } }, RECORD_TIMEOUT_MS);
  if (canonical(stored) !== canonical(record)) throw new Error(`The destination Dovn did not keep “${item.name}” as it was sent.`);
}

/**
 * Done on a 2xx answer or a 404 (already gone); anything else failed, whatever its text says, so a
 * refusal such as "storage move not found" is never taken for a removal.
 */
export async function removeMoveItem(conn: DovnConnection, item: StorageItem, moveId: string): Promise<void> {
  try {
    await conn.json(moveItemPath(item.space, item.kind, item.storageKey), { method: 'DELETE', headers: { [MOVE_HEADER]: moveId } }, RECORD_TIMEOUT_MS);
  } catch (error) {
    if (error instanceof DovnHttpError && error.status === 404) return;
    throw error;
  }
}

/**
 * Removes the copies from the target, newest first, but only of items the source still lists: an
 * item the source no longer holds (another tab's move of the same node took it away meanwhile) has
 * its one copy on the target, which stays. When the source cannot be listed nothing is removed.
 */
export async function rollbackMoveCopies(
  target: DovnConnection,
  copied: StorageItem[],
  moveId: string,
  source?: { access: NodeAccess; env?: Partial<DataPlaneEnvironment> },
): Promise<void> {
  const kept = source ? await stillListed(source.access, copied, source.env) : new Set(copied.map(itemIdentity));
  if (!kept) return;
  for (const item of [...copied].reverse()) {
    if (kept.has(itemIdentity(item))) await removeMoveItem(target, item, moveId).catch(() => undefined);
  }
}

/**
 * Which of `items` the node still lists, read afresh; null when a listing cannot be read. A broken
 * entry counts as listed, so an item is never taken as gone only for not decoding.
 */
async function stillListed(access: NodeAccess, items: StorageItem[], env?: Partial<DataPlaneEnvironment>): Promise<Set<string> | null> {
  const listed = new Set<string>();
  for (const space of new Set(items.map((item) => item.space))) {
    let body: unknown;
    try {
      body = await hostStorageRequest(access, itemListPath(space), { method: 'GET' }, undefined, env);
    } catch {
      return null;
    }
    const entries = typeof body === 'object' && body !== null ? (body as { items?: unknown }).items : undefined;
    if (!Array.isArray(entries)) return null;
    for (const entry of entries) {
      if (typeof entry === 'object' && entry !== null) {
        const { kind, storageKey } = entry as { kind?: unknown; storageKey?: unknown };
        listed.add(`${space}/${String(kind)}/${String(storageKey)}`);
      }
    }
  }
  return listed;
}

/** All of one node's content to another: copy, commit, then remove from the source. */
export async function moveHostContent(
  provider: AccessProvider,
  sourceId: string,
  targetId: string,
  moveId: string,
  onProgress: (progress: MoveProgress) => void,
  complete: () => Promise<unknown>,
  cancel: () => Promise<unknown>,
  env?: Partial<DataPlaneEnvironment>,
): Promise<{ movedItems: number }> {
  const quietCancel = () => cancel().then(() => undefined, () => undefined);
  let items: StorageItem[];
  let source: DovnConnection;
  let target: DovnConnection;
  let sourceAccess: NodeAccess;
  try {
    let targetAccess: NodeAccess;
    [sourceAccess, targetAccess] = await Promise.all([provider.accessNode(sourceId), provider.accessNode(targetId)]);
    let lists: StorageItem[][];
    try {
      lists = await Promise.all([listHostItems(sourceAccess, 'private', env), listHostItems(sourceAccess, 'public', env)]);
    } catch (error) {
      throw prefixed('Reading the source Dovn content failed.', error);
    }
    items = lists.flat();
    if (items.some((item) => !item.completed)) throw new Error('Complete or delete partial uploads before moving this Dovn.');
    try {
      [source, target] = await Promise.all([
        DovnConnection.open(provider, sourceId, sourceAccess, env),
        DovnConnection.open(provider, targetId, targetAccess, env),
      ]);
    } catch (error) {
      throw prefixed('Opening the Dovns failed.', error);
    }
  } catch (error) {
    await quietCancel();
    throw error;
  }

  const files = items.filter((item) => item.kind === 'file');
  const records = items.filter((item) => item.kind !== 'file');
  const totalBytes = items.reduce((sum, item) => sum + item.sizeBytes, 0);
  const totalItems = items.length;
  const report = (phase: MoveProgress['phase'], copied: number, currentItem: number) =>
    onProgress({ completedBytes: Math.min(totalBytes, Math.max(0, copied)), currentItem, phase, totalBytes, totalItems });

  const copied: StorageItem[] = [];
  let finishedBytes = 0;
  let currentItem = 0;
  report('copying', 0, 0);
  try {
    for (const item of files) {
      copied.push(item);
      try {
        await copyMoveFile(source, target, item, moveId, (sent) => report('copying', finishedBytes + sent, currentItem));
      } catch (error) {
        throw prefixed(`Copying file “${item.name}” to the destination Dovn failed.`, error);
      }
      finishedBytes += item.sizeBytes;
      currentItem += 1;
      report('copying', finishedBytes, currentItem);
    }
    for (const item of records) {
      copied.push(item);
      try {
        await copyMoveRecord(source, target, item, moveId);
      } catch (error) {
        throw prefixed(`Copying ${item.kind} “${item.name}” to the destination Dovn failed.`, error);
      }
      finishedBytes += item.sizeBytes;
      currentItem += 1;
      report('copying', finishedBytes, currentItem);
    }
  } catch (error) {
    await rollbackMoveCopies(target, copied, moveId, { access: await provider.accessNode(sourceId).catch(() => sourceAccess), env });
    await quietCancel();
    throw error;
  }

  report('committing', totalBytes, currentItem);
  try {
    await complete();
  } catch (error) {
    // A completion the service may have made is not rolled back: the copies stay on both nodes,
    // so the content is where the service may now say it is, and on the source as well.
    if (!(error instanceof UnsettledError)) {
      await rollbackMoveCopies(target, copied, moveId, { access: await provider.accessNode(sourceId).catch(() => sourceAccess), env });
    }
    await quietCancel();
    throw error;
  }
  report('removing', totalBytes, currentItem);

  const removing = [...records, ...files];
  const outcomes = await settleWithConcurrency(removing, PARALLEL_REMOVALS, (item) => removeMoveItem(source, item, moveId));
  let failed = outcomes
    .map((outcome, index) => ({ outcome, item: removing[index] }))
    .filter((o): o is { outcome: { status: 'rejected'; reason: unknown }; item: StorageItem } => o.outcome.status === 'rejected');
  if (failed.length > 0) {
    // A removal whose answer was lost may have been made: only an item the source still lists
    // counts as left behind. When the source cannot be listed, every failure stands.
    const access = await provider.accessNode(sourceId).catch(() => sourceAccess);
    const left = await stillListed(access, failed.map((f) => f.item), env);
    if (left) failed = failed.filter((f) => left.has(itemIdentity(f.item)));
  }
  if (failed.length > 0) {
    const first = failed[0].outcome.reason instanceof Error ? failed[0].outcome.reason.message : '';
    const n = failed.length;
    throw new Error(
      `The content moved, but ${n} source item${n === 1 ? '' : 's'} could not be removed. Keep both Dovns online and retry.${first ? ` ${first}` : ''}`,
    );
  }
  await quietCancel();
  return { movedItems: totalItems };
}
