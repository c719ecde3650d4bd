// The Pirn page in the real app under WebKitGTK through WebDriver input, against the real account
// service and two real nodes. Ann uses the app; Ben acts from the test through the account
// service's pool and likes routes and the nodes' post routes, as the app does. With
// TRELVO_SCREENSHOTS_DIR set, the timeline, composer, picker, author page and post view are
// pictured in the light and the dark theme.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { test } from 'node:test';
import { accountServiceForTests, registerDesktopAccount, serviceMissing } from './account_service.mjs';
import { CanvasDriver } from './canvas_driver.mjs';
import { hostedOf, newNodeSecret, nodeServiceMissing, nodeServicesForTests } from './node_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing() ?? nodeServiceMissing());

const home = mkdtempSync(join(tmpdir(), 'trelvo-pirn-page-home-'));
const files = mkdtempSync(join(tmpdir(), 'trelvo-pirn-page-files-'));
const ANN = `ann_${process.pid % 100000}`;
const BEN = `ben_${process.pid % 100000}`;
const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const secret = newNodeSecret();
const account = accountServiceForTests({ nodeSecret: secret });
const nodes = nodeServicesForTests({ account, secret, names: ['Alpha Dovn', 'Beta Dovn'], listeners: ['lan'] });
const shots = process.env.TRELVO_SCREENSHOTS_DIR;

// A PNG of a diagonal gradient, written without any image library.
function png(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'ascii');
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const at = y * (width * 3 + 1) + 1 + x * 3;
      const t = (x / width + y / height) / 2;
      rows[at] = Math.round(45 + t * 15);
      rows[at + 1] = Math.round(156 - t * 43);
      rows[at + 2] = Math.round(120 + t * 64);
    }
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

test('the Pirn page in the real app: posting with a picture, likes, the author page and node text as text', async () => {
  const service = await account.ready();
  const [alpha, beta] = await nodes.ready();
  const benToken = await registerDesktopAccount(service, BEN);
  const asBen = async (method, path, body) => {
    const answer = await fetch(`${service.origin}${path}`, {
      method,
      headers: { authorization: `Bearer ${benToken}`, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const value = await answer.json().catch(() => null);
    assert.ok(answer.ok, `${method} ${path}: ${answer.status} ${JSON.stringify(value)}`);
    return value;
  };
  const benHosted = await hostedOf(beta, BEN);
  const benPosts = async (body) => {
    const text = JSON.stringify({ attachments: [], body });
    const { reservationId } = await asBen('POST', '/api/pirn/public-storage/reservations', { bytes: text.length + 512, nodeId: benHosted.id });
    for (let tries = 0; tries < 100; tries += 1) {
      const answer = await fetch(`${beta.origin('lan')}/v1/spaces/public/pirn/posts`, {
        method: 'POST',
        headers: { authorization: `Bearer ${beta.ticket(benHosted.id, benHosted.ownerId)}`, 'content-type': 'application/json', 'x-ostemira-public-reservation': reservationId },
        body: text,
      });
      if (answer.status === 201) {
        const { post } = await answer.json();
        await asBen('PATCH', `/api/pirn/public-storage/reservations/${reservationId}`, { postId: post.id });
        return post;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('the node never took the reserved post');
  };
  await benPosts(`Ben says hello ${HOSTILE}`);
  await benPosts(Array.from({ length: 12 }, (_, i) => `Line ${i + 1} of Ben's long story`).join('\n'));

  let app = await openAppIn(home, await account.appEnv());
  let ui = new CanvasDriver(app);
  const until = (script, what, args = []) => app.waitFor(async () => (await app.execute(script, args)) || null, what);
  const snap = async (name) => {
    if (!shots) return;
    await new Promise((r) => setTimeout(r, 700));
    writeFileSync(join(shots, `desktop-pirn-${name}.png`), await app.screenshot());
  };
  const cardButton = (bodyStart, label) =>
    ui.clickFound(
      () =>
        app.execute(
          `const card = [...document.querySelectorAll('.pirn-page > .pirn-page__scroll .pirn-card')].find((c) => c.querySelector('.pirn-card__body')?.textContent.startsWith(arguments[0]));
           return card ? [...card.querySelectorAll('button')].find((b) => new RegExp(arguments[1]).test(b.getAttribute('aria-label') ?? '')) ?? null : null;`,
          [bodyStart, label],
        ),
      `${label} on "${bodyStart}"`,
    );
  try {
    await app.command('POST', '/window/rect', { width: 1440, height: 960 });
    const registered = await app.invoke('auth_register', { username: ANN, password: 'pirn page secret' });
    assert.equal(registered.ok, true, JSON.stringify(registered));
    await hostedOf(alpha, ANN);
    await app.execute(`location.reload(); return true;`);
    await until(`return document.title === 'Pirn · Trelvo' && !!document.querySelector('.pirn-card')`, 'the timeline');

    // The node's text is text.
    await until(`return [...document.querySelectorAll('.pirn-card__body')].some((p) => p.textContent === arguments[0])`, 'Ben\'s post as text', [`Ben says hello ${HOSTILE}`]);
    assert.equal(await app.execute(`return window.__pwned === undefined && document.querySelectorAll('.pirn-card__body img').length === 0`), true);

    // Ann posts privately to her node on Alpha, with a picture chosen through the file chooser.
    const picture = join(files, 'meadow.png');
    writeFileSync(picture, png(640, 360));
    await ui.clickButton(/^Create a post$/);
    await ui.clickButton(/^Choose storage Dovn, currently /);
    await ui.clickButton(/^Alpha Dovn, Private Dovn$/);
    await snap('picker');
    await ui.clickButton(/^Save$/);
    await until(`return !document.querySelector('.pirn-picker')`, 'the picker to close');
    await ui.sendKeys(await app.waitFor(() => ui.find('textarea[aria-label="Post text"]'), 'the text field'), 'A meadow seen from my own Dovn');
    await ui.sendKeys(await app.waitFor(() => app.execute(`return document.querySelector('input[type=file][accept="image/*,video/*"]')`), 'the media chooser'), picture);
    await until(`return !!document.querySelector('.pirn-draft img[alt="meadow.png"]')`, 'the attached picture');
    await snap('composer');
    await ui.clickButton(/^Post$/);
    await until(`return !document.querySelector('.pirn-composer')`, 'the composer to close', [], 60_000);
    await until(
      `const img = document.querySelector('button[aria-label="Open meadow.png"] img'); return !!img && img.complete && img.naturalWidth === 640`,
      'the posted picture loaded from the node',
    );
    assert.equal(await app.execute(`return document.querySelector('button[aria-label="Open meadow.png"] img').getAttribute('alt')`), 'meadow.png');
    await snap('timeline');

    // Ben likes Ann's post; Ann sees it after a refresh and likes Ben's post.
    const cache = await app.execute(`const key = Object.keys(localStorage).find((k) => k.startsWith('trelvo.pirn-feed.v1.')); return JSON.parse(localStorage.getItem(key)).posts;`);
    const anns = cache.find((p) => p.body.startsWith('A meadow'));
    await asBen('PUT', '/api/pirn/likes', { liked: true, nodeId: anns.nodeId, postId: anns.id, space: anns.space });
    await ui.clickButton(/^Refresh feed$/);
    await until(`return !![...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Like post (1 like)')`, 'Ben\'s like on Ann\'s post');
    await cardButton('Ben says hello', '^Like post');
    await until(`return !![...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Unlike post (1 like)')`, 'Ann\'s like');

    // Ben's author page from his avatar, and a long post opened there.
    await cardButton('Ben says hello', 'public profile$');
    await until(`return document.querySelector('.pirn-author h3:not(.pirn-author__name)')?.textContent === arguments[0]`, 'the author page', [`Posts by @${BEN}`]);
    await until(`return document.querySelectorAll('.pirn-author .pirn-list__row').length === 2`, 'Ben\'s two posts');
    await snap('author');
    // The timeline under the author page is inert; the button is the author page's own.
    await ui.clickFound(() => app.execute(`return [...document.querySelectorAll('.pirn-author button')].find((b) => b.textContent.trim() === 'Show full post') ?? null`), 'Show full post');
    await ui.button(/^Back to profile$/);
    await snap('post-view');
    await ui.clickButton(/^Back to profile$/);
    await ui.clickButton(/^← Back to timeline$/);
    await until(`return !document.querySelector('.pirn-author')`, 'the timeline again');

    // The dark theme, and the likes and the timeline across a restart.
    await app.execute(`localStorage.setItem('trelvo.appearance.v1', JSON.stringify({ scale: 1, textScale: 1, theme: 'dark' })); return true;`);
    await app.stop();
    app = await openAppIn(home, await account.appEnv());
    ui = new CanvasDriver(app);
    await app.command('POST', '/window/rect', { width: 1440, height: 960 });
    await until(`return document.documentElement.getAttribute('data-theme') === 'dark' && !!document.querySelector('.pirn-card')`, 'the dark timeline');
    await until(`return !![...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Unlike post (1 like)')`, 'Ann\'s like after the restart');
    await until(`const img = document.querySelector('button[aria-label="Open meadow.png"] img'); return !!img && img.complete && img.naturalWidth === 640`, 'the picture after the restart');
    await snap('timeline-dark');
    await ui.clickButton(/^Create a post$/);
    await snap('composer-dark');
    await ui.clickButton(/^Choose storage Dovn, currently /);
    await snap('picker-dark');
    await ui.clickButton(/^Cancel$/);
    await ui.clickButton(/^Close post composer$/);
    await cardButton('Ben says hello', 'public profile$');
    await until(`return !!document.querySelector('.pirn-author')`, 'the author page');
    await snap('author-dark');
    // No ticket or stream address is on screen.
    const text = await app.execute(`return document.body.innerText`);
    assert.doesNotMatch(text, /access_token|Bearer |http:\/\/127\./);
  } finally {
    await app.stop();
  }
});
