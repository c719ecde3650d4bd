// A node on a loopback port for the data plane's tests. It answers its status and every move path,
// and serves a file as three chunks, one every 20 ms: "/file" whole, "/stalled" one chunk and then
// nothing, "/broken" one chunk and then a dropped connection, "/refused" a 409 with its text. With
// "?sized", and on a file content path ("/v1/files/…"), the file's answer gives its length, which the
// chunked form does not. With a ticket, any
// other bearer is refused with a 401. Every request is noted with its body; answers allow any
// origin, as a node's do.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

export const CHUNKS = [Buffer.from('first chunk '), Buffer.from('second chunk '), Buffer.from('third')];
export const WHOLE = Buffer.concat(CHUNKS);

export interface NotedRequest {
  method: string;
  url: string;
  body: Buffer;
}

export interface LoopbackNode {
  origin: string;
  port: number;
  received: NotedRequest[];
  close(): Promise<void>;
}

export async function startLoopbackNode(options: { ticket?: string } = {}): Promise<LoopbackNode> {
  const received: NotedRequest[] = [];
  const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'authorization' };
  const server: Server = createServer((req, res) => {
    if (req.method === 'OPTIONS') return void res.writeHead(204, cors).end();
    const body: Buffer[] = [];
    req.on('data', (c: Buffer) => body.push(c));
    req.on('end', () => {
      const url = new URL(req.url ?? '/', 'http://node');
      received.push({ method: req.method ?? '', url: req.url ?? '', body: Buffer.concat(body) });
      if (options.ticket !== undefined && req.headers.authorization !== `Bearer ${options.ticket}`) {
        return void res.writeHead(401, cors).end('{"error":"No ticket."}');
      }
      if (url.pathname === '/v1/status') return void res.writeHead(200, cors).end('{"ok":true}');
      if (url.pathname.startsWith('/v1/storage/move/')) return void res.writeHead(200, cors).end('{}');
      if (url.pathname === '/refused') {
        return void res.writeHead(409, { ...cors, 'content-type': 'application/json' }).end('{"error":"Not here."}');
      }
      const sized = url.searchParams.has('sized') || url.pathname.startsWith('/v1/files/');
      const length = sized ? { 'content-length': String(WHOLE.length) } : {};
      res.writeHead(200, { ...cors, ...length, 'content-type': 'application/octet-stream' });
      let at = 0;
      const next = () => {
        if (at === 1 && url.pathname === '/stalled') return;
        if (at === 1 && url.pathname.endsWith('/broken')) return void res.destroy();
        if (at === CHUNKS.length) return void res.end();
        res.write(CHUNKS[at++]);
        setTimeout(next, 20);
      };
      next();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as AddressInfo).port;
  return {
    origin: `http://127.0.0.1:${port}`,
    port,
    received,
    close: async () => {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
