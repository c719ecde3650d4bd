// The plain-browser form: the whole library is one JSON text in local storage, read again and
// checked by every operation, so a damaged library fails loudly instead of being overwritten.

import {
  emptyCanvasDocument,
  isCanvasDocumentValue,
  normalizeCanvasDocument,
  normalizeObjectDocument,
  normalizeObjectRecord,
  UNREADABLE_CANVAS,
  uuidV7,
  workspaceFileOf,
  type CanvasDocument,
  type LibraryListing,
  type ObjectDocument,
  type ObjectRecord,
  type WorkspaceRecord,
} from '../model';
import { BrowserCanvasMediaStore } from './BrowserCanvasMediaStore';
import { checkObjectTitle, checkWorkspaceName, sameWorkspaceName } from './browserNames';
import type { WorkspaceGateway } from './WorkspaceGateway';
import { CanvasLockedError } from '../canvas/canvasLock';

export const BROWSER_LIBRARY_KEY = 'trelvo.workspace-library.v1';
export const FORMER_BROWSER_LIBRARY_KEY = 'ostemira.workspace-library.v1';
const FORMER_PATH_PREFIX = 'localstorage://Ostemira/';
const PATH_PREFIX = 'localstorage://Trelvo/';
const OBJECT_TYPE = 'Knowledge object';

type StorageLike = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

interface StoredObject {
  document: ObjectDocument;
  id: string;
  title: string;
  type: string;
  warning?: string;
}

interface StoredWorkspace {
  canvasDocument: CanvasDocument;
  /**
   * A stored canvas that is not a canvas document, kept as it was: every write of the library
   * writes it back unchanged, and nothing saves a canvas over it.
   */
  unreadableCanvas?: unknown;
  createdAtUnixMs: number;
  id: string;
  name: string;
  objects: StoredObject[];
  path: string;
  warning?: string;
  warnings: string[];
}

interface Library {
  version: 1;
  workspaces: StoredWorkspace[];
}

export interface WorkspaceBrowserGatewayOptions {
  createId?: () => string;
  now?: () => number;
  storage?: StorageLike | null;
  storageKey?: string;
  mediaStore?: BrowserCanvasMediaStore;
}

const fail = (message: string): never => {
  throw new Error(message);
};

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function optionalText(value: unknown): boolean {
  return value === undefined || typeof value === 'string';
}

function pageStorage(): StorageLike | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function readObject(value: unknown): StoredObject {
  if (!isObject(value) || typeof value.id !== 'string' || typeof value.title !== 'string' || typeof value.type !== 'string') {
    return fail('A browser workspace object list is invalid.');
  }
  if (value.document !== undefined && !(isObject(value.document) && value.document.version === 1)) {
    return fail('A browser workspace object list is invalid.');
  }
  if (!optionalText(value.warning)) fail('A browser workspace object list is invalid.');
  const record = normalizeObjectRecord(value);
  const out: StoredObject = { document: record.document, id: record.id, title: record.title, type: record.type };
  if (typeof value.warning === 'string') out.warning = value.warning;
  return out;
}

function readWorkspace(value: unknown): StoredWorkspace {
  if (!isObject(value) || typeof value.id !== 'string' || typeof value.name !== 'string' || typeof value.path !== 'string') {
    return fail('A browser workspace entry is invalid.');
  }
  if (!optionalText(value.warning)) fail('A browser workspace entry is invalid.');
  const created = value.createdAtUnixMs;
  if (created !== undefined && !(typeof created === 'number' && Number.isFinite(created))) {
    fail('A browser workspace entry is invalid.');
  }
  const objects = value.objects ?? [];
  if (!Array.isArray(objects)) fail('A browser workspace object list is invalid.');
  const warnings = value.warnings ?? [];
  if (!Array.isArray(warnings) || !warnings.every((line) => typeof line === 'string')) {
    fail('A browser workspace warning list is invalid.');
  }
  const path = value.path.startsWith(FORMER_PATH_PREFIX) ? PATH_PREFIX + value.path.slice(FORMER_PATH_PREFIX.length) : value.path;
  const stored = value.canvasDocument;
  const readable = stored === undefined || isCanvasDocumentValue(stored);
  const out: StoredWorkspace = {
    canvasDocument: readable ? normalizeCanvasDocument(stored) : emptyCanvasDocument(),
    createdAtUnixMs: typeof created === 'number' ? created : 0,
    id: value.id,
    name: value.name,
    objects: (objects as unknown[]).map(readObject),
    path,
    warnings: [...(warnings as string[])],
  };
  if (!readable) out.unreadableCanvas = stored;
  if (typeof value.warning === 'string') out.warning = value.warning;
  return out;
}

/** The entry as stored: an unreadable canvas goes back as it came. */
function storedForm(entry: StoredWorkspace): Record<string, unknown> {
  const { unreadableCanvas, ...rest } = entry;
  return 'unreadableCanvas' in entry ? { ...rest, canvasDocument: unreadableCanvas } : rest;
}

function parseLibrary(text: string): Library {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return fail('The browser workspace library is invalid.');
  }
  if (!isObject(value) || value.version !== 1) return fail('The browser workspace library version is unsupported.');
  if (!Array.isArray(value.workspaces)) return fail('The browser workspace library is invalid.');
  return { version: 1, workspaces: value.workspaces.map(readWorkspace) };
}

function objectRecord(object: StoredObject): ObjectRecord {
  return normalizeObjectRecord(object);
}

function workspaceRecord(entry: StoredWorkspace): WorkspaceRecord {
  const out: WorkspaceRecord = {
    id: entry.id,
    name: entry.name,
    objects: entry.objects.map(objectRecord),
    path: entry.path,
    warnings: [...entry.warnings],
  };
  if (entry.warning !== undefined) out.warning = entry.warning;
  return out;
}

function mediaIdsOf(elements: CanvasDocument['elements']): string[] {
  return [...new Set(elements.flatMap((element) => (element.type === 'media' ? [element.mediaId] : [])))];
}

export class WorkspaceBrowserGateway implements WorkspaceGateway {
  readonly platform = 'web' as const;
  readonly #createId: () => string;
  readonly #now: () => number;
  readonly #storage: StorageLike | null | undefined;
  readonly #key: string;
  readonly #formerKey: string | null;
  readonly #media: BrowserCanvasMediaStore;

  constructor(options: WorkspaceBrowserGatewayOptions = {}) {
    this.#now = options.now ?? (() => Date.now());
    this.#createId = options.createId ?? (() => uuidV7(this.#now()));
    this.#storage = options.storage;
    this.#key = options.storageKey ?? BROWSER_LIBRARY_KEY;
    // A caller's own key has no former name to migrate from.
    this.#formerKey = options.storageKey === undefined ? FORMER_BROWSER_LIBRARY_KEY : null;
    this.#media = options.mediaStore ?? sharedMediaStore();
  }

  #storageOrFail(): StorageLike {
    const storage = this.#storage === undefined ? pageStorage() : this.#storage;
    return storage ?? fail('Browser storage is unavailable.');
  }

  #read(): Library {
    const storage = this.#storageOrFail();
    const text = storage.getItem(this.#key);
    if (text !== null) return parseLibrary(text);
    if (this.#formerKey === null) return { version: 1, workspaces: [] };
    const former = storage.getItem(this.#formerKey);
    if (former === null) return { version: 1, workspaces: [] };
    // A former library that fails to read stays where it is.
    const library = parseLibrary(former);
    this.#write(library);
    storage.removeItem(this.#formerKey);
    return library;
  }

  #write(library: Library): void {
    this.#storageOrFail().setItem(this.#key, JSON.stringify({ version: library.version, workspaces: library.workspaces.map(storedForm) }));
  }

  #find(library: Library, workspaceId: string): StoredWorkspace {
    return library.workspaces.find((entry) => entry.id === workspaceId) ?? fail('The workspace could not be found.');
  }

  #findObject(entry: StoredWorkspace, objectId: string): StoredObject {
    return entry.objects.find((object) => object.id === objectId) ?? fail('The object could not be found.');
  }

  async listWorkspaces(): Promise<LibraryListing> {
    const library = this.#read();
    const files = [...library.workspaces]
      .sort((a, b) => b.createdAtUnixMs - a.createdAtUnixMs || a.name.localeCompare(b.name))
      .map((entry) => workspaceFileOf(workspaceRecord(entry)));
    return { files, warnings: [] };
  }

  async createWorkspace(name: string): Promise<WorkspaceRecord> {
    const checked = checkWorkspaceName(name);
    const library = this.#read();
    if (library.workspaces.some((entry) => sameWorkspaceName(entry.name, checked))) {
      fail(`A workspace named ${checked}.qxw already exists.`);
    }
    const id = this.#createId();
    const entry: StoredWorkspace = {
      canvasDocument: emptyCanvasDocument(),
      createdAtUnixMs: this.#now(),
      id,
      name: checked,
      objects: [],
      path: `${PATH_PREFIX}${id}.qxw`,
      warnings: [],
    };
    library.workspaces.unshift(entry);
    this.#write(library);
    return workspaceRecord(entry);
  }

  async deleteWorkspace(workspaceId: string): Promise<void> {
    const library = this.#read();
    const entry = this.#find(library, workspaceId);
    library.workspaces = library.workspaces.filter((candidate) => candidate !== entry);
    this.#write(library);
    await this.#deleteMedia(workspaceId, mediaIdsOf(entry.canvasDocument.elements));
  }

  async openWorkspace(workspaceId: string): Promise<WorkspaceRecord> {
    return workspaceRecord(this.#find(this.#read(), workspaceId));
  }

  async createObject(workspaceId: string, title: string): Promise<ObjectRecord> {
    const checked = checkObjectTitle(title);
    const library = this.#read();
    const entry = this.#find(library, workspaceId);
    const object: StoredObject = { document: { elements: [], version: 1 }, id: this.#createId(), title: checked, type: OBJECT_TYPE };
    entry.objects.unshift(object);
    this.#write(library);
    return objectRecord(object);
  }

  async deleteObject(workspaceId: string, objectId: string): Promise<void> {
    const library = this.#read();
    const entry = this.#find(library, workspaceId);
    const object = this.#findObject(entry, objectId);
    entry.objects = entry.objects.filter((candidate) => candidate !== object);
    const removed = entry.canvasDocument.elements.filter((element) => element.parentObjectId === objectId);
    if (!('unreadableCanvas' in entry)) {
      entry.canvasDocument = {
        elements: entry.canvasDocument.elements.filter((element) => element.parentObjectId !== objectId),
        placements: entry.canvasDocument.placements.filter((placement) => placement.objectId !== objectId),
        version: 1,
      };
    }
    this.#write(library);
    await this.#deleteMedia(workspaceId, mediaIdsOf(removed));
  }

  async updateObjectDocument(workspaceId: string, objectId: string, document: ObjectDocument): Promise<ObjectRecord> {
    const library = this.#read();
    const object = this.#findObject(this.#find(library, workspaceId), objectId);
    object.document = normalizeObjectDocument(document);
    this.#write(library);
    return objectRecord(object);
  }

  async renameObject(workspaceId: string, objectId: string, title: string): Promise<ObjectRecord> {
    const checked = checkObjectTitle(title);
    const library = this.#read();
    const object = this.#findObject(this.#find(library, workspaceId), objectId);
    object.title = checked;
    this.#write(library);
    return objectRecord(object);
  }

  async loadCanvasDocument(workspaceId: string): Promise<CanvasDocument> {
    const entry = this.#find(this.#read(), workspaceId);
    if ('unreadableCanvas' in entry) fail(UNREADABLE_CANVAS);
    return normalizeCanvasDocument(entry.canvasDocument);
  }

  async saveCanvasDocument(workspaceId: string, document: CanvasDocument): Promise<void> {
    const library = this.#read();
    const entry = this.#find(library, workspaceId);
    if ('unreadableCanvas' in entry) throw new CanvasLockedError();
    entry.canvasDocument = normalizeCanvasDocument(document);
    this.#write(library);
  }

  loadCanvasMedia(workspaceId: string, mediaId: string): Promise<Blob | null> {
    return this.#media.load(workspaceId, mediaId);
  }

  saveCanvasMedia(workspaceId: string, mediaId: string, blob: Blob): Promise<void> {
    return this.#media.save(workspaceId, mediaId, blob);
  }

  deleteCanvasMedia(workspaceId: string, mediaId: string): Promise<void> {
    return this.#media.delete(workspaceId, mediaId);
  }

  listCanvasMedia(workspaceId: string): Promise<string[]> {
    return this.#media.list(workspaceId);
  }

  async #deleteMedia(workspaceId: string, mediaIds: string[]): Promise<void> {
    for (const mediaId of mediaIds) {
      try {
        await this.#media.delete(workspaceId, mediaId);
      } catch {
        // The library entry is gone; stray media only costs space.
      }
    }
  }
}

let shared: BrowserCanvasMediaStore | null = null;

// One database connection and one memory fallback per page.
function sharedMediaStore(): BrowserCanvasMediaStore {
  shared ??= new BrowserCanvasMediaStore();
  return shared;
}
