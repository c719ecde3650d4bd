// @vitest-environment node
// A file's bytes on their way in and out, against a real loopback node: a download assembled from
// the chunks as they came (whole, or refused when the body breaks off or runs long), and the
// desktop hand-off of a content move, which encodes bytes the page still holds instead of reading
// its blob back, and sends the same bytes directly when the command is refused.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { DovnConnection } from './connection';
import { BODY_TOO_LONG_TEXT } from './request';
import type { NodeAccess } from './routes';
import { blobOfHeldParts, uploadHostBody } from './uploads';

const CHUNKS = [Buffer.from('first chunk '), Buffer.from('second chunk '), Buffer.from('third')];
const WHOLE = Buffer.concat(CHUNKS);
const received: { method: string; url: string; body: Buffer }[] = [];
let server: Server;
let origin = '';

beforeAll(async () => {
  server = createServer((req, res) => {
    const body: Buffer[] = [];
    req.on('data', (c: Buffer) => body.push(c));
    req.on('end', () => {
      received.push({ method: req.method ?? '', url: req.url ?? '', body: Buffer.concat(body) });
      if (req.url === '/v1/status') return void res.end('{"ok":true}');
      if (req.url?.startsWith('/v1/storage/move/')) return void res.end('{}');
      // The file, one chunk a tick; "/broken" drops the connection after the first.
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      let at = 0;
      const next = () => {
        if (req.url === '/broken' && at === 1) return void res.destroy();
        if (at === CHUNKS.length) return void res.end();
        res.write(CHUNKS[at++]);
        setTimeout(next, 20);
      };
      next();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

const access = (): NodeAccess => ({
  node: { id: 'n1' } as NodeAccess['node'],
  candidates: [{ kind: 'lan', address: '127.0.0.1', port: Number(new URL(origin).port) }],
  ticket: 't'.repeat(43),
  expiresAt: Math.floor(Date.now() / 1000) + 3_600,
});

async function connection(): Promise<DovnConnection> {
  const given = access();
  return DovnConnection.open({ accessNode: async () => given }, 'n1', given, { inShell: false, invoke: async () => null as never });
}

const bytesOf = async (blob: Blob) => Buffer.from(await blob.arrayBuffer());

describe('a download', () => {
  it('holds the whole file, chunk after chunk, with its type', async () => {
    const blob = await (await connection()).blob('/file', 'text/plain');
    expect(blob.type).toBe('text/plain');
    expect((await bytesOf(blob)).equals(WHOLE)).toBe(true);
  });

  it('fails when the body breaks off after a chunk, giving no partial file', async () => {
    await expect((await connection()).blob('/broken', 'text/plain')).rejects.toThrow();
  });

  it('ends as soon as the body runs past the expected size', async () => {
    await expect((await connection()).blob('/file', 'text/plain', 5_000, CHUNKS[0].length + 1)).rejects.toThrow(BODY_TOO_LONG_TEXT);
  });
});

describe('the desktop hand-off of a content move', () => {
  const path = '/v1/storage/move/private/file/k1';
  const init = { method: 'PUT', headers: { 'x-trelvo-storage-move': 'm1', 'x-trelvo-storage-metadata': 'e30' } };

  function relay(answer: (input: Record<string, unknown>) => unknown) {
    const inputs: Record<string, unknown>[] = [];
    const invoke = async <T,>(_command: string, args?: unknown): Promise<T> => {
      const input = (args as { input: Record<string, unknown> }).input;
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
    received.length = 0;
    const { inputs, env } = relay(() => {
      throw 'Dovn storage move payload is invalid.';
    });
    const answer = await uploadHostBody(origin, 't', path, blobOfHeldParts([new Uint8Array(WHOLE)]), init, undefined, 5_000, env);
    expect(answer.status).toBe(200);
    expect(inputs).toHaveLength(1);
    const direct = received.filter((r) => r.url === path);
    expect(direct.map((r) => r.method)).toEqual(['PUT']);
    expect(direct[0].body.equals(WHOLE)).toBe(true);
  });
});
