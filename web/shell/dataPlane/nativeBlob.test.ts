// The desktop form's download, read by the engine's own XMLHttpRequest, against a real loopback
// node: the whole file, a node's refusal with its text, and the bounds a body read through a
// stream has (a body that stops sending, one that runs long), each after the head as a body
// failure. (The test engine's request reports its head before the node sends it, and throws a cut
// connection past the page, so the head's time-out and a cut body are left to the real engines.)
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { DovnHttpError } from './errors';
import { BODY_STALLED_TEXT, BODY_TOO_LONG_TEXT, readBlobNatively, type BodyFailure } from './request';

const CHUNKS = ['first chunk ', 'second chunk ', 'third'];
let server: Server;
let origin = '';

beforeAll(async () => {
  server = createServer((req, res) => {
    const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'authorization' };
    if (req.method === 'OPTIONS') return void res.writeHead(204, cors).end();
    if (req.headers.authorization !== 'Bearer t') return void res.writeHead(401, cors).end('{"error":"No ticket."}');
    if (req.url === '/refused') return void res.writeHead(409, { ...cors, 'content-type': 'application/json' }).end('{"error":"Not here."}');
    res.writeHead(200, { ...cors, 'content-type': 'application/octet-stream' });
    let at = 0;
    const next = () => {
      if (req.url === '/stalled' && at === 1) return; // the head and one chunk, then nothing
      if (at === CHUNKS.length) return void res.end();
      res.write(CHUNKS[at++]);
      setTimeout(next, 20);
    };
    next();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

const bodyError = (outcome: Blob | BodyFailure) => (outcome instanceof Blob ? null : outcome.bodyError);

describe('a download read by the engine', () => {
  it('holds the whole file', async () => {
    const outcome = await readBlobNatively(origin, 't', '/file', 5_000);
    expect(outcome).toBeInstanceOf(Blob);
    expect(await (outcome as Blob).text()).toBe(CHUNKS.join(''));
  });

  it("rejects a node's refusal with the node's text and status", async () => {
    const refusal = await readBlobNatively(origin, 't', '/refused', 5_000).catch((e: unknown) => e);
    expect(refusal).toBeInstanceOf(DovnHttpError);
    expect((refusal as DovnHttpError).status).toBe(409);
    expect((refusal as DovnHttpError).message).toBe('Not here.');
    const unauthorised = await readBlobNatively(origin, 'wrong', '/file', 5_000).catch((e: unknown) => e);
    expect((unauthorised as DovnHttpError).status).toBe(401);
  });

  it('gives up a body that stops sending, as a failure after the head', async () => {
    const outcome = await readBlobNatively(origin, 't', '/stalled', 5_000, { idleMs: 300 });
    expect(bodyError(outcome)?.message).toBe(BODY_STALLED_TEXT);
  });

  it('gives up a body that runs past the expected size', async () => {
    const outcome = await readBlobNatively(origin, 't', '/file', 5_000, { maxBytes: CHUNKS[0].length });
    expect(bodyError(outcome)?.message).toBe(BODY_TOO_LONG_TEXT);
  });
});
