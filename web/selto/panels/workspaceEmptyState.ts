// What the editor shows while no workspace is open: the first case that applies wins.
import type { WorkspaceSnapshot } from '../state/WorkspaceState';

export type EmptyStateKind = 'opening' | 'error' | 'library-loading' | 'select' | 'create-desktop' | 'create-browser';

export interface EmptyStateView {
  kind: EmptyStateKind;
  eyebrow: string;
  heading: string;
  /** The plain text; the desktop creation line is drawn with its extension in bold. */
  text: string;
  offersCreate: boolean;
}

export interface EmptyStateContext {
  platform: 'desktop' | 'web';
  storageLocation: string;
  fileCount: number;
}

type Snapshot = Pick<WorkspaceSnapshot, 'openPhase' | 'opening' | 'openError' | 'libraryPhase'>;

export function emptyStateOf(snapshot: Snapshot, context: EmptyStateContext): EmptyStateView {
  if (snapshot.openPhase === 'opening') {
    const name = snapshot.opening?.name ?? '';
    return { kind: 'opening', eyebrow: 'Workspace', heading: 'Opening workspace', text: `Reading objects from ${name}.qxw.`, offersCreate: false };
  }
  if (snapshot.openError) {
    return { kind: 'error', eyebrow: 'Workspace unavailable', heading: 'Workspace could not be opened', text: snapshot.openError, offersCreate: false };
  }
  if (snapshot.libraryPhase === 'loading') {
    return {
      kind: 'library-loading',
      eyebrow: 'Workspace library',
      heading: 'Loading workspaces',
      text: `Reading your files from ${context.storageLocation}.`,
      offersCreate: false,
    };
  }
  if (context.fileCount > 0) {
    return {
      kind: 'select',
      eyebrow: 'Workspace library',
      heading: 'Select a workspace',
      text: 'Choose a file from Files to continue, or create another workspace.',
      offersCreate: true,
    };
  }
  if (context.platform === 'desktop') {
    return {
      kind: 'create-desktop',
      eyebrow: 'Local-first workspace',
      heading: 'Create a workspace',
      text: 'Create a portable .qxw workspace for your knowledge.',
      offersCreate: true,
    };
  }
  return {
    kind: 'create-browser',
    eyebrow: 'Local-first workspace',
    heading: 'Create a browser workspace',
    text: 'Keep a local workspace in this browser.',
    offersCreate: true,
  };
}
