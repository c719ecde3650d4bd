// The asset protocol in the real app: a file of the playback cache reaches the page, and nothing
// outside the cache folder (a path that climbs out, a link that leads out, a sibling folder
// sharing the name's prefix) can be read. Ranges are tested beside the handler
// (shell/asset_answer_test.cpp). This engine's media player loads no custom-scheme address at all,
// so a cached video plays from the shell's loopback listener, which the page alone learns the
// token of: it plays and seeks there, and the listener refuses what the protocol refuses, other
// tokens and other programs' hosts (its table of answers is in shell/playback_server_test.cpp).
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing());

const fixtures = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');
const home = mkdtempSync(join(tmpdir(), 'trelvo-assets-home-'));
const appCache = join(process.env.XDG_CACHE_HOME ?? join(home, '.cache'), 'io.trelvo.editor');
const scope = join(appCache, 'morv-media');
let app;

const assetUrl = (path) => `asset://localhost${path.split('/').map(encodeURIComponent).join('/')}`;

before(async () => {
  mkdirSync(join(scope, 'chat'), { recursive: true });
  mkdirSync(`${scope}-x`, { recursive: true });
  copyFileSync(join(fixtures, 'chart.png'), join(scope, 'chat', 'chart one.png'));
  copyFileSync(join(fixtures, 'tide.webm'), join(scope, 'trelvo_media_tide one.webm'));
  copyFileSync(join(fixtures, 'tide.webm'), join(appCache, 'secret.webm'));
  copyFileSync(join(fixtures, 'chart.png'), join(appCache, 'secret.png'));
  copyFileSync(join(fixtures, 'chart.png'), join(`${scope}-x`, 'chart.png'));
  symlinkSync(join(appCache, 'secret.png'), join(scope, 'link.png'));
  app = await AppSession.start({ binary: process.env.TRELVO_BINARY, home });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete' && !!document.getElementById('app')`), 'the page');
});

after(async () => app?.stop());

/** Loads the address as an image in the page: true when it loaded. */
const imageLoads = (url) =>
  app.execute(
    `return await new Promise((resolve) => {
       const img = new Image();
       img.onload = () => resolve(img.naturalWidth > 0);
       img.onerror = () => resolve(false);
       img.src = arguments[0];
     });`,
    [url],
  );

test('a file of the playback cache is served; nothing outside it is', async () => {
  assert.equal(await imageLoads(assetUrl(join(scope, 'chat', 'chart one.png'))), true);
  const refused = {
    'a path that climbs out': `${assetUrl(scope)}/%2e%2e/secret.png`,
    'a path that climbs out, encoded': `${assetUrl(scope)}/chat/..%2f..%2fsecret.png`,
    'a path that climbs out, as sent': `${assetUrl(scope)}/chat/../../secret.png`,
    'a link that leads out': assetUrl(join(scope, 'link.png')),
    'a sibling folder with the same prefix': assetUrl(join(`${scope}-x`, 'chart.png')),
    'a file beside the folder': assetUrl(join(appCache, 'secret.png')),
  };
  for (const [what, url] of Object.entries(refused)) assert.equal(await imageLoads(url), false, what);
});

const encodedPath = (path) => path.split('/').map(encodeURIComponent).join('/');

/** The listener's base address, asked the way the page asks it. */
const playbackBase = () =>
  app.execute(`return await (await fetch('ipc://localhost/shell:playback.base', { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } })).json()`);

/** Plays the address in a new video element of the page; what it reached, or its error. */
const play = (url) =>
  app.execute(
    `return await new Promise((resolve) => {
       const v = document.createElement('video');
       v.muted = true;
       v.id = 'stream-check';
       document.getElementById('stream-check')?.remove();
       document.body.append(v);
       const seen = { times: [] };
       v.onerror = () => resolve({ error: v.error?.code ?? -1 });
       v.ontimeupdate = () => {
         seen.times.push(v.currentTime);
         if (seen.times.length === 4) v.currentTime = 2;
       };
       v.onseeked = () => resolve({ ...seen, src: v.currentSrc, duration: v.duration, seekedTo: v.currentTime });
       v.src = arguments[0];
       v.play().catch((e) => resolve({ error: String(e) }));
     });`,
    [url],
  );

test('a cached video streams from the loopback listener and seeks; nothing else is served there', async () => {
  const base = await playbackBase();
  assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}$/);
  const url = `${base}${encodedPath(join(scope, 'trelvo_media_tide one.webm'))}?v=tide-1`;
  const played = await play(url);
  assert.equal(played.error, undefined, `video error ${played.error}`);
  assert.equal(played.src, url);
  assert.ok(played.times.at(-1) > played.times[0], `time advances: ${played.times}`);
  assert.ok(Math.abs(played.seekedTo - 2) < 0.5, `seeked to ${played.seekedTo}`);
  assert.ok(played.duration > 2.5, `duration ${played.duration}`);
  // The page asks again and is told the same listener.
  assert.equal(await playbackBase(), base);

  const token = base.slice(base.lastIndexOf('/') + 1);
  const other = base.slice(0, base.lastIndexOf('/') + 1) + [...token].reverse().join('');
  const refused = {
    'another token': `${other}${encodedPath(join(scope, 'trelvo_media_tide one.webm'))}`,
    'a path that climbs out': `${base}${encodedPath(scope)}/%2e%2e/secret.webm`,
    'a link that leads out': `${base}${encodedPath(join(scope, 'link.png'))}`,
    'a file beside the folder': `${base}${encodedPath(join(appCache, 'secret.webm'))}`,
  };
  for (const [what, address] of Object.entries(refused)) {
    assert.ok((await play(address)).error !== undefined, `${what} plays`);
    // Another program, here the test itself, gets the same answers as the page.
    assert.notEqual((await fetch(address)).status, 200, what);
  }
  const direct = await fetch(url, { headers: { range: 'bytes=0-3' } });
  assert.equal(direct.status, 206);
  assert.equal(direct.headers.get('content-type'), 'video/webm');
  assert.deepEqual([...new Uint8Array(await direct.arrayBuffer())], [0x1a, 0x45, 0xdf, 0xa3]);
});
