import { describe, expect, it } from 'vitest';
import type { InvokeFunction } from '../../shell/gateways';
import { MEDIA_CHUNK_BYTES, WorkspaceDesktopGateway, base64UrlHeader } from './WorkspaceDesktopGateway';

interface Call {
  command: string;
  args: unknown;
  headers?: Record<string, string>;
}

function fakeInvoke(answer: (call: Call) => unknown) {
  const calls: Call[] = [];
  const invoke: InvokeFunction = async <T>(command: string, args?: unknown, options?: { headers?: Record<string, string> }) => {
    const call: Call = { command, args, headers: options?.headers };
    calls.push(call);
    const value = answer(call);
    if (value instanceof Error) throw value.message;
    return value as T;
  };
  return { invoke, calls };
}

function decodeBase64Url(text: string): string {
  const padded = text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4);
  return new TextDecoder().decode(Uint8Array.from(atob(padded), (c) => c.charCodeAt(0)));
}

const WS = '0190c3d4-0000-7000-8000-000000000001';
const OBJ = '0190c3d4-0000-7000-8000-000000000002';
const MEDIA = '5f0c7e2a-8a43-4d34-9b1e-2a0cbbd0a7f1';

describe('desktop workspace gateway: commands and argument keys', () => {
  const document = { elements: [], version: 1 as const, frame: { width: 2, height: 1 } };
  const canvas = { elements: [], placements: [], version: 1 as const };
  it.each([
    ['listWorkspaces', (g: WorkspaceDesktopGateway) => g.listWorkspaces(), 'list_workspaces', undefined],
    ['createWorkspace', (g: WorkspaceDesktopGateway) => g.createWorkspace(' Notes '), 'create_workspace', { name: ' Notes ' }],
    ['deleteWorkspace', (g: WorkspaceDesktopGateway) => g.deleteWorkspace(WS), 'delete_workspace', { workspaceId: WS }],
    ['openWorkspace', (g: WorkspaceDesktopGateway) => g.openWorkspace(WS), 'open_workspace', { workspaceId: WS }],
    ['createObject', (g: WorkspaceDesktopGateway) => g.createObject(WS, 'T'), 'create_object', { workspaceId: WS, title: 'T' }],
    ['deleteObject', (g: WorkspaceDesktopGateway) => g.deleteObject(WS, OBJ), 'delete_object', { objectId: OBJ, workspaceId: WS }],
    ['renameObject', (g: WorkspaceDesktopGateway) => g.renameObject(WS, OBJ, 'N'), 'rename_object', { objectId: OBJ, title: 'N', workspaceId: WS }],
    [
      'updateObjectDocument',
      (g: WorkspaceDesktopGateway) => g.updateObjectDocument(WS, OBJ, document),
      'update_object_document',
      { documentJson: '{"elements":[],"version":1,"frame":{"height":1,"width":2}}', objectId: OBJ, workspaceId: WS },
    ],
    ['loadCanvasDocument', (g: WorkspaceDesktopGateway) => g.loadCanvasDocument(WS), 'load_canvas_document', { workspaceId: WS }],
    [
      'saveCanvasDocument',
      (g: WorkspaceDesktopGateway) => g.saveCanvasDocument(WS, canvas),
      'save_canvas_document',
      { documentJson: '{"elements":[],"placements":[],"version":1}', workspaceId: WS },
    ],
    ['deleteCanvasMedia', (g: WorkspaceDesktopGateway) => g.deleteCanvasMedia(WS, MEDIA), 'canvas_delete_media', { mediaId: MEDIA, workspaceId: WS }],
  ] as const)('%s', async (_name, run, command, args) => {
    const { invoke, calls } = fakeInvoke(() => null);
    await run(new WorkspaceDesktopGateway(invoke));
    expect(calls).toHaveLength(1);
    expect(calls[0].command).toBe(command);
    expect(calls[0].args).toEqual(args);
    if (args) expect(Object.keys(calls[0].args as object)).toEqual(Object.keys(args));
  });

  it.each([
    [[MEDIA], [MEDIA]],
    [[], []],
    [null, 'The canvas media list is invalid.'],
    [[MEDIA, 7], 'The canvas media list is invalid.'],
  ] as const)('lists stored media from %j', async (answer, expected) => {
    const { invoke, calls } = fakeInvoke(() => answer);
    const listing = new WorkspaceDesktopGateway(invoke).listCanvasMedia(WS);
    if (typeof expected === 'string') await expect(listing).rejects.toThrow(expected);
    else expect(await listing).toEqual(expected);
    expect(calls[0]).toMatchObject({ command: 'canvas_list_media', args: { workspaceId: WS } });
  });

  it('normalises the records it answers', async () => {
    const { invoke } = fakeInvoke((call) =>
      call.command === 'open_workspace'
        ? { id: WS, name: 'n', path: '/p', objects: [{ documentJson: 'not json', id: OBJ, title: 't', type: 'Knowledge object' }], warnings: [] }
        : '{"version":1,"elements":[{"type":"bogus"}]}',
    );
    const gateway = new WorkspaceDesktopGateway(invoke);
    const record = await gateway.openWorkspace(WS);
    expect(record.objects[0].document).toEqual({ elements: [], version: 1 });
    expect(await gateway.loadCanvasDocument(WS)).toEqual({ elements: [], placements: [], version: 1 });
  });

  it('reads a canvas answered as null as the empty document', async () => {
    const { invoke } = fakeInvoke(() => null);
    expect(await new WorkspaceDesktopGateway(invoke).loadCanvasDocument(WS)).toEqual({ elements: [], placements: [], version: 1 });
  });

  it.each(['{"elements":[],"version":1', '{"elements":[],"version":"1"}', '[]', 'null', '{"elements":{},"version":1}', '{"elements":[],"version":2}'])(
    'fails the load of a stored canvas %j instead of reading it as empty',
    async (text) => {
      const { invoke } = fakeInvoke(() => text);
      await expect(new WorkspaceDesktopGateway(invoke).loadCanvasDocument(WS)).rejects.toThrow('The stored canvas document could not be read.');
    },
  );

  it('passes a rejected command sentence through unchanged', async () => {
    const { invoke } = fakeInvoke(() => new Error('Authentication is required.'));
    await expect(new WorkspaceDesktopGateway(invoke).listWorkspaces()).rejects.toBe('Authentication is required.');
  });
});

describe('desktop workspace gateway: media upload', () => {
  it('sends a 10 MiB blob as three chunks, one at a time, with base64url and decimal headers', async () => {
    const size = 10 * 1024 * 1024;
    const content = new Uint8Array(size);
    for (let i = 0; i < size; i += 4096) content[i] = (i / 4096) % 251;
    let inFlight = 0;
    let maxInFlight = 0;
    const received: Uint8Array[] = [];
    const calls: Call[] = [];
    const invoke: InvokeFunction = async <T>(command: string, args?: unknown, options?: { headers?: Record<string, string> }) => {
      calls.push({ command, args, headers: options?.headers });
      if (command === 'canvas_media_size') return null as T;
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      expect(args).toBeInstanceOf(Uint8Array);
      received.push(args as Uint8Array);
      await new Promise((resolve) => setTimeout(resolve, 1));
      inFlight -= 1;
      return null as T;
    };
    await new WorkspaceDesktopGateway(invoke).saveCanvasMedia(WS, MEDIA, new Blob([content], { type: 'image/png' }));

    expect(calls.map((call) => call.command)).toEqual([
      'canvas_media_size',
      'canvas_write_media_chunk',
      'canvas_write_media_chunk',
      'canvas_write_media_chunk',
    ]);
    expect(calls[0].args).toEqual({ mediaId: MEDIA, workspaceId: WS });
    expect(maxInFlight).toBe(1);
    const writes = calls.slice(1);
    expect(writes.map((call) => call.headers!['x-trelvo-offset'])).toEqual(['0', '4194304', '8388608']);
    expect(writes.every((call) => call.headers!['x-trelvo-total'] === String(size))).toBe(true);
    expect(received.map((chunk) => chunk.length)).toEqual([MEDIA_CHUNK_BYTES, MEDIA_CHUNK_BYTES, 2_097_152]);
    for (const call of writes) {
      expect(call.headers!['x-trelvo-media-id']).not.toMatch(/[=+/]/);
      expect(decodeBase64Url(call.headers!['x-trelvo-media-id'])).toBe(MEDIA);
      expect(decodeBase64Url(call.headers!['x-trelvo-workspace-id'])).toBe(WS);
    }
    const joined = new Uint8Array(size);
    let at = 0;
    for (const chunk of received) {
      joined.set(chunk, at);
      at += chunk.length;
    }
    let mismatches = 0;
    for (let i = 0; i < size; i += 1) if (joined[i] !== content[i]) mismatches += 1;
    expect(mismatches).toBe(0);
  }, 30_000);

  it('asks the size only when the stored media already has the blob size, and sends nothing for an empty blob', async () => {
    const same = fakeInvoke(() => 3);
    await new WorkspaceDesktopGateway(same.invoke).saveCanvasMedia(WS, MEDIA, new Blob([new Uint8Array(3)]));
    expect(same.calls.map((call) => call.command)).toEqual(['canvas_media_size']);

    const empty = fakeInvoke(() => null);
    const gateway = new WorkspaceDesktopGateway(empty.invoke);
    await gateway.saveCanvasMedia(WS, MEDIA, new Blob([]));
    expect(empty.calls.map((call) => call.command)).toEqual(['canvas_media_size']);
    expect(await gateway.loadCanvasMedia(WS, MEDIA)).toBeNull();
  });

  it('stops at the first rejected chunk', async () => {
    const { invoke, calls } = fakeInvoke((call) => (call.command === 'canvas_write_media_chunk' ? new Error('The canvas media chunk is invalid.') : null));
    await expect(new WorkspaceDesktopGateway(invoke).saveCanvasMedia(WS, MEDIA, new Blob([new Uint8Array(MEDIA_CHUNK_BYTES + 1)]))).rejects.toBe(
      'The canvas media chunk is invalid.',
    );
    expect(calls.filter((call) => call.command === 'canvas_write_media_chunk')).toHaveLength(1);
  });

  it('encodes non-ASCII header text as UTF-8 base64url without padding', () => {
    expect(base64UrlHeader('é?>')).toBe('w6k_Pg');
  });
});

describe('desktop workspace gateway: media download', () => {
  function reader(size: number, chunk: (offset: number, length: number) => unknown) {
    return fakeInvoke((call) => {
      if (call.command === 'canvas_media_size') return size;
      const { offset, length } = call.args as { offset: number; length: number };
      return chunk(offset, length);
    });
  }

  it.each([
    ['a JSON array of byte values', (offset: number, length: number) => Array.from({ length }, (_, i) => (offset + i) % 256)],
    ['binary bytes', (offset: number, length: number) => Uint8Array.from({ length }, (_, i) => (offset + i) % 256)],
    ['an ArrayBuffer', (offset: number, length: number) => Uint8Array.from({ length }, (_, i) => (offset + i) % 256).buffer],
  ])('reads a chunk answered as %s', async (_name, chunk) => {
    const { invoke } = reader(10, chunk);
    const blob = await new WorkspaceDesktopGateway(invoke).loadCanvasMedia(WS, MEDIA);
    expect(blob!.type).toBe('');
    expect(Array.from(new Uint8Array(await blob!.arrayBuffer()))).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  });

  it('reads chunks through the bytes reader, not as JSON', async () => {
    const { invoke, calls } = reader(6, () => new Error('JSON reads are not used'));
    const reads: unknown[] = [];
    const invokeBytes = async (command: string, args: unknown) => {
      reads.push({ command, args });
      return Uint8Array.of(9, 8, 7, 6, 5, 4);
    };
    const blob = await new WorkspaceDesktopGateway(invoke, invokeBytes).loadCanvasMedia(WS, MEDIA);
    expect(Array.from(new Uint8Array(await blob!.arrayBuffer()))).toEqual([9, 8, 7, 6, 5, 4]);
    expect(calls.map((call) => call.command)).toEqual(['canvas_media_size']);
    expect(reads).toEqual([{ command: 'canvas_read_media_chunk', args: { length: 6, mediaId: MEDIA, offset: 0, workspaceId: WS } }]);
  });

  it('reads consecutive 4 MiB ranges and joins them in order', async () => {
    const size = MEDIA_CHUNK_BYTES + 10;
    const { invoke, calls } = reader(size, (offset, length) => new Uint8Array(length).fill(offset === 0 ? 1 : 2));
    const blob = await new WorkspaceDesktopGateway(invoke).loadCanvasMedia(WS, MEDIA);
    expect(blob!.size).toBe(size);
    const bytes = new Uint8Array(await blob!.arrayBuffer());
    expect([bytes[0], bytes[MEDIA_CHUNK_BYTES - 1], bytes[MEDIA_CHUNK_BYTES], bytes[size - 1]]).toEqual([1, 1, 2, 2]);
    expect(calls.slice(1).map((call) => call.args)).toEqual([
      { length: MEDIA_CHUNK_BYTES, mediaId: MEDIA, offset: 0, workspaceId: WS },
      { length: 10, mediaId: MEDIA, offset: MEDIA_CHUNK_BYTES, workspaceId: WS },
    ]);
  }, 30_000);

  it.each([
    ['no stored media', null, () => [1]],
    ['a size of 0', 0, () => [1]],
    ['a chunk that reads back empty', 10, () => []],
    ['a chunk with values that are not bytes', 3, () => [1, 256, 3]],
  ])('gives nothing for %s', async (_name, size, chunk) => {
    const { invoke } = reader(size as number, chunk);
    expect(await new WorkspaceDesktopGateway(invoke).loadCanvasMedia(WS, MEDIA)).toBeNull();
  });
});
