// The Selto section's controller: one director with the workspace and canvas keys, and the
// rules that tie opening, closing and deleting workspaces and panels to the canvas editor.

import { StateDirector, type StateManager } from '../../shell/state';
import { CanvasController } from '../canvas/CanvasController';
import type { WorkspaceGateway } from '../gateways';
import type { ObjectRecord, WorkspaceFile, WorkspaceRecord } from '../model';
import { CanvasState, type CanvasSnapshot, type PlacedPanel } from './CanvasState';
import { CANVAS_KEY, WORKSPACE_KEY } from './keys';
import { PANEL_NOT_DELETED, WorkspaceState, type WorkspaceSnapshot } from './WorkspaceState';

/** What the session needs of the canvas editor. */
export interface SessionCanvas {
  enterWorkspace(record: WorkspaceRecord): void;
  leaveWorkspace(workspaceId?: string): void;
  clearInteractions(): void;
  settleWorkspaceWrites(workspaceId: string): Promise<void>;
  forgetWorkspace(workspaceId: string): void;
  removeObjectReferences(workspaceId: string, objectId: string): Promise<void>;
}

export interface CanvasDependencies {
  activeWorkspace: () => WorkspaceRecord | null;
  updateObjectDocument: WorkspaceState['updateObjectDocument'];
  deleteObject: (workspaceId: string, objectId: string) => Promise<boolean>;
  loadCanvasDocument: WorkspaceGateway['loadCanvasDocument'];
  saveCanvasDocument: WorkspaceGateway['saveCanvasDocument'];
  loadCanvasMedia: WorkspaceGateway['loadCanvasMedia'];
  saveCanvasMedia: WorkspaceGateway['saveCanvasMedia'];
  deleteCanvasMedia: WorkspaceGateway['deleteCanvasMedia'];
  listCanvasMedia?: WorkspaceGateway['listCanvasMedia'];
}

export interface WorkspaceSessionOptions<C extends SessionCanvas = SessionCanvas> {
  autoloadWorkspaceLibrary?: boolean;
  files?: readonly WorkspaceFile[];
  workspace?: WorkspaceRecord | null;
  /** Builds the canvas editor; the real controller unless a test gives another. */
  createCanvas?: (state: CanvasState, dependencies: CanvasDependencies) => C;
}

/** The editor the app runs: the session's canvas unless a test builds another. */
export type SeltoCanvas = CanvasController<PlacedPanel, CanvasState>;

function realCanvas(state: CanvasState, dependencies: CanvasDependencies): SeltoCanvas {
  return new CanvasController<PlacedPanel, CanvasState>(state, dependencies);
}

/** `C` is the type of the canvas editor the session drives: the real one, or a test's stand-in. */
export class WorkspaceSession<C extends SessionCanvas = SeltoCanvas> {
  readonly director = new StateDirector();
  readonly workspaceManager: StateManager<WorkspaceSnapshot>;
  readonly canvasManager: StateManager<CanvasSnapshot>;
  readonly workspaceState: WorkspaceState;
  readonly canvasState: CanvasState;
  readonly canvas: C;
  #started = false;
  #signOuts = 0;

  constructor(gateway: WorkspaceGateway, options: WorkspaceSessionOptions<C> = {}) {
    this.workspaceManager = this.director.register(WORKSPACE_KEY);
    this.canvasManager = this.director.register(CANVAS_KEY);
    this.workspaceState = new WorkspaceState(gateway, {
      autoload: options.autoloadWorkspaceLibrary ?? true,
      files: options.files,
      workspace: options.workspace,
    });
    this.canvasState = new CanvasState();
    // Without a factory of its own the session runs the real editor, which is what C defaults to.
    const createCanvas = options.createCanvas ?? (realCanvas as unknown as NonNullable<WorkspaceSessionOptions<C>['createCanvas']>);
    this.canvas = createCanvas(this.canvasState, {
      activeWorkspace: () => this.workspaceState.snapshot.active,
      updateObjectDocument: (workspaceId, objectId, document) => this.workspaceState.updateObjectDocument(workspaceId, objectId, document),
      deleteObject: (workspaceId, objectId) => this.deleteObject(workspaceId, objectId),
      loadCanvasDocument: (workspaceId) => gateway.loadCanvasDocument(workspaceId),
      saveCanvasDocument: (workspaceId, document) => gateway.saveCanvasDocument(workspaceId, document),
      loadCanvasMedia: (workspaceId, mediaId) => gateway.loadCanvasMedia(workspaceId, mediaId),
      saveCanvasMedia: (workspaceId, mediaId, blob) => gateway.saveCanvasMedia(workspaceId, mediaId, blob),
      deleteCanvasMedia: (workspaceId, mediaId) => gateway.deleteCanvasMedia(workspaceId, mediaId),
      listCanvasMedia: gateway.listCanvasMedia ? (workspaceId) => gateway.listCanvasMedia!(workspaceId) : undefined,
    });
  }

  get started(): boolean {
    return this.#started;
  }

  #active(): WorkspaceRecord | null {
    return this.workspaceState.snapshot.active;
  }

  start(): void {
    if (this.#started) return;
    this.#started = true;
    this.workspaceManager.change(this.workspaceState);
    this.canvasManager.change(this.canvasState);
    const active = this.#active();
    if (active) this.canvas.enterWorkspace(active);
  }

  /** Sign-out: leaves the open workspace and drops the user's workspace memory. */
  stop(): void {
    if (!this.#started) return;
    this.#started = false;
    const active = this.#active();
    if (active) this.canvas.leaveWorkspace(active.id);
    this.workspaceState.closeWorkspace();
    this.canvasManager.change(null);
    this.workspaceManager.change(null);
    this.#forgetUserMemory();
  }

  shutdown(): void {
    this.stop();
    this.director.shutdown();
  }

  // Documents, cameras, zooms and placed panels go at once; the editor's history and save queues
  // of each workspace go once its writes have settled, so that no save still queued is lost.
  #forgetUserMemory(): void {
    const signOut = ++this.#signOuts;
    const s = this.canvasState.snapshot;
    const ids = new Set([...Object.keys(s.canvasDocuments), ...Object.keys(s.placements), ...Object.keys(s.cameras), ...Object.keys(s.zooms)]);
    this.canvasState.forgetAllWorkspaces();
    this.workspaceState.reset();
    for (const workspaceId of ids) {
      void this.canvas.settleWorkspaceWrites(workspaceId).then(
        () => {
          if (!this.#started && signOut === this.#signOuts) this.canvas.forgetWorkspace(workspaceId);
        },
        () => undefined,
      );
    }
  }

  async createWorkspace(name: string): Promise<WorkspaceRecord | null> {
    const active = this.#active();
    if (active) this.canvas.leaveWorkspace(active.id);
    const record = await this.workspaceState.createWorkspace(name);
    if (record) this.canvas.enterWorkspace(record);
    return record;
  }

  async openWorkspace(file: WorkspaceFile): Promise<WorkspaceRecord | null> {
    const active = this.#active();
    if (active) this.canvas.leaveWorkspace(active.id);
    else this.canvas.clearInteractions();
    const record = await this.workspaceState.openWorkspace(file);
    if (record) this.canvas.enterWorkspace(record);
    return record;
  }

  async retryOpenWorkspace(): Promise<WorkspaceRecord | null> {
    const record = await this.workspaceState.retryOpenWorkspace();
    if (record) this.canvas.enterWorkspace(record);
    return record;
  }

  closeWorkspace(): void {
    const active = this.#active();
    if (active) this.canvas.leaveWorkspace(active.id);
    this.workspaceState.closeWorkspace();
  }

  async deleteWorkspace(workspaceId: string): Promise<boolean> {
    await this.canvas.settleWorkspaceWrites(workspaceId);
    const wasOpen = this.#active()?.id === workspaceId;
    const deleted = await this.workspaceState.deleteWorkspace(workspaceId);
    if (!deleted) return false;
    if (wasOpen) this.canvas.leaveWorkspace(workspaceId);
    this.canvas.forgetWorkspace(workspaceId);
    return true;
  }

  async deleteObject(workspaceId: string, objectId: string): Promise<boolean> {
    // Any error left afterwards is this deletion's own, which the canvas then reads out.
    this.workspaceState.clearCreateObjectError();
    const deleted = await this.workspaceState.deleteObject(workspaceId, objectId);
    if (!deleted) {
      // The store's reason once; without one of its own, the sentence alone.
      const reason = this.workspaceState.snapshot.createObjectError;
      const own = reason && reason !== PANEL_NOT_DELETED ? ` ${reason}` : '';
      this.canvasState.announce(`Panel could not be deleted.${own}`);
      return false;
    }
    try {
      await this.canvas.removeObjectReferences(workspaceId, objectId);
      this.canvasState.announce('Panel deleted.');
    } catch {
      this.canvasState.announce('Panel deleted. Its old canvas placement could not be cleaned up.');
    }
    return true;
  }

  async renameObject(workspaceId: string, objectId: string, title: string): Promise<ObjectRecord | null> {
    const record = await this.workspaceState.renameObject(workspaceId, objectId, title);
    if (record) this.canvasState.updateObject(workspaceId, record);
    return record;
  }
}
