import type { CanvasDocument, LibraryListing, ObjectDocument, ObjectRecord, WorkspaceRecord } from '../model';

/** The one way the Selto section reaches workspace storage; both forms answer normalised records. */
export interface WorkspaceGateway {
  readonly platform: 'desktop' | 'web';
  listWorkspaces(): Promise<LibraryListing>;
  createWorkspace(name: string): Promise<WorkspaceRecord>;
  deleteWorkspace(workspaceId: string): Promise<void>;
  openWorkspace(workspaceId: string): Promise<WorkspaceRecord>;
  createObject(workspaceId: string, title: string): Promise<ObjectRecord>;
  deleteObject(workspaceId: string, objectId: string): Promise<void>;
  updateObjectDocument(workspaceId: string, objectId: string, document: ObjectDocument): Promise<ObjectRecord>;
  renameObject(workspaceId: string, objectId: string, title: string): Promise<ObjectRecord>;
  loadCanvasDocument(workspaceId: string): Promise<CanvasDocument>;
  saveCanvasDocument(workspaceId: string, document: CanvasDocument): Promise<void>;
  loadCanvasMedia(workspaceId: string, mediaId: string): Promise<Blob | null>;
  saveCanvasMedia(workspaceId: string, mediaId: string, blob: Blob): Promise<void>;
  deleteCanvasMedia(workspaceId: string, mediaId: string): Promise<void>;
  /** The identifiers of the workspace's stored media blobs, where the form keeps blobs beyond a run. */
  listCanvasMedia?(workspaceId: string): Promise<string[]>;
}
