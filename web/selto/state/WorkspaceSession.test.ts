import { describe, expect, it, vi } from 'vitest';
import type { ObjectRecord, WorkspaceFile, WorkspaceRecord } from '../model';
import { CANVAS_KEY, WORKSPACE_KEY } from './keys';
import { WorkspaceSession, type CanvasDependencies, type SessionCanvas } from './WorkspaceSession';
import { deferredGateway, settle } from './testGateway';

// The real editor is exercised by its own tests; here a recording stand-in shows what the session asks of it.
vi.mock('../canvas/CanvasController', () => ({ CanvasController: class {} }));

const file = (id: string): WorkspaceFile => ({ id, name: id.toUpperCase(), path: `/lib/${id}.qxw` });
const record = (id: string, objects: ObjectRecord[] = []): WorkspaceRecord => ({ ...file(id), objects, warnings: [] });
const object = (id: string): ObjectRecord => ({ document: { elements: [], version: 1 }, id, title: id, type: 'Knowledge object' });

function fakeCanvas() {
  const log: string[] = [];
  let settleWrites: () => Promise<void> = async () => {};
  let removeReferences: () => Promise<void> = async () => {};
  let dependencies: CanvasDependencies | null = null;
  const canvas: SessionCanvas = {
    enterWorkspace: (r) => void log.push(`enter ${r.id}`),
    leaveWorkspace: (id) => void log.push(`leave ${id}`),
    clearInteractions: () => void log.push('clear'),
    settleWorkspaceWrites: (id) => {
      log.push(`settle ${id}`);
      return settleWrites();
    },
    forgetWorkspace: (id) => void log.push(`forget ${id}`),
    removeObjectReferences: (id, objectId) => {
      log.push(`remove ${id} ${objectId}`);
      return removeReferences();
    },
  };
  return {
    log,
    canvas,
    get dependencies() {
      return dependencies!;
    },
    setSettle: (fn: () => Promise<void>) => (settleWrites = fn),
    setRemove: (fn: () => Promise<void>) => (removeReferences = fn),
    factory: (_state: unknown, deps: CanvasDependencies) => {
      dependencies = deps;
      return canvas;
    },
  };
}

function setup(options: ConstructorParameters<typeof WorkspaceSession>[1] = {}) {
  const fake = deferredGateway();
  const canvas = fakeCanvas();
  const session = new WorkspaceSession(fake.gateway, { autoloadWorkspaceLibrary: false, createCanvas: canvas.factory, ...options });
  return { ...fake, canvas, session };
}

describe('WorkspaceSession lifecycle', () => {
  it('registers workspace and canvas, and makes the states current on start', () => {
    const { session } = setup();
    expect(session.director.get(WORKSPACE_KEY)).toBe(session.workspaceManager);
    expect(session.director.get(CANVAS_KEY)).toBe(session.canvasManager);
    session.start();
    expect(session.workspaceManager.current).toBe(session.workspaceState);
    expect(session.canvasManager.current).toBe(session.canvasState);
  });

  it('loads the library on start when autoload holds', () => {
    const { session, calls } = setup({ autoloadWorkspaceLibrary: true });
    session.start();
    session.start();
    expect(calls.filter((call) => call.method === 'listWorkspaces')).toHaveLength(1);
  });

  it('enters a workspace that is open at start, and leaves it at stop', () => {
    const { session, canvas } = setup({ workspace: record('a') });
    session.start();
    expect(canvas.log).toEqual(['enter a']);
    session.stop();
    expect(canvas.log.slice(0, 2)).toEqual(['enter a', 'leave a']);
    expect(session.workspaceManager.current).toBeNull();
    expect(session.canvasManager.current).toBeNull();
    expect(session.workspaceState.snapshot.active).toBeNull();
  });

  it('drops documents, cameras and placements at sign-out, and the editor memory once saves settle', async () => {
    const { session, canvas } = setup({ workspace: record('a', [object('o')]) });
    session.start();
    session.canvasState.place('a', object('o'), { x: 1, y: 2 });
    session.canvasState.rememberCamera('b', { centerX: 1, centerY: 1 });
    session.canvasState.setCanvasDocument('a', { elements: [], placements: [], version: 1 });
    const releases: (() => void)[] = [];
    canvas.setSettle(() => new Promise<void>((resolve) => releases.push(resolve)));
    session.stop();
    expect(session.canvasState.snapshot).toMatchObject({ canvasDocuments: {}, placements: {}, cameras: {} });
    expect(session.workspaceState.snapshot.files).toEqual([]);
    expect(canvas.log).not.toContain('forget a');
    releases.forEach((release) => release());
    await settle();
    expect(canvas.log).toContain('forget a');
    expect(canvas.log).toContain('forget b');
  });

});

describe('WorkspaceSession workspaces', () => {
  it('leaves the open workspace before opening another, and enters only the reply that counts', async () => {
    const { session, canvas, take } = setup({ workspace: record('a') });
    session.start();
    const openB = session.openWorkspace(file('b'));
    const openC = session.openWorkspace(file('c'));
    const callB = take('openWorkspace');
    take('openWorkspace').resolve(record('c'));
    await openC;
    callB.resolve(record('b'));
    expect(await openB).toBeNull();
    expect(canvas.log).toEqual(['enter a', 'leave a', 'clear', 'enter c']);
    expect(session.workspaceState.snapshot.active?.id).toBe('c');
  });

  it('enters a new workspace at once and closes through the canvas', async () => {
    const { session, canvas, take } = setup();
    session.start();
    const creating = session.createWorkspace('New');
    take('createWorkspace').resolve(record('n'));
    await creating;
    session.closeWorkspace();
    expect(canvas.log).toEqual(['enter n', 'leave n']);
  });

  it('waits for the saves of a workspace before deleting it, then forgets it', async () => {
    const { session, canvas, take, calls } = setup({ workspace: record('a') });
    session.start();
    let release!: () => void;
    canvas.setSettle(() => new Promise<void>((resolve) => (release = resolve)));
    const deleting = session.deleteWorkspace('a');
    await settle();
    expect(calls.some((call) => call.method === 'deleteWorkspace')).toBe(false);
    release();
    await settle();
    take('deleteWorkspace').resolve();
    expect(await deleting).toBe(true);
    expect(canvas.log.slice(-3)).toEqual(['settle a', 'leave a', 'forget a']);
  });
});

describe('WorkspaceSession panels', () => {
  it.each([
    ['the store refuses', false, null, 'Panel could not be deleted. The object deletion task failed: x', false],
    ['the store refuses without a reason', false, null, 'Panel could not be deleted.', false, ''],
    ['the canvas clean-up fails', true, new Error('x'), 'Panel deleted. Its old canvas placement could not be cleaned up.', true],
    ['everything succeeds', true, null, 'Panel deleted.', true],
  ])('announces when %s', async (_name, storeOk, cleanupError, announcement, result, reason = 'The object deletion task failed: x') => {
    const { session, canvas, take } = setup({ workspace: record('a', [object('o')]) });
    session.start();
    if (cleanupError) canvas.setRemove(() => Promise.reject(cleanupError));
    const deleting = session.deleteObject('a', 'o');
    const call = take('deleteObject');
    if (storeOk) call.resolve();
    else call.reject(reason);
    expect(await deleting).toBe(result);
    expect(session.canvasState.snapshot.announcement).toBe(announcement);
  });

  it('refreshes the placed panel after a rename', async () => {
    const { session, take } = setup({ workspace: record('a', [object('o')]) });
    session.start();
    session.canvasState.place('a', object('o'), { x: 0, y: 0 });
    const renaming = session.renameObject('a', 'o', 'Better');
    take('renameObject').resolve({ ...object('o'), title: 'Better' });
    await renaming;
    expect(session.canvasState.placementsFor('a')[0]).toMatchObject({ title: 'Better', x: 0 });
  });

  it('gives the canvas the workspace state and the gateway as its storage', async () => {
    const { session, canvas, take } = setup({ workspace: record('a', [object('o')]) });
    session.start();
    expect(canvas.dependencies.activeWorkspace()?.id).toBe('a');
    const saving = canvas.dependencies.saveCanvasDocument('a', { elements: [], placements: [], version: 1 });
    take('saveCanvasDocument').resolve();
    await saving;
    const deleting = canvas.dependencies.deleteObject('a', 'o');
    take('deleteObject').resolve();
    expect(await deleting).toBe(true);
  });
});
