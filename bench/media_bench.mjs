// Canvas media through the real bridge: a 20 MiB file written in 4 MiB chunks and read back the way
// the app reads it (raw bytes, as the shell's invokeBytes asks for them), beside the JSON-array
// answer and a plain copy of the same bytes on the same disk, with the local account service on a
// free port.
// Usage: TRELVO_BINARY=… TRELVO_ACCOUNT_SERVICE_BIN=… node bench/media_bench.mjs
import { copyFileSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startAccountService } from '../services/account/testing/account_service.mjs';
import { AppSession } from '../tests/desktop/webdriver.mjs';

const service = await startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE_BIN });
const app = await AppSession.start({ binary: process.env.TRELVO_BINARY, env: { TRELVO_ACCOUNT_ORIGIN: service.origin } });
try {
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
  await app.invoke('auth_register', { username: `bench_${process.pid}`, password: 'bench password' });
  const ws = (await app.invoke('create_workspace', { name: 'Bench' })).value;
  const result = await app.execute(
    `const [workspaceId] = arguments;
     const size = 20 * 1024 * 1024, chunk = 4 * 1024 * 1024;
     const file = new Uint8Array(size);
     for (let i = 0; i < size; i++) file[i] = (i * 31) & 255;
     const b64 = (s) => btoa(s).replace(/\\+/g, '-').replace(/\\//g, '_').replace(/=+$/, '');
     const mediaId = crypto.randomUUID();
     let t = performance.now();
     for (let at = 0; at < size; at += chunk) {
       const r = await fetch('ipc://localhost/canvas_write_media_chunk', { method: 'POST', body: file.subarray(at, at + chunk),
         headers: { 'content-type': 'application/octet-stream', 'x-trelvo-workspace-id': b64(workspaceId),
           'x-trelvo-media-id': b64(mediaId), 'x-trelvo-offset': String(at), 'x-trelvo-total': String(size) } });
       if (!r.ok) throw new Error(await r.text());
     }
     const writeMs = performance.now() - t;
     t = performance.now();
     let same = true;
     for (let at = 0; at < size; at += chunk) {
       const r = await fetch('ipc://localhost/canvas_read_media_chunk', { method: 'POST',
         body: JSON.stringify({ workspaceId, mediaId, offset: at, length: chunk }),
         headers: { 'content-type': 'application/json', accept: 'application/octet-stream' } });
       if (!r.headers.get('content-type')?.startsWith('application/octet-stream')) throw new Error('no bytes answer');
       const bytes = new Uint8Array(await r.arrayBuffer());
       for (let i = 0; i < bytes.length; i += 4099) if (bytes[i] !== file[at + i]) same = false;
     }
     const readMs = performance.now() - t;
     t = performance.now();
     for (let at = 0; at < size; at += chunk) {
       const r = await fetch('ipc://localhost/canvas_read_media_chunk', { method: 'POST',
         body: JSON.stringify({ workspaceId, mediaId, offset: at, length: chunk }),
         headers: { 'content-type': 'application/json' } });
       Uint8Array.from(await r.json());
     }
     const readJsonMs = performance.now() - t;
     return { writeMs, readMs, readJsonMs, same };`,
    [ws.id],
  );
  const dir = mkdtempSync(join(tmpdir(), 'trelvo-copy-'));
  const bytes = Buffer.alloc(20 * 1024 * 1024, 7);
  writeFileSync(join(dir, 'a'), bytes);
  let t = performance.now();
  copyFileSync(join(dir, 'a'), join(dir, 'b'));
  const copyMs = performance.now() - t;
  const mibps = (ms) => +(20 / (ms / 1000)).toFixed(1);
  const ratio = (a, b) => +(a / b).toFixed(2);
  console.log(JSON.stringify({
    identical: result.same,
    bridgeWriteMiBps: mibps(result.writeMs),
    bridgeReadBytesMiBps: mibps(result.readMs),
    bridgeReadJsonArrayMiBps: mibps(result.readJsonMs),
    plainFileCopyMiBps: mibps(copyMs),
    readBytesToPlainCopy: ratio(mibps(result.readMs), mibps(copyMs)),
    readBytesToJsonArray: ratio(mibps(result.readMs), mibps(result.readJsonMs)),
  }, null, 2));
} finally {
  await app.stop();
  await service.close();
}
