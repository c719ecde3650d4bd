// The Selto flows the root carries around the open workspace: the side-panel toggles, the
// create-workspace, create-panel and rename-panel dialogs, and where the focus goes after each
// step. Drawing stays in the components; this class only decides.
import type { ObjectRecord, WorkspaceFile, WorkspaceRecord } from './model';
import type { WorkspaceSnapshot } from './state/WorkspaceState';

export interface SeltoSessionLike {
  readonly workspaceState: {
    readonly snapshot: WorkspaceSnapshot;
    loadLibrary(): Promise<boolean>;
    createObject(title: string): Promise<ObjectRecord | null>;
    clearCreateWorkspaceError(): void;
    clearCreateObjectError(): void;
    clearRenameObjectError(): void;
  };
  readonly canvas: { clearInteractions(): void; readonly panelDrag?: { placeObjectAtVisibleCenter(object: ObjectRecord): void } };
  createWorkspace(name: string): Promise<WorkspaceRecord | null>;
  openWorkspace(file: WorkspaceFile): Promise<WorkspaceRecord | null>;
  retryOpenWorkspace(): Promise<WorkspaceRecord | null>;
  closeWorkspace(): void;
  deleteWorkspace(workspaceId: string): Promise<boolean>;
  renameObject(workspaceId: string, objectId: string, title: string): Promise<ObjectRecord | null>;
}

/** The focus targets of the Files panel and the editor; any may be missing while not drawn. */
export interface SeltoFocus {
  filesTitle?(): void;
  filesRetry?(): void;
  editorCreateWorkspace?(): void;
  editorBack?(): void;
  editorCreatePanel?(): void;
  editorRetry?(): void;
}

export interface SeltoFlowsView {
  libraryShown: boolean;
  contentsShown: boolean;
  createWorkspaceOpen: boolean;
  createPanelOpen: boolean;
  renameTarget: { id: string; title: string } | null;
}

export interface SeltoFlowsOptions {
  onChange?: () => void;
  /** Resolves once the screen shows the latest state; focus moves only then. */
  afterRender?: () => Promise<void>;
  focus?: () => SeltoFocus;
  seltoShown?: () => boolean;
  showSelto?: () => void;
}

const CLOSED: SeltoFlowsView = {
  libraryShown: true,
  contentsShown: true,
  createWorkspaceOpen: false,
  createPanelOpen: false,
  renameTarget: null,
};

export class SeltoFlows {
  view: SeltoFlowsView = { ...CLOSED };

  constructor(
    private readonly session: SeltoSessionLike,
    private readonly options: SeltoFlowsOptions = {},
  ) {}

  #set(change: Partial<SeltoFlowsView>): void {
    this.view = { ...this.view, ...change };
    this.options.onChange?.();
  }

  get #workspace(): WorkspaceSnapshot {
    return this.session.workspaceState.snapshot;
  }

  #shown(): boolean {
    return this.options.seltoShown?.() ?? true;
  }

  async #focus(pick: (focus: SeltoFocus) => (() => void) | undefined): Promise<void> {
    await (this.options.afterRender ?? (() => Promise.resolve()))();
    const focus = this.options.focus?.();
    if (focus) pick(focus)?.call(focus);
  }

  /** The dialogs as shown: creating a workspace only while none is open. */
  get createWorkspaceShown(): boolean {
    return this.#shown() && this.view.createWorkspaceOpen && this.#workspace.active === null;
  }

  get createPanelShown(): boolean {
    return this.view.createPanelOpen && this.#workspace.active !== null;
  }

  get renameShown(): boolean {
    return this.#shown() && this.view.renameTarget !== null;
  }

  /** While any Selto dialog shows, the canvas takes no shortcut and the content area is inert. */
  get dialogOpen(): boolean {
    return this.createWorkspaceShown || this.createPanelShown || this.renameShown;
  }

  /** Every section change closes the three dialogs. */
  closeDialogs(): void {
    const v = this.view;
    if (!v.createWorkspaceOpen && !v.createPanelOpen && v.renameTarget === null) return;
    this.#set({ createWorkspaceOpen: false, createPanelOpen: false, renameTarget: null });
  }

  toggleLibrary(): void {
    this.#set({ libraryShown: !this.view.libraryShown });
  }

  toggleContents(): void {
    this.#set({ contentsShown: !this.view.contentsShown });
  }

  async retryLibrary(): Promise<boolean> {
    const loaded = await this.session.workspaceState.loadLibrary();
    if (loaded && !this.#shown()) this.options.showSelto?.();
    await this.#focus((f) => (loaded ? f.filesTitle : f.filesRetry));
    return loaded;
  }

  open(file: WorkspaceFile): Promise<WorkspaceRecord | null> {
    if (!this.view.libraryShown) this.#set({ libraryShown: true });
    return this.session.openWorkspace(file);
  }

  async delete(file: WorkspaceFile): Promise<boolean> {
    const deleted = await this.session.deleteWorkspace(file.id);
    if (deleted) await this.#focus((f) => f.filesTitle);
    return deleted;
  }

  openCreateWorkspace(): void {
    this.session.workspaceState.clearCreateWorkspaceError();
    this.#set({ createWorkspaceOpen: true });
  }

  async createWorkspace(name: string): Promise<WorkspaceRecord | null> {
    const record = await this.session.createWorkspace(name);
    if (record) {
      this.#set({ createWorkspaceOpen: false });
      await this.#focus((f) => f.editorBack);
    }
    return record;
  }

  cancelCreateWorkspace(): void {
    if (this.#workspace.isCreatingWorkspace) return;
    this.session.workspaceState.clearCreateWorkspaceError();
    this.#set({ createWorkspaceOpen: false });
    void this.#focus((f) => f.editorCreateWorkspace);
  }

  async retryOpen(): Promise<WorkspaceRecord | null> {
    const record = await this.session.retryOpenWorkspace();
    await this.#focus((f) => (record ? f.editorCreatePanel : f.editorRetry));
    return record;
  }

  back(): void {
    this.session.workspaceState.clearRenameObjectError();
    this.#set({ renameTarget: null, libraryShown: true });
    this.session.closeWorkspace();
    void this.#focus((f) => f.filesTitle);
  }

  openCreatePanel(): void {
    if (this.#workspace.active === null) return;
    this.session.workspaceState.clearCreateObjectError();
    this.#set({ createPanelOpen: true });
  }

  async createPanel(title: string): Promise<ObjectRecord | null> {
    const record = await this.session.workspaceState.createObject(title);
    if (record) {
      this.session.canvas.panelDrag?.placeObjectAtVisibleCenter(record);
      this.#set({ createPanelOpen: false });
      await this.#focus((f) => f.editorCreatePanel);
    }
    return record;
  }

  cancelCreatePanel(): void {
    if (this.#workspace.isCreatingObject) return;
    this.session.workspaceState.clearCreateObjectError();
    this.#set({ createPanelOpen: false });
    void this.#focus((f) => f.editorCreatePanel);
  }

  renamePanel(panel: { id: string; title: string }): void {
    if (this.#workspace.active === null || this.#workspace.isRenamingObject) return;
    this.session.workspaceState.clearRenameObjectError();
    this.#set({ renameTarget: { id: panel.id, title: panel.title } });
  }

  async rename(title: string): Promise<ObjectRecord | null> {
    const target = this.view.renameTarget;
    const active = this.#workspace.active;
    if (!target || !active) return null;
    const record = await this.session.renameObject(active.id, target.id, title);
    if (record && this.view.renameTarget?.id === target.id) this.#set({ renameTarget: null });
    return record;
  }

  cancelRename(): void {
    if (this.#workspace.isRenamingObject) return;
    this.session.workspaceState.clearRenameObjectError();
    this.#set({ renameTarget: null });
  }
}
