// Morv end to end: user A in the real app under WebKitGTK, through WebDriver pointer and key input;
// user B in the browser form (headless Chromium) beside it; both against the real account service,
// its live socket and two node instances. HOME is temporary, with its own Documents and Downloads
// folders named in `user-dirs.dirs`, and a fake `xdg-open` first on PATH. The story: a text found
// by search, seen live, its mark rising to read; an image, a video, a PDF and a sound through B's
// private node, restored, the video streamed from its playback cache file and sought, the sound's
// length shown, the files mirrored into the
// chat folder; a file through the public pool; downloads under cleaned names, an HTML file saved
// rather than shown; deletion for everyone and for both; polling while the socket is refused; a
// restart that shows everything again without reading content from the nodes. With
// TRELVO_SCREENSHOTS_DIR set, the screens are pictured there.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, statSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { browserFormMissing, builtWebRoot, launchBrowserForm } from './browser_form.mjs';
import { CanvasDriver, pictures, ENTER, HOME } from './canvas_driver.mjs';
import { newNodeSecret, nodeServiceMissing, nodeServicesForTests } from './node_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';
import {
  chooseStorage,
  confirmMenu,
  messageWith,
  openChatBySearch,
  openConversation,
  openMorv,
  send,
  storyFiles,
} from '../../web/e2e/fixtures/morvSteps.mjs';

fileNeeds(appMissing() ?? serviceMissing() ?? nodeServiceMissing() ?? browserFormMissing());

const suffix = String(process.pid % 100000);
const ANN = `morva_${suffix}`;
const BEA = `morvb_${suffix}`;
const PASSWORD = 'morv desktop secret';
const HOSTILE_PDF = '../../.bashrc con.pdf';
const MIB = 1_048_576;

// The home folder: Documents and Downloads under names of their own, an opener that only records.
const home = mkdtempSync(join(tmpdir(), 'trelvo-morv-home-'));
const documents = join(home, 'Papers');
const downloads = join(home, 'Fetched');
const config = join(home, '.config');
const cache = join(home, '.cache');
const bin = join(home, 'bin');
const opened = join(home, 'opened.txt');
for (const dir of [documents, downloads, config, cache, bin]) mkdirSync(dir, { recursive: true });
writeFileSync(join(config, 'user-dirs.dirs'), `XDG_DOCUMENTS_DIR="$HOME/Papers"\nXDG_DOWNLOAD_DIR="$HOME/Fetched"\n`);
writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
chmodSync(join(bin, 'xdg-open'), 0o755);
const appEnv = { XDG_CONFIG_HOME: config, XDG_CACHE_HOME: cache, PATH: `${bin}:${process.env.PATH}` };

const secret = newNodeSecret();
const account = accountServiceForTests({ webRoot: builtWebRoot, nodeSecret: secret });
const dovns = nodeServicesForTests({ account, secret, names: ['First Dovn', 'Second Dovn'] });
const shots = process.env.TRELVO_SCREENSHOTS_DIR;
let browser = null;
after(() => browser?.close());

const mode = (path) => statSync(path).mode & 0o777;
/** Every file under `dir`, as paths relative to it. */
function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath ?? e.path, e.name).slice(dir.length + 1))
    .sort();
}
// The downloads that have ended: the engine may make a file under its name before its bytes come,
// and writes them through a partial file beside it, so an empty file or a partial one is on its way.
function downloaded() {
  const names = readdirSync(downloads);
  if (names.some((n) => n.endsWith('.wkdownload'))) return [];
  return names.filter((n) => statSync(join(downloads, n)).size > 0);
}
const nodeLog = async () => (await Promise.all(dovns.nodes.map((n) => n.requestLog()))).flat().filter((r) => r.method !== 'OPTIONS');

test('Morv in the real app with a second user in the browser form', async () => {
  await dovns.ready();
  const service = await account.ready();
  let app = await openAppIn(home, { ...(await account.appEnv()), ...appEnv });
  let ui = new CanvasDriver(app);
  const snap = pictures(shots, 'desktop-morv', () => app);
  const until = (...args) => ui.until(...args);
  const found = (...args) => ui.found(...args);
  const clickSelector = (selector) => ui.clickSelector(selector);
  const typeInto = (selector, text) => ui.typeInto(selector, text);
  const MESSAGE = `const m = () => [...document.querySelectorAll('[data-testid="morv-message-body"]')].find((e) => e.querySelector('.morv-body')?.textContent === arguments[0]);`;
  const hasMessage = (text) => until(`${MESSAGE} return !!m();`, `the message “${text}”`, [text], 40_000);
  const statusOf = (text) => app.execute(`${MESSAGE} return m()?.querySelector('[data-testid="morv-status"]')?.getAttribute('data-status') ?? null;`, [text]);
  // The centre of an element once it has stopped moving inside the window: the message list
  // measures and re-anchors its rows for a few frames after a scroll.
  const centre = (script, args = []) =>
    until(
      `const e = (() => { ${script} })(); if (!e) return null;
       e.scrollIntoView({ block: 'center' });
       let last = null;
       for (let i = 0; i < 30; i += 1) {
         await new Promise((r) => requestAnimationFrame(r));
         const r = e.getBoundingClientRect();
         const p = { x: r.x + r.width / 2, y: r.y + r.height / 2 };
         const inside = p.x >= 0 && p.y >= 0 && p.x < innerWidth && p.y < innerHeight;
         if (inside && last && Math.abs(last.x - p.x) < 1 && Math.abs(last.y - p.y) < 1) return p;
         if (!inside) e.scrollIntoView({ block: 'center' });
         last = p;
       }
       return null;`,
      'a steady point on the element',
      args,
      20_000,
    );
  const rowOf = (name) => `return [...document.querySelectorAll('[data-testid="morv-conversation"]')].find((e) => e.textContent.includes(${JSON.stringify(name)}))`;
  const openRow = async (name) => {
    await ui.clickFound(() => app.execute(`${rowOf(name)} ?? null`), `the conversation with ${name}`);
    await until(`return document.querySelector('.morv-chat-name')?.textContent === arguments[0]`, 'the open chat', [name]);
  };
  const menuOn = async (point, label) => {
    await ui.clickAt(point, { button: 2 });
    await ui.clickButton(new RegExp(`^${label}$`));
  };
  // A registers on the sign-in screen, as a new user would.
  const register = async () => {
    await until(`return !!document.querySelector('.auth-card form')`, 'the sign-in form');
    await ui.clickFound(() => app.execute(`return [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === 'Register') ?? null`), 'the Register tab');
    const field = (label) =>
      app.execute(`return [...document.querySelectorAll('.auth-card label')].find((l) => l.querySelector('span')?.textContent.trim() === arguments[0])?.querySelector('input') ?? null`, [label]);
    for (const [label, text] of [['Username', ANN], ['Password', PASSWORD], ['Confirm password', PASSWORD]]) {
      await ui.sendKeys(await app.waitFor(() => field(label), label), text);
    }
    await ui.press(ENTER);
    await until(`return !!document.querySelector('.app-shell')`, 'the signed-in app', [], 60_000);
  };
  try {
    await app.command('POST', '/window/rect', { width: 1440, height: 900 });
    await register();
    await ui.watchErrors();
    await clickSelector('label[for="trelvo-communication-morv"]');
    await found('[data-testid="morv-page"]', 'the Morv page');
    await snap('empty');

    // B registers in the browser form beside the app.
    browser = await launchBrowserForm();
    const bea = await (await browser.newContext({ viewport: { width: 1280, height: 860 } })).newPage();
    bea.setDefaultTimeout(20_000);
    await bea.goto(`${service.origin}/index.html`, { waitUntil: 'domcontentloaded', timeout: 60_000 });
    await bea.locator('.auth-card form').waitFor({ timeout: 60_000 });
    await bea.getByRole('tab', { name: 'Register' }).click();
    await bea.getByLabel('Username').fill(BEA);
    await bea.getByLabel('Password', { exact: true }).fill(PASSWORD);
    await bea.getByLabel('Confirm password').fill(PASSWORD);
    await bea.locator('button.submit').click();
    await bea.locator('.app-shell').waitFor({ timeout: 30_000 });
    await openMorv(bea);
    await app.waitFor(async () => (await service.liveSockets(ANN)) === 1 && (await service.liveSockets(BEA)) === 1, 'both live sockets');

    // 1. A finds B by search and sends a text; B sees it live; the mark rises ○ → ✓ → ✓✓.
    await typeInto('[data-testid="morv-search"]', BEA);
    await found('[data-testid="morv-search-result"]', 'the search result');
    await snap('search');
    await clickSelector('[data-testid="morv-search-result"]');
    await until(`return document.querySelector('.morv-chat-name')?.textContent === arguments[0]`, 'the chat with B', [BEA]);
    await snap('chat-empty');
    await app.execute(`
      window.__marks = [];
      new MutationObserver(() => {
        const s = document.querySelector('[data-testid="morv-status"]')?.getAttribute('data-status');
        if (s && window.__marks.at(-1) !== s) window.__marks.push(s);
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
      return true;`);
    await typeInto('[data-testid="morv-composer"]', 'hello Bea');
    await ui.press(ENTER);
    await hasMessage('hello Bea');
    await bea.getByTestId('morv-conversation').filter({ hasText: ANN }).waitFor({ timeout: 8_000 });
    await app.waitFor(async () => (await statusOf('hello Bea')) === 'delivered', 'the delivered mark');
    await openConversation(bea, ANN);
    await app.waitFor(async () => (await statusOf('hello Bea')) === 'read', 'the read mark');
    const marks = await app.execute(`return window.__marks`);
    assert.deepEqual(marks.filter((m) => m !== 'sending'), ['queued', 'delivered', 'read']);

    // 2. B sends four files through B's private node.
    await chooseStorage(bea, 'First Dovn');
    await send(bea, 'four files', storyFiles(HOSTILE_PDF));
    await hasMessage('four files');
    await until(`${MESSAGE} return m().querySelectorAll('[data-kind="restoring"]').length === 0 && m().querySelectorAll('[data-testid="morv-attachment"]').length === 4`, 'the restored files', ['four files'], 40_000);
    const kinds = await app.execute(`${MESSAGE} return [...m().querySelectorAll('[data-testid="morv-attachment"]')].map((a) => a.getAttribute('data-kind'))`, ['four files']);
    assert.deepEqual(kinds, ['image', 'video', 'file', 'audio']);
    await until(`${MESSAGE} const i = m().querySelector('[data-kind="image"] img'); return i.complete && i.naturalWidth > 0`, 'the image', ['four files']);
    // The video streams from its playback cache file through the shell's loopback listener (this
    // engine's media player loads no custom-scheme address), never read whole into a blob.
    const video = await until(`${MESSAGE} return m().querySelector('video')?.currentSrc || null`, 'the video source', ['four files'], 40_000);
    assert.match(video, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/.*\/morv-media\/trelvo_media_[^/]*\.webm\?v=/);
    const playing = `${MESSAGE} const v = m().querySelector('video');
      if (v.error) return { error: v.error.code };
            return v.readyState >= 2 ? { ready: v.readyState, t: v.currentTime } : null;`;
    const played = await until(playing, 'the playing video', ['four files'], 30_000);
    assert.equal(played.error, undefined, `video error ${played.error}`);
    const seek = `${MESSAGE} const v = m().querySelector('video'); v.muted = true;
      if (!window.__seek) { window.__seek = { times: [] }; v.addEventListener('seeked', () => { window.__seek.to = v.currentTime; });
        v.addEventListener('timeupdate', () => window.__seek.times.push(v.currentTime)); v.play().catch(() => {}); }
      const s = window.__seek;
      if (s.times.length >= 3 && s.to === undefined && !s.asked) { s.asked = true; v.currentTime = v.duration / 2; }
      if (v.error) return { error: v.error.code };
      return s.to !== undefined ? { times: s.times, to: s.to, duration: v.duration } : null;`;
    const sought = await until(seek, 'the video playing and seeking', ['four files'], 30_000);
    assert.equal(sought.error, undefined, `video error ${sought.error}`);
    assert.ok(sought.times.at(-1) > sought.times[0] || sought.to > sought.times[0], `time advances: ${sought.times}`);
    assert.ok(Math.abs(sought.to - sought.duration / 2) < 0.5, `seeked to ${sought.to} of ${sought.duration}`);
    const sound = await until(`${MESSAGE} const a = m().querySelector('[data-kind="audio"] audio'); return a.error ? { error: a.error.code } : Number.isFinite(a.duration) && a.duration > 0 ? { duration: a.duration } : null`, 'the sound length', ['four files'], 30_000);
    assert.equal(sound.error, undefined, `audio error ${sound.error}`);
    await snap('chat-media');
    const media = join(cache, 'io.trelvo.editor', 'morv-media');
    const cached = readdirSync(media).filter((n) => n.startsWith('trelvo_media_'));
    assert.equal(cached.length, 1);
    assert.match(cached[0], /\.webm$/);
    assert.equal(mode(media), 0o700);
    assert.equal(mode(join(media, cached[0])), 0o600);
    const chats = join(documents, 'Trelvo', 'Morv');
    await app.waitFor(async () => filesUnder(chats).filter((f) => f.includes('__trelvo_')).length === 4 || null, 'the chat folder', 30_000);
    const mirrored = filesUnder(chats);
    assert.equal(mirrored.length, 4, mirrored.join(', '));
    for (const f of mirrored) assert.equal(mode(join(chats, f)), 0o600, f);
    const folder = join(chats, dirname(mirrored[0]));
    assert.equal(mode(folder), 0o700);
    await clickSelector('[data-testid="morv-local-files"]');
    await app.waitFor(async () => existsSync(opened) && readFileSync(opened, 'utf8').trim() === folder, 'the opener with the chat folder');
    await snap('chat-files');

    // 3. A switches the Message cloud to the public pool and sends a file.
    for (const n of dovns.nodes) await n.clearRequestLog();
    await clickSelector('[data-testid="morv-storage-button"]');
    await found('[data-testid="morv-storage-dialog"]', 'the Message cloud dialog');
    await snap('storage-dialog');
    await ui.clickFound(() => app.execute(`return document.querySelector('[data-testid="morv-destination"][data-destination="public"]')`), 'the public pool');
    await ui.clickButton(/^Save$/);
    await until(`return !document.querySelector('[data-testid="morv-storage-dialog"]')`, 'the closed dialog');
    const big = join(home, 'pool.bin');
    writeFileSync(big, Buffer.alloc(2 * MIB, 7));
    // The upload holds for a moment, so that the line and its bar can be pictured.
    await dovns.nodes[0].addFault({ method: 'PATCH', pathPrefix: '/v1/spaces/public/files/', times: 1, stallAfterRequestBodyMs: 1500 });
    await dovns.nodes[1].addFault({ method: 'PATCH', pathPrefix: '/v1/spaces/public/files/', times: 1, stallAfterRequestBodyMs: 1500 });
    await ui.sendKeys(await app.execute(`return document.querySelector('[data-testid="morv-file-input"]')`), big);
    await found('[data-testid="morv-draft-file"]', 'the draft file');
    await typeInto('[data-testid="morv-composer"]', 'through the pool');
    await snap('composer-drafts');
    await ui.press(ENTER);
    await found('[data-testid="morv-upload"]', 'the upload line').catch(() => null);
    await snap('composer-upload');
    await hasMessage('through the pool');
    await app.waitFor(async () => (await statusOf('through the pool')) !== 'sending' || null, 'the stored pool message');
    const posted = (await nodeLog()).filter((r) => r.method === 'POST' && r.path === '/v1/spaces/public/morv/envelopes');
    assert.equal(posted.length, 1, `envelope POSTs answered ${posted.map((r) => r.status).join(', ')}`);
    assert.equal(posted[0].status, 201);
    assert.ok(posted[0].headers['x-ostemira-public-reservation'], 'the envelope names its reservation');
    await messageWith(bea, 'through the pool').locator('[data-kind="file"]').waitFor({ timeout: 30_000 });
    // The warning: a window smaller than what is stored.
    await clickSelector('[data-testid="morv-storage-button"]');
    await clickSelector('[data-testid="morv-window-slider"]');
    await ui.press(HOME);
    await found('[data-testid="morv-eviction-warning"]', 'the eviction warning');
    await snap('storage-warning');
    await ui.clickButton(/^Cancel$/);
    await until(`return !document.querySelector('[data-testid="morv-storage-dialog"]')`, 'the closed dialog');

    // 4. Downloads: the PDF under a cleaned name; an HTML file saved, never shown.
    const before = filesUnder(home);
    const urlBefore = await app.url();
    await ui.clickFound(() => app.execute(`${MESSAGE} const a = m().querySelector('a[data-kind="file"]'); a.scrollIntoView({ block: 'center' }); return a`, ['four files']), 'the PDF link');
    await app.waitFor(() => downloaded().length === 1 || null, 'the downloaded PDF');
    assert.equal(readdirSync(downloads).length, 1);
    const [pdf] = downloaded();
    assert.ok(!pdf.includes('/') && !pdf.startsWith('.') && pdf.endsWith('.pdf'), pdf);
    assert.equal(readFileSync(join(downloads, pdf), 'utf8'), storyFiles()[2].buffer.toString());
    assert.equal(existsSync(join(home, '.bashrc')), false);
    await send(bea, 'a page', [{ name: 'page.html', mimeType: 'text/html', buffer: Buffer.from('<script>document.title = "taken"</script><h1>peer page</h1>') }]);
    await hasMessage('a page');
    await until(`${MESSAGE} return !!m().querySelector('a[data-kind="file"]')`, 'the HTML link', ['a page'], 30_000);
    await ui.clickFound(() => app.execute(`${MESSAGE} const a = m().querySelector('a[data-kind="file"]'); a.scrollIntoView({ block: 'center' }); return a`, ['a page']), 'the HTML link');
    await app.waitFor(() => downloaded().length === 2 || null, 'the downloaded page');
    assert.ok(readdirSync(downloads).some((n) => n.endsWith('.html')));
    assert.equal(await app.url(), urlBefore);
    assert.ok(await app.execute(`return !!document.querySelector('[data-testid="morv-page"]') && document.title !== 'taken'`));
    const written = filesUnder(home).filter((f) => !before.includes(f));
    const outside = written.filter((f) => !f.startsWith('Fetched/') && !f.startsWith('.cache/') && !f.startsWith('Papers/') && !f.startsWith('.local/'));
    assert.deepEqual(outside, []);

    // 5. A deletes a message for everyone; B deletes the conversation for both.
    await menuOn(await centre(`${MESSAGE} return m()?.querySelector('.morv-bubble')`, ['hello Bea']), 'Delete for everyone');
    await ui.clickButton(/^Delete$/);
    await until(`${MESSAGE} return !m()`, 'the deleted message', ['hello Bea']);
    await messageWith(bea, 'hello Bea').waitFor({ state: 'detached', timeout: 15_000 });
    const row = bea.getByTestId('morv-conversation').filter({ hasText: ANN });
    await confirmMenu(bea, row, 'Delete for both');
    await until(`${rowOf(BEA)} === undefined`, 'the conversation gone', [], 30_000);
    await app.waitFor(async () => filesUnder(chats).filter((f) => f.includes('__trelvo_')).length === 0 || null, 'the emptied chat folder', 30_000);

    // 6. The socket dropped and refused: B's message arrives by polling; the socket comes back.
    await service.liveRefuse(1000, 503);
    await service.liveDrop(ANN);
    await app.waitFor(async () => (await service.liveSockets(ANN)) === 0 || null, 'the dropped socket');
    await openChatBySearch(bea, ANN);
    const [image, clip] = storyFiles();
    await send(bea, 'while the socket is down', [image, clip]);
    await until(`return !!${rowOf(BEA).slice('return '.length)}`, 'the conversation by polling', [], 40_000);
    assert.equal(await service.liveSockets(ANN), 0);
    await service.liveReset();
    await app.waitFor(async () => (await service.liveSockets(ANN)) === 1 || null, 'the socket again', 60_000);
    await openRow(BEA);
    await hasMessage('while the socket is down');
    await until(`${MESSAGE} return m().querySelectorAll('[data-kind="restoring"]').length === 0 && !!m().querySelector('video')`, 'the restored files', ['while the socket is down'], 40_000);
    await snap('chat-glyphs');

    // Screens: the narrowest window, the dark theme, a Delete for both confirmation.
    await app.command('POST', '/window/rect', { width: 1024, height: 760 });
    await snap('width-1024');
    await app.command('POST', '/window/rect', { width: 1440, height: 900 });
    await menuOn(await centre(`${rowOf(BEA)}`), 'Delete for both');
    await snap('delete-for-both');
    await ui.clickButton(/^Cancel$/);
    if (shots) {
      await ui.clickButton(/^Femrila: Open application settings$/);
      await clickSelector('.theme-option--dark');
      await clickSelector('label[for="trelvo-communication-morv"]');
      await found('[data-testid="morv-page"]', 'the Morv page');
      await openRow(BEA);
      await snap('dark');
    }

    // 7. A restart shows everything again, with no content read from a node.
    for (const n of dovns.nodes) await n.clearRequestLog();
    await app.stop();
    app = await openAppIn(home, { ...(await account.appEnv()), ...appEnv });
    ui = new CanvasDriver(app);
    await until(`return !!document.querySelector('.app-shell')`, 'the signed-in app', [], 30_000);
    await clickSelector('label[for="trelvo-communication-morv"]');
    await openRow(BEA);
    await hasMessage('while the socket is down');
    await until(`${MESSAGE} const i = m().querySelector('[data-kind="image"] img'); return !!i && i.complete && i.naturalWidth > 0 && !!m().querySelector('video')`, 'the image and the video', ['while the socket is down'], 30_000);
    const reads = (await nodeLog()).filter((r) => r.method === 'GET' && /^\/v1\/(files|spaces\/public\/content)\//.test(r.path));
    assert.deepEqual(reads, []);
    assert.deepEqual(await ui.errors(), []);
  } catch (error) {
    await snap('failed').catch(() => {});
    const video = await app
      .execute(`const v = document.querySelector('.morv-video video'); return v && { src: v.currentSrc, ready: v.readyState, error: v.error?.code ?? null, paused: v.paused, t: v.currentTime }`)
      .catch(() => null);
    throw new Error(`${error.message} (video: ${JSON.stringify(video)})`, { cause: error });
  } finally {
    await app.stop();
  }
});
