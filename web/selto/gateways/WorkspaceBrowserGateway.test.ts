import { beforeEach, describe, expect, it } from 'vitest';
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { Blob as NodeBlob } from 'node:buffer';
import { BrowserCanvasMediaStore } from './BrowserCanvasMediaStore';
import { BROWSER_LIBRARY_KEY, FORMER_BROWSER_LIBRARY_KEY, WorkspaceBrowserGateway } from './WorkspaceBrowserGateway';

let ids = 0;
function gateway(options: ConstructorParameters<typeof WorkspaceBrowserGateway>[0] = {}) {
  return new WorkspaceBrowserGateway({
    createId: () => `id-${++ids}`,
    now: () => 1000,
    mediaStore: new BrowserCanvasMediaStore(new IDBFactory()),
    ...options,
  });
}

beforeEach(() => {
  localStorage.clear();
  ids = 0;
});

describe('browser gateway: workspace names', () => {
  it.each([
    [' Notes', 'Workspace names cannot start or end with whitespace.'],
    ['.qxw', 'Enter a workspace name.'],
    ['..', 'Choose a workspace name without path components.'],
    ['Notes.', 'Workspace names cannot end with a period.'],
    ['é'.repeat(101), 'Workspace names must be 200 bytes or fewer.'],
    ['a/b', 'Workspace names cannot contain path separators or reserved filename characters.'],
    ['a\u0085b', 'Workspace names cannot contain path separators or reserved filename characters.'],
    ['com1.notes', 'Choose a workspace name that is portable across operating systems.'],
    ['LPT9', 'Choose a workspace name that is portable across operating systems.'],
  ])('%j fails with %j', async (name, message) => {
    await expect(gateway().createWorkspace(name)).rejects.toThrow(message);
    expect(localStorage.getItem(BROWSER_LIBRARY_KEY)).toBeNull();
  });

  it.each(['COM0', 'COM10', 'console', 'é'.repeat(100)])('accepts %j', async (name) => {
    await expect(gateway().createWorkspace(name)).resolves.toMatchObject({ name });
  });

  it('strips every .qxw, refuses a name equal but for case, and accepts one with other accents', async () => {
    const g = gateway();
    expect((await g.createWorkspace('Notes.qxw.QXW')).name).toBe('Notes');
    await expect(g.createWorkspace('notes')).rejects.toThrow('A workspace named notes.qxw already exists.');
    await expect(g.createWorkspace('Nötes')).resolves.toMatchObject({ name: 'Nötes' });
  });
});

describe('browser gateway: library operations', () => {
  it('creates, lists, opens and stores workspaces with the documented record shape', async () => {
    const g = gateway();
    const created = await g.createWorkspace('Plan');
    expect(created).toEqual({ id: 'id-1', name: 'Plan', objects: [], path: 'localstorage://Trelvo/id-1.qxw', warnings: [] });
    expect(await g.openWorkspace('id-1')).toEqual(created);
    expect(await g.listWorkspaces()).toEqual({ files: [{ id: 'id-1', name: 'Plan', path: 'localstorage://Trelvo/id-1.qxw' }], warnings: [] });
    const stored = JSON.parse(localStorage.getItem(BROWSER_LIBRARY_KEY)!);
    expect(stored.version).toBe(1);
    expect(stored.workspaces[0]).toMatchObject({ createdAtUnixMs: 1000, canvasDocument: { elements: [], placements: [], version: 1 } });
  });

  it('lists newest first and orders workspaces made in the same millisecond by name', async () => {
    let now = 1;
    const g = gateway({ now: () => now });
    await g.createWorkspace('beta');
    await g.createWorkspace('alpha');
    now = 5;
    await g.createWorkspace('zeta');
    expect((await g.listWorkspaces()).files.map((file) => file.name)).toEqual(['zeta', 'alpha', 'beta']);
  });

  it('fails with the not-found sentences', async () => {
    const g = gateway();
    await expect(g.openWorkspace('nope')).rejects.toThrow('The workspace could not be found.');
    const ws = await g.createWorkspace('W');
    await expect(g.renameObject(ws.id, 'nope', 'T')).rejects.toThrow('The object could not be found.');
    await expect(g.deleteWorkspace('nope')).rejects.toThrow('The workspace could not be found.');
  });

  it('checks object titles before touching storage', async () => {
    const g = gateway();
    const ws = await g.createWorkspace('W');
    await expect(g.createObject(ws.id, '   ')).rejects.toThrow('Enter an object title.');
    await expect(g.createObject(ws.id, 'a\u0007')).rejects.toThrow('Object titles cannot contain control characters.');
    await expect(g.createObject(ws.id, 'x'.repeat(201))).rejects.toThrow('Object titles must be 200 bytes or fewer.');
    const object = await g.createObject(ws.id, '  Idea  ');
    expect(object).toEqual({ document: { elements: [], version: 1 }, id: 'id-2', title: 'Idea', type: 'Knowledge object' });
    expect(await g.renameObject(ws.id, object.id, ' Better ')).toMatchObject({ title: 'Better' });
    const updated = await g.updateObjectDocument(ws.id, object.id, { elements: [], version: 1, frame: { width: 5, height: 6 } });
    expect(updated.document.frame).toEqual({ height: 6, width: 5 });
    expect((await g.openWorkspace(ws.id)).objects[0].document.frame).toEqual({ height: 6, width: 5 });
  });

  it('deleting a panel removes its elements, placements and media, and keeps a free arrow attached to it', async () => {
    const media = new BrowserCanvasMediaStore(new IDBFactory());
    const g = gateway({ mediaStore: media });
    const ws = await g.createWorkspace('W');
    const panel = await g.createObject(ws.id, 'P');
    const box = { x: 0, y: 0, width: 10, height: 10 };
    await g.saveCanvasDocument(ws.id, {
      version: 1,
      placements: [{ objectId: panel.id, ...box }],
      elements: [
        { ...box, type: 'media', id: 'm', mediaId: 'm', kind: 'image', mimeType: 'image/png', name: 'a', size: 1, parentObjectId: panel.id },
        { ...box, type: 'arrow', id: 'a', startX: 0, startY: 0, endX: 1, endY: 1, stroke: '#000', strokeWidth: 1, controlPoints: [], headMode: 'end', lineStyle: 'solid', endAttachment: { offset: 0, side: 'top', objectId: panel.id } },
      ],
    });
    await g.saveCanvasMedia(ws.id, 'm', new Blob(['x']));
    expect(await g.loadCanvasMedia(ws.id, 'm')).not.toBeNull();
    await g.deleteObject(ws.id, panel.id);
    const canvas = await g.loadCanvasDocument(ws.id);
    expect(canvas.placements).toEqual([]);
    expect(canvas.elements.map((element) => element.id)).toEqual(['a']);
    expect(canvas.elements[0]).toMatchObject({ endAttachment: { objectId: panel.id } });
    expect(await g.loadCanvasMedia(ws.id, 'm')).toBeNull();
    expect((await g.openWorkspace(ws.id)).objects).toEqual([]);
  });

  it('lists the media stored for one workspace only', async () => {
    const g = gateway({ mediaStore: new BrowserCanvasMediaStore(new IDBFactory()) });
    const [a, b] = [await g.createWorkspace('A'), await g.createWorkspace('B')];
    expect(await g.listCanvasMedia(a.id)).toEqual([]);
    await g.saveCanvasMedia(a.id, 'm2', new Blob(['x']));
    await g.saveCanvasMedia(a.id, 'm1', new Blob(['y']));
    await g.saveCanvasMedia(b.id, 'm3', new Blob(['z']));
    expect(await g.listCanvasMedia(a.id)).toEqual(['m1', 'm2']);
    await g.deleteCanvasMedia(a.id, 'm2');
    expect(await g.listCanvasMedia(a.id)).toEqual(['m1']);
    // Without a database the blobs live in memory and are listed from there.
    const memory = gateway({ mediaStore: new BrowserCanvasMediaStore(null) });
    const c = await memory.createWorkspace('C');
    await memory.saveCanvasMedia(c.id, 'm4', new Blob(['w']));
    expect(await memory.listCanvasMedia(c.id)).toEqual(['m4']);
  });

  it('passes a storage error through and keeps the stored library', async () => {
    const g = gateway();
    await g.createWorkspace('W');
    const before = localStorage.getItem(BROWSER_LIBRARY_KEY);
    const full = {
      getItem: (key: string) => localStorage.getItem(key),
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
      removeItem: (key: string) => localStorage.removeItem(key),
    };
    await expect(gateway({ storage: full }).createWorkspace('X')).rejects.toThrow('QuotaExceededError');
    expect(localStorage.getItem(BROWSER_LIBRARY_KEY)).toBe(before);
  });

  it('fails with "Browser storage is unavailable." without storage', async () => {
    await expect(gateway({ storage: null }).listWorkspaces()).rejects.toThrow('Browser storage is unavailable.');
  });
});

describe('browser gateway: reading the stored library', () => {
  const entry = { id: 'w', name: 'W', path: 'localstorage://Ostemira/w.qxw' };

  it('moves a former library to the current key and rewrites its paths', async () => {
    localStorage.setItem(FORMER_BROWSER_LIBRARY_KEY, JSON.stringify({ version: 1, workspaces: [entry] }));
    const listing = await gateway().listWorkspaces();
    expect(listing.files).toEqual([{ id: 'w', name: 'W', path: 'localstorage://Trelvo/w.qxw' }]);
    expect(localStorage.getItem(FORMER_BROWSER_LIBRARY_KEY)).toBeNull();
    expect(JSON.parse(localStorage.getItem(BROWSER_LIBRARY_KEY)!).workspaces[0].path).toBe('localstorage://Trelvo/w.qxw');
  });

  it('does not consult the former key when a storage key is given', async () => {
    localStorage.setItem(FORMER_BROWSER_LIBRARY_KEY, JSON.stringify({ version: 1, workspaces: [entry] }));
    expect((await gateway({ storageKey: 'trelvo.test' }).listWorkspaces()).files).toEqual([]);
    expect(localStorage.getItem(FORMER_BROWSER_LIBRARY_KEY)).not.toBeNull();
  });

  it('leaves a damaged former library where it is', async () => {
    localStorage.setItem(FORMER_BROWSER_LIBRARY_KEY, '{"version":1,"workspaces":[{"id":3}]}');
    await expect(gateway().listWorkspaces()).rejects.toThrow('A browser workspace entry is invalid.');
    expect(localStorage.getItem(FORMER_BROWSER_LIBRARY_KEY)).not.toBeNull();
    expect(localStorage.getItem(BROWSER_LIBRARY_KEY)).toBeNull();
  });

  it.each([
    ['{', 'The browser workspace library is invalid.'],
    ['{"version":2,"workspaces":[]}', 'The browser workspace library version is unsupported.'],
    ['{"version":1}', 'The browser workspace library is invalid.'],
    [JSON.stringify({ version: 1, workspaces: [{ ...entry, createdAtUnixMs: 'x' }] }), 'A browser workspace entry is invalid.'],
    [JSON.stringify({ version: 1, workspaces: [{ ...entry, objects: [{ id: 'o', title: 't' }] }] }), 'A browser workspace object list is invalid.'],
    [JSON.stringify({ version: 1, workspaces: [{ ...entry, objects: [{ id: 'o', title: 't', type: 'k', document: { version: 2 } }] }] }), 'A browser workspace object list is invalid.'],
    [JSON.stringify({ version: 1, workspaces: [{ ...entry, warnings: [1] }] }), 'A browser workspace warning list is invalid.'],
  ])('fails every operation on %s and leaves the text unchanged', async (text, message) => {
    localStorage.setItem(BROWSER_LIBRARY_KEY, text);
    const g = gateway();
    await expect(g.listWorkspaces()).rejects.toThrow(message);
    await expect(g.createWorkspace('New')).rejects.toThrow(message);
    expect(localStorage.getItem(BROWSER_LIBRARY_KEY)).toBe(text);
  });
});

describe('browser canvas media store', () => {
  it('keeps media in IndexedDB across store instances of the same database', async () => {
    const factory = new IDBFactory();
    // happy-dom's Blob cannot be structured-cloned into fake-indexeddb; Node's own can, as a browser's can.
    const blob = new NodeBlob(['abc'], { type: 'text/plain' }) as unknown as Blob;
    await new BrowserCanvasMediaStore(factory).save('w', 'm', blob);
    const loaded = await new BrowserCanvasMediaStore(factory).load('w', 'm');
    expect(loaded).not.toBeNull();
    expect(loaded!.size).toBe(3);
    await new BrowserCanvasMediaStore(factory).delete('w', 'm');
    expect(await new BrowserCanvasMediaStore(factory).load('w', 'm')).toBeNull();
  });

  it('falls back to memory without IndexedDB or when opening fails', async () => {
    const broken = { open: () => { throw new Error('denied'); } } as unknown as IDBFactory;
    for (const store of [new BrowserCanvasMediaStore(null), new BrowserCanvasMediaStore(broken)]) {
      await store.save('w', 'm', new Blob(['x']));
      expect((await store.load('w', 'm'))!.size).toBe(1);
      await store.delete('w', 'm');
      expect(await store.load('w', 'm')).toBeNull();
    }
  });

  it('keeps a blob that IndexedDB refuses in memory, and a later stored save replaces it', async () => {
    const factory = new IDBFactory();
    const store = new BrowserCanvasMediaStore(factory);
    // Functions cannot be structured-cloned, so the database write fails.
    const refused = { size: 1, type: '', clone() {} } as unknown as Blob;
    await store.save('w', 'm', refused);
    expect(await store.load('w', 'm')).toBe(refused);
    expect(await new BrowserCanvasMediaStore(factory).load('w', 'm')).toBeNull();
    await store.save('w', 'm', new NodeBlob(['stored']) as unknown as Blob);
    expect((await store.load('w', 'm'))!.size).toBe(6);
  });
});

describe('browser gateway: a stored canvas that cannot be read', () => {
  const card = { fill: '#fff', height: 90, id: 'kept', radius: 10, stroke: '#000', strokeWidth: 2, type: 'rectangle', width: 140, x: 1, y: 2 };
  const object = { document: { elements: [], version: 1 }, id: 'P', title: 'Panel', type: 'Knowledge object' };

  function storeLibrary(canvasDocument: unknown) {
    const workspace = { canvasDocument, createdAtUnixMs: 1, id: 'W', name: 'Plan', objects: [object], path: 'localstorage://Trelvo/W.qxw', warnings: [] };
    localStorage.setItem(BROWSER_LIBRARY_KEY, JSON.stringify({ version: 1, workspaces: [workspace] }));
  }
  const storedCanvas = () =>
    JSON.parse(localStorage.getItem(BROWSER_LIBRARY_KEY)!).workspaces.find((w: { id: string }) => w.id === 'W').canvasDocument;

  it.each([
    ['a version given as text', { elements: [card], placements: [], version: '1' }],
    ['a newer version', { elements: [card], placements: [], version: 2 }],
    ['elements that are no list', { elements: { card }, version: 1 }],
    ['an array', [card]],
    ['null', null],
    ['a text', 'canvas'],
  ])('%s is never overwritten, whatever else the library does', async (_name, unreadable) => {
    storeLibrary(unreadable);
    const g = gateway();
    await expect(g.loadCanvasDocument('W')).rejects.toThrow('The stored canvas document could not be read.');
    await expect(g.saveCanvasDocument('W', { elements: [], placements: [], version: 1 })).rejects.toThrow(
      'The canvas could not be loaded, so changes to it are not saved.',
    );
    await g.createObject('W', 'Second');
    await g.updateObjectDocument('W', 'P', { elements: [], version: 1, frame: { height: 200, width: 300 } });
    await g.renameObject('W', 'P', 'Renamed');
    await g.deleteObject('W', 'P');
    await g.createWorkspace('Other');
    expect(storedCanvas()).toEqual(unreadable);
  });

  it('reads a workspace stored without a canvas as an empty one and saves it', async () => {
    storeLibrary(undefined);
    const g = gateway();
    expect(await g.loadCanvasDocument('W')).toEqual({ elements: [], placements: [], version: 1 });
    await g.saveCanvasDocument('W', { elements: [card as never], placements: [], version: 1 });
    expect(storedCanvas().elements.map((e: { id: string }) => e.id)).toEqual(['kept']);
  });
});
