// @vitest-environment node
// A node that answers its head at once and then trickles its body, or sends far more than a record
// can be, against a real loopback server: the read ends at the request's own time-out or cap.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { DovnTimeoutError } from './errors';
import { RECORD_BODY_MAX_BYTES, RECORD_TOO_LONG_TEXT, exchangeDeadline, hostRequest, readBodyText } from './request';

let server: Server;
let origin = '';
const timers = new Set<ReturnType<typeof setInterval>>();

beforeAll(async () => {
  server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    if (req.url === '/trickle') {
      res.write('{"items":[');
      const timer = setInterval(() => res.write(' '), 100);
      timers.add(timer);
      res.on('close', () => clearInterval(timer));
    } else if (req.url === '/huge') {
      const chunk = ' '.repeat(1024 * 1024);
      let sent = 0;
      const pump = () => {
        while (sent < 64 && res.write(chunk)) sent++;
        if (sent < 64) res.once('drain', pump);
        else res.end('{}');
      };
      pump();
    } else {
      res.end('{"ok":true}');
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  for (const t of timers) clearInterval(t);
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

describe('a node exchange', () => {
  it('ends a body that trickles at the request time-out, not at the idle limit', async () => {
    const started = Date.now();
    const response = await hostRequest(origin, 't', '/trickle', {}, 600);
    expect(exchangeDeadline(response)).toBeGreaterThan(started);
    await expect(readBodyText(response, { deadline: exchangeDeadline(response) })).rejects.toBeInstanceOf(DovnTimeoutError);
    // The idle limit alone (30 s) would never end it: a byte comes every 100 ms.
    expect(Date.now() - started).toBeLessThan(3_000);
  });

  it('refuses a record body larger than a record can be, without reading it all', async () => {
    const response = await hostRequest(origin, 't', '/huge', {}, 10_000);
    await expect(
      readBodyText(response, { maxBytes: RECORD_BODY_MAX_BYTES, tooLongText: RECORD_TOO_LONG_TEXT }),
    ).rejects.toThrow(RECORD_TOO_LONG_TEXT);
  });

  it('reads an answer that fits', async () => {
    const response = await hostRequest(origin, 't', '/ok', {}, 2_000);
    expect(await readBodyText(response, { deadline: exchangeDeadline(response) })).toBe('{"ok":true}');
  });
});
