import { afterEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../shell/testing/MemoryStorage';
import { WorkspaceBrowserGateway } from './gateways/WorkspaceBrowserGateway';
import { WorkspaceSession, type SessionCanvas } from './state/WorkspaceSession';
import type { ObjectRecord } from './model';
import { SeltoFlows, type SeltoFocus } from './SeltoFlows';

function setup(options: { shown?: boolean } = {}) {
  const log: string[] = [];
  const canvas: SessionCanvas & { panelDrag: { placeObjectAtVisibleCenter(object: ObjectRecord): void } } = {
    enterWorkspace: (record) => void log.push(`enter ${record.name}`),
    leaveWorkspace: () => void log.push('leave'),
    clearInteractions: () => void log.push('clear'),
    settleWorkspaceWrites: async () => {},
    forgetWorkspace: () => {},
    removeObjectReferences: async () => {},
    panelDrag: { placeObjectAtVisibleCenter: (object) => void log.push(`place ${object.title}`) },
  };
  const gateway = new WorkspaceBrowserGateway({ storage: new MemoryStorage() });
  const session = new WorkspaceSession(gateway, { autoloadWorkspaceLibrary: false, createCanvas: () => canvas });
  session.start();
  let shown = options.shown ?? true;
  const focus: SeltoFocus = {};
  for (const name of ['filesTitle', 'filesRetry', 'editorCreateWorkspace', 'editorBack', 'editorCreatePanel', 'editorRetry'] as const) {
    focus[name] = () => void log.push(`focus ${name}`);
  }
  const showSelto = vi.fn(() => (shown = true));
  const flows = new SeltoFlows(session, { focus: () => focus, seltoShown: () => shown, showSelto });
  return { flows, session, gateway, log, showSelto, setShown: (flag: boolean) => (shown = flag) };
}

afterEach(() => vi.restoreAllMocks());

const focusOf = (log: string[]) => log.filter((entry) => entry.startsWith('focus '));

describe('SeltoFlows: workspaces', () => {
  it('creates a workspace from the dialog, opens it and focuses the back control', async () => {
    const { flows, session, log } = setup();
    flows.openCreateWorkspace();
    expect(flows.createWorkspaceShown).toBe(true);
    expect(flows.dialogOpen).toBe(true);
    const record = await flows.createWorkspace('  Research  ');
    expect(record?.name).toBe('Research');
    expect(session.workspaceState.snapshot.active?.name).toBe('Research');
    expect(flows.view.createWorkspaceOpen).toBe(false);
    expect(flows.dialogOpen).toBe(false);
    expect(log).toContain('enter Research');
    expect(focusOf(log)).toEqual(['focus editorBack']);
  });

  it('keeps the dialog open with the error when the name is refused, and shows it only while no workspace is open', async () => {
    const { flows, session } = setup();
    flows.openCreateWorkspace();
    expect(await flows.createWorkspace('   ')).toBeNull();
    expect(flows.view.createWorkspaceOpen).toBe(true);
    expect(session.workspaceState.snapshot.createWorkspaceError).toBeTruthy();
    // Opening the dialog again starts without the old error.
    flows.cancelCreateWorkspace();
    flows.openCreateWorkspace();
    expect(session.workspaceState.snapshot.createWorkspaceError).toBeNull();
    await flows.createWorkspace('Open one');
    flows.openCreateWorkspace();
    expect(flows.view.createWorkspaceOpen).toBe(true);
    expect(flows.createWorkspaceShown).toBe(false);
  });

  it('shows no create-workspace or rename dialog while another section is shown', async () => {
    const { flows, setShown } = setup();
    await flows.createWorkspace('W');
    const panel = await flows.createPanel('P');
    flows.renamePanel(panel!);
    expect(flows.renameShown).toBe(true);
    setShown(false);
    expect(flows.renameShown).toBe(false);
    expect(flows.dialogOpen).toBe(false);
  });

  it('opens a file with the Library panel shown, and back closes it and focuses the Files title', async () => {
    const { flows, session, gateway, log } = setup();
    const made = await gateway.createWorkspace('Kept');
    await session.workspaceState.loadLibrary();
    flows.toggleLibrary();
    expect(flows.view.libraryShown).toBe(false);
    await flows.open(session.workspaceState.snapshot.files.find((f) => f.id === made.id)!);
    expect(flows.view.libraryShown).toBe(true);
    expect(session.workspaceState.snapshot.active?.id).toBe(made.id);
    flows.toggleLibrary();
    flows.back();
    expect(session.workspaceState.snapshot.active).toBeNull();
    expect(flows.view.libraryShown).toBe(true);
    await Promise.resolve();
    expect(focusOf(log)).toEqual(['focus filesTitle']);
  });

  it('deletes a workspace and focuses the Files title; a failed delete moves no focus', async () => {
    const { flows, session, gateway, log } = setup();
    const made = await gateway.createWorkspace('Gone');
    await session.workspaceState.loadLibrary();
    expect(await flows.delete(session.workspaceState.snapshot.files[0])).toBe(true);
    expect(await gateway.listWorkspaces()).toEqual({ files: [], warnings: [] });
    expect(focusOf(log)).toEqual(['focus filesTitle']);
    log.length = 0;
    expect(await flows.delete({ id: made.id, name: 'Gone', path: '' })).toBe(false);
    expect(focusOf(log)).toEqual([]);
  });

  it.each([
    { name: 'success while another section is shown', fails: false, shown: false, focus: 'focus filesTitle', switches: true },
    { name: 'success while Selto is shown', fails: false, shown: true, focus: 'focus filesTitle', switches: false },
    { name: 'failure', fails: true, shown: false, focus: 'focus filesRetry', switches: false },
  ])('retries the library: $name', async ({ fails, shown, focus, switches }) => {
    const { flows, session, log, showSelto } = setup({ shown });
    if (fails) vi.spyOn(WorkspaceBrowserGateway.prototype, 'listWorkspaces').mockRejectedValueOnce(new Error('Storage is unavailable.'));
    expect(await flows.retryLibrary()).toBe(!fails);
    expect(showSelto).toHaveBeenCalledTimes(switches ? 1 : 0);
    expect(focusOf(log)).toEqual([focus]);
    if (fails) expect(session.workspaceState.snapshot.libraryError).toBe('Storage is unavailable.');
  });
});

describe('SeltoFlows: panels', () => {
  it('creates a panel, places it at the visible centre and focuses the create-panel control', async () => {
    const { flows, session, log } = setup();
    flows.openCreatePanel();
    expect(flows.view.createPanelOpen).toBe(false);
    await flows.createWorkspace('W');
    log.length = 0;
    flows.openCreatePanel();
    expect(flows.createPanelShown).toBe(true);
    const panel = await flows.createPanel(' Ideas ');
    expect(panel?.title).toBe('Ideas');
    expect(session.workspaceState.snapshot.active?.objects.map((o) => o.title)).toEqual(['Ideas']);
    expect(log).toEqual(['place Ideas', 'focus editorCreatePanel']);
    expect(flows.view.createPanelOpen).toBe(false);
  });

  it('renames the remembered panel of the open workspace and forgets it on success', async () => {
    const { flows, session } = setup();
    await flows.createWorkspace('W');
    const panel = (await flows.createPanel('Old'))!;
    flows.renamePanel(panel);
    expect(flows.view.renameTarget).toEqual({ id: panel.id, title: 'Old' });
    const renamed = await flows.rename('New');
    expect(renamed?.title).toBe('New');
    expect(flows.view.renameTarget).toBeNull();
    expect(session.workspaceState.snapshot.active?.objects[0].title).toBe('New');
  });

  it('closes every dialog on a section change, and cancel is ignored while the operation runs', async () => {
    const { flows, session } = setup();
    await flows.createWorkspace('W');
    const panel = (await flows.createPanel('P'))!;
    flows.openCreatePanel();
    const creating = flows.createPanel('Q');
    expect(session.workspaceState.snapshot.isCreatingObject).toBe(true);
    flows.cancelCreatePanel();
    expect(flows.view.createPanelOpen).toBe(true);
    await creating;
    flows.renamePanel(panel);
    flows.openCreatePanel();
    flows.closeDialogs();
    expect(flows.view).toMatchObject({ createWorkspaceOpen: false, createPanelOpen: false, renameTarget: null });
    expect(flows.dialogOpen).toBe(false);
  });
});

describe('SeltoFlows: cancelling, retrying and failures', () => {
  it('cancels the create-workspace dialog with its error cleared and focuses the Create Workspace control', async () => {
    const { flows, session, log } = setup();
    flows.openCreateWorkspace();
    await flows.createWorkspace('a/b');
    expect(session.workspaceState.snapshot.createWorkspaceError).toBeTruthy();
    flows.cancelCreateWorkspace();
    await Promise.resolve();
    expect(flows.view.createWorkspaceOpen).toBe(false);
    expect(session.workspaceState.snapshot.createWorkspaceError).toBeNull();
    expect(focusOf(log)).toEqual(['focus editorCreateWorkspace']);
  });

  it('ignores cancelling the create-workspace dialog while the workspace is being created', async () => {
    const { flows } = setup();
    flows.openCreateWorkspace();
    const creating = flows.createWorkspace('Busy');
    flows.cancelCreateWorkspace();
    expect(flows.view.createWorkspaceOpen).toBe(true);
    expect(await creating).not.toBeNull();
    expect(flows.view.createWorkspaceOpen).toBe(false);
  });

  it('cancels the create-panel dialog and gives the focus back to New Panel', async () => {
    const { flows, log } = setup();
    await flows.createWorkspace('W');
    log.length = 0;
    flows.openCreatePanel();
    flows.cancelCreatePanel();
    await Promise.resolve();
    expect(flows.view.createPanelOpen).toBe(false);
    expect(focusOf(log)).toEqual(['focus editorCreatePanel']);
  });

  it('keeps the rename target and the entry while the store refuses, and cancelling clears both target and error', async () => {
    const { flows, session } = setup();
    await flows.createWorkspace('W');
    const panel = (await flows.createPanel('P'))!;
    flows.renamePanel(panel);
    vi.spyOn(WorkspaceBrowserGateway.prototype, 'renameObject').mockRejectedValueOnce(new Error('The panel title is not valid.'));
    expect(await flows.rename('Q')).toBeNull();
    expect(flows.view.renameTarget).toEqual({ id: panel.id, title: 'P' });
    expect(session.workspaceState.snapshot.renameObjectError).toBe('The panel title is not valid.');
    // A second rename target is refused while one runs; cancelling is ignored meanwhile.
    const renaming = flows.rename('R');
    flows.cancelRename();
    flows.renamePanel({ id: 'other', title: 'Other' });
    expect(flows.view.renameTarget?.id).toBe(panel.id);
    await renaming;
    expect(flows.view.renameTarget).toBeNull();
    flows.renamePanel(panel);
    vi.spyOn(WorkspaceBrowserGateway.prototype, 'renameObject').mockRejectedValueOnce(new Error('Refused again.'));
    await flows.rename('S');
    expect(session.workspaceState.snapshot.renameObjectError).toBe('Refused again.');
    flows.cancelRename();
    expect(flows.view.renameTarget).toBeNull();
    expect(session.workspaceState.snapshot.renameObjectError).toBeNull();
  });

  it.each([
    { name: 'the workspace opens again', fails: false, focus: 'focus editorCreatePanel' },
    { name: 'opening fails again', fails: true, focus: 'focus editorRetry' },
  ])('retries opening: $name', async ({ fails, focus }) => {
    const { flows, session, gateway, log } = setup();
    const made = await gateway.createWorkspace('Again');
    await session.workspaceState.loadLibrary();
    const open = vi.spyOn(WorkspaceBrowserGateway.prototype, 'openWorkspace').mockRejectedValueOnce(new Error('The workspace is busy.'));
    expect(await flows.open(session.workspaceState.snapshot.files[0])).toBeNull();
    expect(session.workspaceState.snapshot.openError).toBe('The workspace is busy.');
    if (fails) open.mockRejectedValueOnce(new Error('Still busy.'));
    const record = await flows.retryOpen();
    expect(record?.id ?? null).toBe(fails ? null : made.id);
    expect(focusOf(log)).toEqual([focus]);
  });

  it('reads out the store\'s own reason when a panel cannot be deleted', async () => {
    const { flows, session } = setup();
    await flows.createWorkspace('W');
    const panel = (await flows.createPanel('Kept'))!;
    vi.spyOn(WorkspaceBrowserGateway.prototype, 'deleteObject').mockRejectedValueOnce(new Error('The object file could not be removed.'));
    expect(await session.deleteObject(session.workspaceState.snapshot.active!.id, panel.id)).toBe(false);
    expect(session.canvasState.snapshot.announcement).toBe('Panel could not be deleted. The object file could not be removed.');
    expect(session.workspaceState.snapshot.active?.objects.map((o) => o.id)).toEqual([panel.id]);
    // An old creation error is not mistaken for the deletion's reason.
    flows.openCreatePanel();
    await flows.createPanel('a/'.repeat(200));
    const stale = session.workspaceState.snapshot.createObjectError;
    expect(stale).toBeTruthy();
    expect(await session.deleteObject('not-open', panel.id)).toBe(false);
    expect(session.canvasState.snapshot.announcement).toBe('Panel could not be deleted.');
  });
});
