// The asset protocol in the real app: a file of the playback cache reaches the page, and nothing
// outside the cache folder (a path that climbs out, a link that leads out, a sibling folder
// sharing the name's prefix) can be read. Ranges are tested beside the handler
// (shell/asset_answer_test.cpp). This engine's media player loads no custom-scheme address at all,
// so the page reads a playback file through the protocol and plays it from an object URL.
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
