// @vitest-environment node
// A file's bytes on their way in and out, against a real loopback node: a download, of a body that
// gives its length and of a chunked one (whole, or refused when the body breaks off or runs long),
// and the desktop hand-off of a content move, which encodes bytes the page still holds instead of
// reading its blob back, writes the call's JSON text itself, and sends the same bytes directly
// when the command is refused; and a move's file copy in the desktop form, which the backend makes
// from node to node, and which the page makes itself only when the shell refuses that form.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DovnConnection } from './connection';
import { BODY_TOO_LONG_TEXT } from './request';
import type { NodeAccess } from './routes';
import { CHUNKS, WHOLE, startLoopbackNode, type LoopbackNode } from './testing/loopbackNode';
import type { RawInvokeOptions } from '../ipc';
import { copyMoveFile } from './contentMove';
import type { StorageItem } from './hostStorage';
import {
  STREAMED_SOURCE_CUT_REFUSAL,
  STREAMED_SOURCE_LENGTH_REFUSAL,
  blobOfHeldParts,
  storageMoveCallText,
  uploadHostBody,
  writeBase64,
} from './uploads';

let node: LoopbackNode;
let origin = '';

beforeAll(async () => {
  node = await startLoopbackNode();
  origin = node.origin;
});

afterAll(() => node.close());

const access = (): NodeAccess => ({
  node: { id: 'n1' } as NodeAccess['node'],
  candidates: [{ kind: 'lan', address: '127.0.0.1', port: node.port }],
  ticket: 't'.repeat(43),
  expiresAt: Math.floor(Date.now() / 1000) + 3_600,
});

async function connection(): Promise<DovnConnection> {
  const given = access();
  return DovnConnection.open({ accessNode: async () => given }, 'n1', given, { inShell: false, invoke: async () => null as never });
}

const bytesOf = async (blob: Blob) => Buffer.from(await blob.arrayBuffer());

describe.each([
  ['a body of a given length, read whole by the engine', '?sized'],
  ['a chunked body, read through the stream', ''],
])('a download, %s', (_form, query) => {
  it('holds the whole file with the type asked for', async () => {
    const blob = await (await connection()).blob(`/file${query}`, 'text/plain');
    expect(blob.type).toBe('text/plain');
    expect((await bytesOf(blob)).equals(WHOLE)).toBe(true);
  });

  it('fails when the body breaks off after a chunk, giving no partial file', async () => {
    await expect((await connection()).blob(`/broken${query}`, 'text/plain')).rejects.toThrow();
  });

  it('ends as soon as the body runs past the expected size', async () => {
    await expect((await connection()).blob(`/file${query}`, 'text/plain', 5_000, CHUNKS[0].length + 1)).rejects.toThrow(BODY_TOO_LONG_TEXT);
  });
});

describe('base64 written in place', () => {
  const bytes = Uint8Array.from({ length: 3 * 4096 + 2 }, (_, i) => (i * 151 + (i >> 8)) & 0xff);
  it.each([0, 1, 2, 3, 4, 5, 6, 47, 4096, bytes.length])('%d bytes read as the standard form with padding', (n) => {
    const part = bytes.subarray(0, n);
    const out = new Uint8Array(8 + Math.ceil(n / 3) * 4 + 3).fill(0x2a);
    const end = writeBase64(part, out, 8);
    const expected = Buffer.from(part).toString('base64');
    expect(end).toBe(8 + expected.length);
    expect(Buffer.from(out.subarray(8, end)).toString('latin1')).toBe(expected);
    // Nothing around the text is touched.
    expect([...out.subarray(0, 8), ...out.subarray(end)].every((b) => b === 0x2a)).toBe(true);
  });

  it('makes the call one JSON text of the eight members, the body among them', () => {
    const members = { chunkLength: 5, contentType: 'text/plain; charset="utf-8"', origin: 'http://n:1', path: '/v1/storage/move/x', storageMetadata: 'e30', storageMove: 'm1', ticket: 't' };
    const text = storageMoveCallText(new Uint8Array([104, 101, 108, 108, 111]), members);
    expect(JSON.parse(new TextDecoder().decode(text))).toEqual({ input: { bodyBase64: 'aGVsbG8=', ...members } });
  });
});

describe('the desktop hand-off of a content move', () => {
  const path = '/v1/storage/move/private/file/k1';
  const init = { method: 'PUT', headers: { 'x-trelvo-storage-move': 'm1', 'x-trelvo-storage-metadata': 'e30' } };

  function relay(answer: (input: Record<string, unknown>) => unknown) {
    const inputs: Record<string, unknown>[] = [];
    // The call reaches the shell as its JSON text, already encoded.
    const invoke = async <T,>(command: string, args?: unknown, options?: RawInvokeOptions): Promise<T> => {
      expect(command).toBe('dovn_storage_move_upload');
      expect(args).toBeInstanceOf(Uint8Array);
      expect(options?.headers?.['content-type']).toBe('application/json');
      const { input } = JSON.parse(new TextDecoder().decode(args as Uint8Array)) as { input: Record<string, unknown> };
      inputs.push(input);
      return answer(input) as T;
    };
    return { inputs, env: { inShell: true, invoke } };
  }

  it('encodes the bytes the page holds and never reads the blob back', async () => {
    const blob = blobOfHeldParts(CHUNKS.map((c) => new Uint8Array(c)));
    blob.arrayBuffer = () => Promise.reject(new Error('read back'));
    const { inputs, env } = relay(() => ({ ok: true, status: 201, error: null }));
    const answer = await uploadHostBody(origin, 't', path, blob, init, undefined, 5_000, env);
    expect(answer.status).toBe(201);
    expect(inputs).toHaveLength(1);
    expect(inputs[0].bodyBase64).toBe(WHOLE.toString('base64'));
    expect(inputs[0].chunkLength).toBe(WHOLE.length);
  });

  it('reads back a blob whose bytes the page does not hold', async () => {
    const { inputs, env } = relay(() => ({ ok: true, status: 200, error: null }));
    await uploadHostBody(origin, 't', path, new Blob([WHOLE]), init, undefined, 5_000, env);
    expect(inputs[0].bodyBase64).toBe(WHOLE.toString('base64'));
  });

  it('sends the same bytes directly when the command is refused with a sentence', async () => {
    node.received.length = 0;
    const { inputs, env } = relay(() => {
      throw 'Dovn storage move payload is invalid.';
    });
    const answer = await uploadHostBody(origin, 't', path, blobOfHeldParts([new Uint8Array(WHOLE)]), init, undefined, 5_000, env);
    expect(answer.status).toBe(200);
    expect(inputs).toHaveLength(1);
    const direct = node.received.filter((r) => r.url === path);
    expect(direct.map((r) => r.method)).toEqual(['PUT']);
    expect(direct[0].body.equals(WHOLE)).toBe(true);
  });
});

describe('a move file copy in the desktop form', () => {
  const item: StorageItem = {
    id: 'f 1', storageKey: 'k1', kind: 'file', name: 'a.bin', owner: 'me', sizeBytes: WHOLE.length, createdAt: 1, completed: true,
    deletable: true, mimeType: 'text/plain', preview: null, nodeId: 's', nodeName: 'S', space: 'private',
  };
  const contentPath = '/v1/files/f%201';
  const movePath = '/v1/storage/move/private/file/k1';
  const ok = { ok: true, status: 200, error: null };
  const OLDER_SHELL = 'invalid args `input` for command `dovn_storage_move_upload`: missing field `bodyBase64`';

  type Call = { form: 'streamed' | 'base64'; input: Record<string, unknown> };
  /** Two connections to the loopback node, whose commands `answer` settles, and what they saw. */
  async function desktopPair(answer: (call: Call, n: number) => unknown, inShell = true) {
    const calls: Call[] = [];
    const refreshes: string[] = [];
    const invoke = async <T,>(command: string, args?: unknown): Promise<T> => {
      expect(command).toBe('dovn_storage_move_upload');
      const call: Call =
        args instanceof Uint8Array
          ? { form: 'base64', input: (JSON.parse(new TextDecoder().decode(args)) as { input: Record<string, unknown> }).input }
          : { form: 'streamed', input: (args as { input: Record<string, unknown> }).input };
      calls.push(call);
      return answer(call, calls.length) as T;
    };
    const env = { inShell, invoke };
    const open = async (id: string, ticket: string) => {
      let given: NodeAccess = { ...access(), ticket };
      const provider = {
        accessNode: async (_id: string, options?: { forceRefresh?: boolean }) => {
          if (options?.forceRefresh) {
            refreshes.push(id);
            given = { ...given, ticket: ticket.slice(0, 42) + 'R' };
          }
          return given;
        },
      };
      return DovnConnection.open(provider, id, given, env);
    };
    node.received.length = 0;
    return { calls, refreshes, source: await open('source', 's'.repeat(43)), target: await open('target', 'd'.repeat(43)) };
  }
  const pageRequests = () => node.received.filter((r) => r.url === contentPath || r.url.startsWith('/v1/storage/move/'));

  it('hands the whole copy to the backend, which reads the source itself: the page gets none of the bytes', async () => {
    const { calls, source, target } = await desktopPair(() => ok);
    const progress: number[] = [];
    await copyMoveFile(source, target, item, 'm1', (sent) => progress.push(sent));
    expect(calls).toHaveLength(1);
    expect(calls[0]).toEqual({
      form: 'streamed',
      input: {
        chunkLength: WHOLE.length,
        contentType: 'text/plain',
        origin,
        path: movePath,
        source: { origin, path: contentPath, ticket: 's'.repeat(43) },
        storageMetadata: expect.stringMatching(/^[A-Za-z0-9_-]+$/),
        storageMove: 'm1',
        ticket: 'd'.repeat(43),
      },
    });
    expect(pageRequests()).toEqual([]);
    expect(progress).toEqual([WHOLE.length]);
  });

  it.each<[string, Record<string, unknown> | string, RegExp | string]>([
    ['a source answer of another length', STREAMED_SOURCE_LENGTH_REFUSAL, 'Dovn returned invalid file data for “a.bin”.'],
    ['a source answer that broke off', STREAMED_SOURCE_CUT_REFUSAL, 'Dovn returned incomplete file data for “a.bin”.'],
    ['a refusal of the destination', { ok: false, status: 409, error: 'This storage move is not open on this Dovn.' }, 'This storage move is not open on this Dovn.'],
    ['a refusal of the destination without its text', { ok: false, status: 413, error: null }, 'Dovn request failed (413).'],
  ])('fails the copy at %s, and the page sends nothing itself', async (_name, outcome, failure) => {
    const { calls, source, target } = await desktopPair(() => {
      if (typeof outcome === 'string') throw outcome;
      return outcome;
    });
    await expect(copyMoveFile(source, target, item, 'm1', () => {})).rejects.toThrow(failure);
    expect(calls.map((c) => c.form)).toEqual(['streamed']);
    expect(pageRequests()).toEqual([]);
  });

  it.each<[string, () => unknown]>([
    ['an older shell that takes the bytes only', () => { throw OLDER_SHELL; }],
    ['a source the shell will not read', () => { throw 'The source Dovn route is invalid.'; }],
    ['a source the shell could not read', () => { throw 'The source Dovn did not send the file.'; }],
    ['a destination the shell could not reach', () => { throw 'Dovn upload connection was interrupted.'; }],
    ['a failure of the destination that another route may not have', () => ({ ok: false, status: 503, error: 'Busy.' })],
  ])('copies through the page after %s: the base64 hand-off of the bytes it read', async (_name, streamed) => {
    const { calls, source, target } = await desktopPair((call) => (call.form === 'streamed' ? streamed() : ok));
    const progress: number[] = [];
    await copyMoveFile(source, target, item, 'm1', (sent) => progress.push(sent));
    expect(calls.map((c) => c.form)).toEqual(['streamed', 'base64']);
    expect(calls[1].input.bodyBase64).toBe(WHOLE.toString('base64'));
    expect(calls[1].input).toMatchObject({ chunkLength: WHOLE.length, path: movePath, storageMove: 'm1' });
    expect(pageRequests().map((r) => [r.method, r.url])).toEqual([['GET', contentPath]]);
    expect(progress.at(-1)).toBe(WHOLE.length);
  });

  it('sends the copy once more with a new destination ticket after a 401', async () => {
    const { calls, refreshes, source, target } = await desktopPair((_call, n) =>
      n === 1 ? { ok: false, status: 401, error: 'The ticket has expired.' } : ok,
    );
    await copyMoveFile(source, target, item, 'm1', () => {});
    expect(refreshes).toEqual(['target']);
    expect(calls.map((c) => [c.form, c.input.ticket])).toEqual([
      ['streamed', 'd'.repeat(43)],
      ['streamed', 'd'.repeat(42) + 'R'],
    ]);
    expect(pageRequests()).toEqual([]);
  });

  it('fails a copy through the page whose source body broke off as incomplete, sending nothing on', async () => {
    const { calls, source, target } = await desktopPair((call) => (call.form === 'streamed' ? Promise.reject(OLDER_SHELL) : ok));
    const broken = { ...item, id: 'broken' };
    await expect(copyMoveFile(source, target, broken, 'm1', () => {})).rejects.toThrow('Dovn returned incomplete file data for “a.bin”.');
    expect(calls.map((c) => c.form)).toEqual(['streamed']);
    expect(node.received.filter((r) => r.method === 'PUT')).toEqual([]);
  });

  it('never hands the copy over in the browser form', async () => {
    const { calls, source, target } = await desktopPair(() => ok, false);
    await copyMoveFile(source, target, item, 'm1', () => {});
    expect(calls).toEqual([]);
    expect(pageRequests().map((r) => [r.method, r.url, r.body.length])).toEqual([
      ['GET', contentPath, 0],
      ['PUT', movePath, WHOLE.length],
    ]);
  });
});
