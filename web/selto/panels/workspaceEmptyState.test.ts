import { describe, expect, it } from 'vitest';
import { emptyStateOf } from './workspaceEmptyState';

const idle = { openPhase: 'idle', opening: null, openError: null, libraryPhase: 'ready' } as const;
const desktop = { platform: 'desktop', storageLocation: 'Documents/Trelvo', fileCount: 0 } as const;
const notes = { id: 'n', name: 'Notes', path: '/n.qxw' };

describe('workspace empty state', () => {
  // Each row also holds what would apply further down, so only the first case can win.
  it.each([
    [{ ...idle, openPhase: 'opening', opening: notes, openError: 'old', libraryPhase: 'loading' }, desktop, 'opening', 'Reading objects from Notes.qxw.', false],
    [{ ...idle, openPhase: 'error', opening: notes, openError: 'Damaged.', libraryPhase: 'loading' }, desktop, 'error', 'Damaged.', false],
    [{ ...idle, libraryPhase: 'loading' }, { ...desktop, fileCount: 3 }, 'library-loading', 'Reading your files from Documents/Trelvo.', false],
    [idle, { ...desktop, platform: 'web', fileCount: 2 }, 'select', 'Choose a file from Files to continue, or create another workspace.', true],
    [{ ...idle, openPhase: 'error', openError: null }, desktop, 'create-desktop', 'Create a portable .qxw workspace for your knowledge.', true],
    [idle, { ...desktop, platform: 'web', storageLocation: 'Browser storage' }, 'create-browser', 'Keep a local workspace in this browser.', true],
  ] as const)('%# shows %s', (snapshot, context, kind, text, offersCreate) => {
    const view = emptyStateOf(snapshot, context);
    expect([view.kind, view.text, view.offersCreate]).toEqual([kind, text, offersCreate]);
  });

  it('names the headings and eyebrows of each case', () => {
    const heads = [
      emptyStateOf({ ...idle, openPhase: 'opening', opening: notes }, desktop),
      emptyStateOf({ ...idle, openError: 'x' }, desktop),
      emptyStateOf({ ...idle, libraryPhase: 'loading' }, desktop),
      emptyStateOf(idle, { ...desktop, fileCount: 1 }),
      emptyStateOf(idle, desktop),
      emptyStateOf(idle, { ...desktop, platform: 'web' }),
    ].map((view) => `${view.eyebrow} / ${view.heading}`);
    expect(heads).toEqual([
      'Workspace / Opening workspace',
      'Workspace unavailable / Workspace could not be opened',
      'Workspace library / Loading workspaces',
      'Workspace library / Select a workspace',
      'Local-first workspace / Create a workspace',
      'Local-first workspace / Create a browser workspace',
    ]);
  });
});
