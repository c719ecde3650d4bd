// The library listing and the one open workspace. Replies are matched to requests by generations:
// a reply whose request was overtaken, or that arrives after leaving, changes nothing.

import { errorMessage, Generation, SingleFlight, State } from '../../shell/state';
import { workspaceFileOf, type ObjectDocument, type ObjectRecord, type WorkspaceFile, type WorkspaceRecord } from '../model';
import type { WorkspaceGateway } from '../gateways';

export type LibraryPhase = 'idle' | 'loading' | 'ready' | 'error';
export type OpenPhase = 'idle' | 'opening' | 'error';

export interface WorkspaceSnapshot {
  active: WorkspaceRecord | null;
  createObjectError: string | null;
  createWorkspaceError: string | null;
  files: readonly WorkspaceFile[];
  isCreatingObject: boolean;
  isCreatingWorkspace: boolean;
  isRenamingObject: boolean;
  libraryError: string | null;
  libraryPhase: LibraryPhase;
  libraryWarnings: readonly string[];
  openError: string | null;
  opening: WorkspaceFile | null;
  openPhase: OpenPhase;
  renameObjectError: string | null;
}

export interface WorkspaceStateOptions {
  autoload?: boolean;
  files?: readonly WorkspaceFile[];
  workspace?: WorkspaceRecord | null;
}

const NO_ERRORS = {
  createObjectError: null,
  createWorkspaceError: null,
  libraryError: null,
  openError: null,
  renameObjectError: null,
} as const;

const NOT_BUSY = { isCreatingObject: false, isCreatingWorkspace: false, isRenamingObject: false } as const;

function copyRecord(record: WorkspaceRecord): WorkspaceRecord {
  return { ...record, objects: record.objects.map((object) => ({ ...object })), warnings: [...record.warnings] };
}

/** What a failed panel deletion reads when the store gave no reason of its own. */
export const PANEL_NOT_DELETED = 'The panel could not be deleted.';

export class WorkspaceState extends State<WorkspaceSnapshot> {
  readonly #gateway: WorkspaceGateway;
  readonly #autoload: boolean;
  readonly #library = new Generation();
  readonly #creating = new Generation();
  readonly #panelCommands = new Generation();
  readonly #opening = new Generation();
  /** Moves on with every create or delete, so that a listing begun before one lists again. */
  readonly #libraryChanges = new Generation();
  readonly #listing = new SingleFlight<boolean>();

  constructor(gateway: WorkspaceGateway, options: WorkspaceStateOptions = {}) {
    const active = options.workspace ? copyRecord(options.workspace) : null;
    super({
      active,
      ...NO_ERRORS,
      files: (options.files ?? []).map((file) => ({ ...file })),
      ...NOT_BUSY,
      libraryPhase: 'idle',
      libraryWarnings: [],
      opening: active ? workspaceFileOf(active) : null,
      openPhase: 'idle',
    });
    this.#gateway = gateway;
    this.#autoload = options.autoload ?? true;
  }

  #set(patch: Partial<WorkspaceSnapshot>): void {
    this.publish({ ...this.snapshot, ...patch });
  }

  #isOpen(workspaceId: string): boolean {
    return this.snapshot.active?.id === workspaceId;
  }

  /** Replaces one object of the open workspace and keeps `opening` in step. */
  #withObject(object: ObjectRecord, prepend = false): Partial<WorkspaceSnapshot> {
    const active = this.snapshot.active as WorkspaceRecord;
    const objects = prepend
      ? [object, ...active.objects.filter((entry) => entry.id !== object.id)]
      : active.objects.map((entry) => (entry.id === object.id ? object : entry));
    const next = { ...active, objects };
    return { active: next, opening: workspaceFileOf(next) };
  }

  override enter(): void {
    if (this.#autoload) void this.loadLibrary();
  }

  override exit(): void {
    this.#library.invalidate();
    this.#listing.forget();
    this.invalidateWorkspaceCommands();
    const s = this.snapshot;
    this.#set({
      ...NOT_BUSY,
      libraryPhase: s.libraryPhase === 'loading' ? 'idle' : s.libraryPhase,
      openPhase: s.openPhase === 'opening' ? 'idle' : s.openPhase,
    });
  }

  invalidateWorkspaceCommands(): void {
    this.#creating.invalidate();
    this.#panelCommands.invalidate();
    this.#opening.invalidate();
  }

  loadLibrary(): Promise<boolean> {
    return this.#listing.run(() => this.#list());
  }

  async #list(): Promise<boolean> {
    for (;;) {
      const ticket = this.#library.next();
      const changes = this.#libraryChanges.value;
      this.#set({ libraryPhase: 'loading', libraryError: null, libraryWarnings: [] });
      try {
        const listing = await this.#gateway.listWorkspaces();
        if (!this.#library.isCurrent(ticket)) return false;
        // A create or delete overlapped this listing; list again so it shows.
        if (!this.#libraryChanges.isCurrent(changes)) continue;
        this.#set({ files: listing.files, libraryWarnings: listing.warnings, libraryPhase: 'ready' });
        return true;
      } catch (error) {
        if (this.#library.isCurrent(ticket)) {
          this.#set({ libraryError: errorMessage(error, 'The workspace library could not be loaded.'), libraryPhase: 'error' });
        }
        return false;
      }
    }
  }

  async createWorkspace(name: string): Promise<WorkspaceRecord | null> {
    if (this.snapshot.isCreatingWorkspace) return null;
    this.invalidateWorkspaceCommands();
    const ticket = this.#creating.value;
    this.#set({ createWorkspaceError: null, isCreatingObject: false, isCreatingWorkspace: true });
    try {
      const record = await this.#gateway.createWorkspace(name.trim());
      if (!this.#creating.isCurrent(ticket)) return null;
      this.#libraryChanges.invalidate();
      const file = workspaceFileOf(record);
      this.#set({
        active: record,
        files: [file, ...this.snapshot.files.filter((entry) => entry.path !== file.path)],
        libraryError: null,
        opening: file,
        openError: null,
        openPhase: 'idle',
        isCreatingWorkspace: false,
      });
      return record;
    } catch (error) {
      if (this.#creating.isCurrent(ticket)) {
        this.#set({ createWorkspaceError: errorMessage(error, 'The workspace could not be created.'), isCreatingWorkspace: false });
      }
      return null;
    }
  }

  async openWorkspace(file: WorkspaceFile): Promise<WorkspaceRecord | null> {
    this.invalidateWorkspaceCommands();
    const ticket = this.#opening.value;
    this.#set({ active: null, opening: file, openPhase: 'opening', ...NO_ERRORS, ...NOT_BUSY });
    try {
      const record = await this.#gateway.openWorkspace(file.id);
      if (!this.#opening.isCurrent(ticket)) return null;
      const opened = workspaceFileOf(record);
      this.#set({
        active: record,
        files: this.snapshot.files.map((entry) => (entry.id === record.id ? opened : entry)),
        opening: opened,
        openPhase: 'idle',
      });
      return record;
    } catch (error) {
      if (this.#opening.isCurrent(ticket)) {
        this.#set({ openError: errorMessage(error, 'The workspace could not be opened.'), openPhase: 'error' });
      }
      return null;
    }
  }

  retryOpenWorkspace(): Promise<WorkspaceRecord | null> {
    const opening = this.snapshot.opening;
    return opening ? this.openWorkspace(opening) : Promise.resolve(null);
  }

  closeWorkspace(): void {
    this.invalidateWorkspaceCommands();
    this.#set({ active: null, opening: null, openPhase: 'idle', ...NO_ERRORS, ...NOT_BUSY });
  }

  async createObject(title: string): Promise<ObjectRecord | null> {
    const active = this.snapshot.active;
    if (!active || this.snapshot.isCreatingObject) return null;
    const ticket = this.#panelCommands.next();
    const workspaceId = active.id;
    this.#set({ createObjectError: null, isCreatingObject: true });
    const current = () => this.#panelCommands.isCurrent(ticket) && this.#isOpen(workspaceId);
    try {
      const object = await this.#gateway.createObject(workspaceId, title.trim());
      if (!current()) return null;
      const patch = this.#withObject(object, true);
      const warning = object.warning ?? this.snapshot.active?.warning;
      const next = { ...(patch.active as WorkspaceRecord) };
      if (warning !== undefined) next.warning = warning;
      this.#set({ active: next, opening: workspaceFileOf(next), isCreatingObject: false });
      return object;
    } catch (error) {
      if (current()) this.#set({ createObjectError: errorMessage(error, 'The panel could not be created.') });
      return null;
    } finally {
      if (this.#panelCommands.isCurrent(ticket) && this.snapshot.isCreatingObject) this.#set({ isCreatingObject: false });
    }
  }

  async deleteWorkspace(workspaceId: string): Promise<boolean> {
    try {
      await this.#gateway.deleteWorkspace(workspaceId);
    } catch (error) {
      this.#set({ libraryError: errorMessage(error, 'The workspace could not be deleted.') });
      return false;
    }
    this.#libraryChanges.invalidate();
    const s = this.snapshot;
    const isOpen = s.active?.id === workspaceId;
    const isOpening = s.opening?.id === workspaceId;
    if (isOpen || isOpening) {
      this.#opening.invalidate();
      this.#panelCommands.invalidate();
    }
    const patch: Partial<WorkspaceSnapshot> = { files: s.files.filter((file) => file.id !== workspaceId), libraryError: null };
    if (isOpen) Object.assign(patch, { active: null, openError: null, openPhase: 'idle' });
    if (isOpening) patch.opening = null;
    this.#set(patch);
    return true;
  }

  async deleteObject(workspaceId: string, objectId: string): Promise<boolean> {
    if (!this.#isOpen(workspaceId)) return false;
    try {
      await this.#gateway.deleteObject(workspaceId, objectId);
    } catch (error) {
      this.#set({ createObjectError: errorMessage(error, PANEL_NOT_DELETED) });
      return false;
    }
    const active = this.snapshot.active;
    if (active && active.id === workspaceId) {
      const next = { ...active, objects: active.objects.filter((object) => object.id !== objectId) };
      this.#set({ active: next, opening: workspaceFileOf(next) });
    }
    return true;
  }

  async renameObject(workspaceId: string, objectId: string, title: string): Promise<ObjectRecord | null> {
    if (!this.#isOpen(workspaceId) || this.snapshot.isRenamingObject) return null;
    const ticket = this.#panelCommands.next();
    this.#set({ isRenamingObject: true, renameObjectError: null });
    const current = () => this.#panelCommands.isCurrent(ticket) && this.#isOpen(workspaceId);
    try {
      const object = await this.#gateway.renameObject(workspaceId, objectId, title.trim());
      if (!current()) return null;
      this.#set({ ...this.#withObject(object), isRenamingObject: false });
      return object;
    } catch (error) {
      if (current()) this.#set({ renameObjectError: errorMessage(error, 'The panel could not be renamed.') });
      return null;
    } finally {
      if (this.#panelCommands.isCurrent(ticket) && this.snapshot.isRenamingObject) this.#set({ isRenamingObject: false });
    }
  }

  async updateObjectDocument(workspaceId: string, objectId: string, document: ObjectDocument): Promise<ObjectRecord> {
    if (!this.#isOpen(workspaceId)) throw new Error('The workspace is no longer open.');
    const object = await this.#gateway.updateObjectDocument(workspaceId, objectId, document);
    if (this.#isOpen(workspaceId)) this.#set(this.#withObject(object));
    return object;
  }

  clearCreateWorkspaceError(): void {
    if (this.snapshot.createWorkspaceError !== null) this.#set({ createWorkspaceError: null });
  }

  clearCreateObjectError(): void {
    if (this.snapshot.createObjectError !== null) this.#set({ createObjectError: null });
  }

  clearRenameObjectError(): void {
    if (this.snapshot.renameObjectError !== null) this.#set({ renameObjectError: null });
  }

  /** Sign-out: the listing and the open workspace belong to the user who leaves. */
  reset(): void {
    this.#library.invalidate();
    this.#listing.forget();
    this.invalidateWorkspaceCommands();
    this.#set({ active: null, ...NO_ERRORS, files: [], ...NOT_BUSY, libraryPhase: 'idle', libraryWarnings: [], opening: null, openPhase: 'idle' });
  }
}
