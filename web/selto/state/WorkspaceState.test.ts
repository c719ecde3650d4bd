import { describe, expect, it } from 'vitest';
import type { ObjectRecord, WorkspaceFile, WorkspaceRecord } from '../model';
import { WorkspaceState } from './WorkspaceState';
import { deferredGateway, settle } from './testGateway';

const file = (id: string): WorkspaceFile => ({ id, name: id.toUpperCase(), path: `/lib/${id}.qxw` });
const record = (id: string, objects: ObjectRecord[] = []): WorkspaceRecord => ({ ...file(id), objects, warnings: [] });
const object = (id: string, title = id): ObjectRecord => ({ document: { elements: [], version: 1 }, id, title, type: 'Knowledge object' });

function setup(options: ConstructorParameters<typeof WorkspaceState>[1] = {}) {
  const fake = deferredGateway();
  const state = new WorkspaceState(fake.gateway, { autoload: false, ...options });
  return { ...fake, state };
}

describe('WorkspaceState: library listing', () => {
  it('shares one listing between two calls', async () => {
    const { state, calls, take } = setup();
    const a = state.loadLibrary();
    const b = state.loadLibrary();
    expect(a).toBe(b);
    expect(calls.filter((call) => call.method === 'listWorkspaces')).toHaveLength(1);
    expect(state.snapshot.libraryPhase).toBe('loading');
    take('listWorkspaces').resolve({ files: [file('a')], warnings: ['w'] });
    expect(await a).toBe(true);
    expect(state.snapshot).toMatchObject({ files: [file('a')], libraryWarnings: ['w'], libraryPhase: 'ready' });
  });

  it('lists again when a workspace was created while the listing was in flight', async () => {
    const { state, take } = setup();
    const listing = state.loadLibrary();
    const creating = state.createWorkspace(' New ');
    const create = take('createWorkspace');
    expect(create.args).toEqual(['New']);
    create.resolve(record('new'));
    await creating;
    take('listWorkspaces').resolve({ files: [], warnings: [] });
    await settle();
    take('listWorkspaces').resolve({ files: [file('new')], warnings: [] });
    expect(await listing).toBe(true);
    expect(state.snapshot.files).toEqual([file('new')]);
  });

  it('reports a failed listing with its sentence, or the fallback', async () => {
    const { state, take } = setup();
    const first = state.loadLibrary();
    take('listWorkspaces').reject('The workspace library scan failed: boom');
    expect(await first).toBe(false);
    expect(state.snapshot).toMatchObject({ libraryPhase: 'error', libraryError: 'The workspace library scan failed: boom' });
    const second = state.loadLibrary();
    take('listWorkspaces').reject(new Error('  '));
    await second;
    expect(state.snapshot.libraryError).toBe('The workspace library could not be loaded.');
  });

  it('drops a listing that arrives after the state was left', async () => {
    const { state, take } = setup();
    const listing = state.loadLibrary();
    state.exit();
    expect(state.snapshot.libraryPhase).toBe('idle');
    take('listWorkspaces').resolve({ files: [file('late')], warnings: [] });
    expect(await listing).toBe(false);
    expect(state.snapshot.files).toEqual([]);
  });
});

describe('WorkspaceState: opening', () => {
  it('drops the reply of A when B was opened after it', async () => {
    const { state, take } = setup({ files: [file('a'), file('b')] });
    const openA = state.openWorkspace(file('a'));
    const openB = state.openWorkspace(file('b'));
    const callA = take('openWorkspace');
    const callB = take('openWorkspace');
    callB.resolve(record('b', [object('o')]));
    expect(await openB).toMatchObject({ id: 'b' });
    callA.resolve(record('a'));
    expect(await openA).toBeNull();
    expect(state.snapshot.active?.id).toBe('b');
    expect(state.snapshot).toMatchObject({ opening: file('b'), openPhase: 'idle' });
  });

  it('shows the error of B with opening B when B fails after A was overtaken', async () => {
    const { state, take } = setup();
    const openA = state.openWorkspace(file('a'));
    const openB = state.openWorkspace(file('b'));
    const callA = take('openWorkspace');
    take('openWorkspace').reject('The workspace identifier is invalid.');
    await openB;
    callA.resolve(record('a'));
    await openA;
    expect(state.snapshot).toMatchObject({ active: null, opening: file('b'), openPhase: 'error', openError: 'The workspace identifier is invalid.' });
    const retry = state.retryOpenWorkspace();
    expect(take('openWorkspace').args).toEqual(['b']);
    void retry;
  });
});

describe('WorkspaceState: workspace commands', () => {
  it('refuses a second create while one runs, calling nothing', async () => {
    const { state, calls, take } = setup();
    const first = state.createWorkspace('A');
    expect(await state.createWorkspace('B')).toBeNull();
    expect(calls.filter((call) => call.method === 'createWorkspace')).toHaveLength(1);
    take('createWorkspace').resolve(record('a'));
    await first;
    expect(state.snapshot).toMatchObject({ active: record('a'), opening: file('a'), isCreatingWorkspace: false, files: [file('a')] });
  });

  it('shows a failed create with the fallback sentence', async () => {
    const { state, take } = setup();
    const creating = state.createWorkspace('A');
    take('createWorkspace').reject(null);
    expect(await creating).toBeNull();
    expect(state.snapshot).toMatchObject({ createWorkspaceError: 'The workspace could not be created.', isCreatingWorkspace: false });
  });

  it('deleting the open workspace clears active and opening; deleting another leaves them', async () => {
    const { state, take } = setup({ workspace: record('a'), files: [file('a'), file('b')] });
    const other = state.deleteWorkspace('b');
    take('deleteWorkspace').resolve();
    expect(await other).toBe(true);
    expect(state.snapshot).toMatchObject({ active: { id: 'a' }, opening: file('a'), files: [file('a')] });
    const open = state.deleteWorkspace('a');
    take('deleteWorkspace').resolve();
    expect(await open).toBe(true);
    expect(state.snapshot).toMatchObject({ active: null, opening: null, openPhase: 'idle', files: [] });
  });

  it('keeps everything when a delete fails and shows the message in libraryError', async () => {
    const { state, take } = setup({ workspace: record('a'), files: [file('a')] });
    const deleting = state.deleteWorkspace('a');
    take('deleteWorkspace').reject('The workspace deletion task failed: x');
    expect(await deleting).toBe(false);
    expect(state.snapshot).toMatchObject({ active: { id: 'a' }, libraryError: 'The workspace deletion task failed: x' });
  });
});

describe('WorkspaceState: panel commands', () => {
  it('puts a new panel first and takes its warning', async () => {
    const { state, take } = setup({ workspace: record('a', [object('old')]) });
    const creating = state.createObject('  Idea ');
    expect(state.snapshot.isCreatingObject).toBe(true);
    const call = take('createObject');
    expect(call.args).toEqual(['a', 'Idea']);
    call.resolve({ ...object('new', 'Idea'), warning: 'The library folder could not be flushed.' });
    await creating;
    expect(state.snapshot.active?.objects.map((o) => o.id)).toEqual(['new', 'old']);
    expect(state.snapshot.active?.warning).toBe('The library folder could not be flushed.');
    expect(state.snapshot.isCreatingObject).toBe(false);
  });

  it('drops a created panel when another workspace was opened meanwhile', async () => {
    const { state, take } = setup({ workspace: record('a') });
    const creating = state.createObject('P');
    const opening = state.openWorkspace(file('b'));
    take('openWorkspace').resolve(record('b'));
    await opening;
    take('createObject').resolve(object('p'));
    expect(await creating).toBeNull();
    expect(state.snapshot.active).toMatchObject({ id: 'b', objects: [] });
  });

  it('renames once at a time and shows a failed rename', async () => {
    const { state, take } = setup({ workspace: record('a', [object('o', 'Old')]) });
    const renaming = state.renameObject('a', 'o', ' New ');
    expect(await state.renameObject('a', 'o', 'Other')).toBeNull();
    take('renameObject').reject('The object title is invalid.');
    expect(await renaming).toBeNull();
    expect(state.snapshot).toMatchObject({ renameObjectError: 'The object title is invalid.', isRenamingObject: false });
    state.clearRenameObjectError();
    expect(state.snapshot.renameObjectError).toBeNull();
  });

  it('updates an object document only in the open workspace and passes failures through', async () => {
    const { state, take } = setup({ workspace: record('a', [object('o')]) });
    await expect(state.updateObjectDocument('b', 'o', { elements: [], version: 1 })).rejects.toThrow('The workspace is no longer open.');
    const updating = state.updateObjectDocument('a', 'o', { elements: [], version: 1, frame: { height: 1, width: 2 } });
    const stored = { ...object('o'), document: { elements: [], version: 1 as const, frame: { height: 1, width: 2 } } };
    take('updateObjectDocument').resolve(stored);
    expect(await updating).toEqual(stored);
    expect(state.snapshot.active?.objects[0]).toEqual(stored);
    const failing = state.updateObjectDocument('a', 'o', { elements: [], version: 1 });
    take('updateObjectDocument').reject('The object update task failed: x');
    await expect(failing).rejects.toBe('The object update task failed: x');
  });

  it('reports a failed panel deletion in createObjectError', async () => {
    const { state, take } = setup({ workspace: record('a', [object('o')]) });
    expect(await state.deleteObject('b', 'o')).toBe(false);
    const deleting = state.deleteObject('a', 'o');
    take('deleteObject').reject(undefined);
    expect(await deleting).toBe(false);
    expect(state.snapshot.createObjectError).toBe('The panel could not be deleted.');
  });
});
