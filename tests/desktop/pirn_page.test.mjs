// The Pirn page in the real app under WebKitGTK through WebDriver input, against the real account
// service and two real nodes. Ann uses the app; Ben acts from the test through the account
// service's pool and likes routes and the nodes' post routes, as the app does. With
// TRELVO_SCREENSHOTS_DIR set, the timeline, composer, picker, author page, post view, a carousel,
// a video with a sound and a quote are pictured in the light and the dark theme.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { test } from 'node:test';
import { accountServiceForTests, registerDesktopAccount, serviceMissing } from './account_service.mjs';
import { CanvasDriver, ESCAPE } from './canvas_driver.mjs';
import { hostedOf, newNodeSecret, nodeServiceMissing, nodeServicesForTests } from './node_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';
import { monoWav } from '../../web/e2e/fixtures/burstWav.mjs';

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
const fixtures = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');
const CARD = `[...document.querySelectorAll('.pirn-page > .pirn-page__scroll .pirn-card')].find((c) => c.querySelector('.pirn-card__body')?.textContent.startsWith(arguments[0]))`;

/** What the timeline tests do on the app `appOf()` answers: waits, cards, their buttons, pictures. */
function timelineSteps(appOf, uiOf) {
  const until = (script, what, args = [], timeoutMs) => appOf().waitFor(async () => (await appOf().execute(script, args)) || null, what, timeoutMs);
  /** Both themes of what is on screen; the card named by `bodyStart` is brought into view first. */
  const snap = async (name, bodyStart) => {
    if (!shots) return;
    const app = appOf();
    if (bodyStart) await app.execute(`${CARD}?.scrollIntoView({ block: 'center' }); return true;`, [bodyStart]);
    for (const theme of ['light', 'dark']) {
      await app.execute(`document.documentElement.setAttribute('data-theme', arguments[0]); return true;`, [theme]);
      await new Promise((r) => setTimeout(r, 700));
      writeFileSync(join(shots, `desktop-pirn-${name}-${theme}.png`), await app.screenshot());
    }
    await app.execute(`document.documentElement.setAttribute('data-theme', 'light'); return true;`);
  };
  const cardButton = (bodyStart, label) =>
    uiOf().clickFound(
      () => appOf().execute(`const card = ${CARD}; return card ? [...card.querySelectorAll('button')].find((b) => new RegExp(arguments[1]).test(b.getAttribute('aria-label') ?? '')) ?? null : null;`, [bodyStart, label]),
      `${label} on "${bodyStart}"`,
    );
  return { until, snap, cardButton };
}

// A PNG of a sky over a sea with a low sun, written without any image library.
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
      const v = y / height;
      const sun = Math.hypot((x - width * 0.68) / width, (y - height * 0.52) / width);
      const glow = Math.max(0, 1 - sun / 0.09);
      const sky = v < 0.62;
      // The sky warms towards the horizon, the sea darkens away from it.
      const base = sky ? [64 + v * 260, 108 + v * 150, 178 - v * 40] : [28 + (1 - v) * 60, 70 + (1 - v) * 70, 110 + (1 - v) * 50];
      const mix = sky ? Math.min(1, glow * 1.6) : glow * 0.5 * (Math.sin(x / 6 + y) > 0 ? 1 : 0.4);
      rows[at] = Math.round(Math.min(255, base[0] * (1 - mix) + 255 * mix));
      rows[at + 1] = Math.round(Math.min(255, base[1] * (1 - mix) + 214 * mix));
      rows[at + 2] = Math.round(Math.min(255, base[2] * (1 - mix) + 140 * mix));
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
  const { until, cardButton } = timelineSteps(() => app, () => ui);
  const snap = async (name) => {
    if (!shots) return;
    await new Promise((r) => setTimeout(r, 700));
    writeFileSync(join(shots, `desktop-pirn-${name}.png`), await app.screenshot());
  };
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
    await ui.clickButton(/^New post: Create a post$/);
    await ui.clickButton(/^Choose storage Dovn, currently /);
    await ui.clickButton(/^Alpha Dovn, Private Dovn$/);
    await snap('picker');
    await ui.clickButton(/^Save$/);
    await until(`return !document.querySelector('.pirn-picker')`, 'the picker to close');
    await ui.sendKeys(await app.waitFor(() => ui.find('textarea[aria-label="Post text"]'), 'the text field'), 'A meadow seen from my own Dovn');
    await ui.sendKeys(await app.waitFor(() => app.execute(`return document.querySelector('input[type=file][accept="image/*,video/*"]')`), 'the media chooser'), picture);
    await until(`return !!document.querySelector('.pirn-draft img[alt="meadow.png"]')`, 'the attached picture');
    await snap('composer');
    // Alpha holds its first private upload answer a moment, long enough to see the progress.
    await alpha.addFault({ method: 'PATCH', pathPrefix: '/v1/files/', stallBeforeStatusMs: 2_000, times: 1 });
    await ui.clickButton(/^Post$/);
    const uploading = await until(
      `const bar = document.querySelector('[role=dialog] [role=progressbar][aria-label="Media upload progress"]');
       return bar ? document.querySelector('.pirn-progress__line')?.textContent.trim() ?? '' : null;`,
      'the private upload in progress',
    );
    assert.match(uploading, /^Uploading meadow\.png 1\/1/, uploading);
    await until(`return !document.querySelector('.pirn-composer')`, 'the composer to close', [], 60_000);
    await alpha.clearFaults();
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
    await until(`return !![...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Like post, 1 like')`, 'Ben\'s like on Ann\'s post');
    await cardButton('Ben says hello', '^Like post');
    await until(`return !![...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Unlike post, 1 like')`, 'Ann\'s like');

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
    await until(`return !![...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Unlike post, 1 like')`, 'Ann\'s like after the restart');
    await until(`const img = document.querySelector('button[aria-label="Open meadow.png"] img'); return !!img && img.complete && img.naturalWidth === 640`, 'the picture after the restart');
    await snap('timeline-dark');
    await ui.clickButton(/^New post: Create a post$/);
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
    await ui.clickButton(/^← Back to timeline$/);

    // Ann leaves the section and comes back with nothing changed: the nodes see state reads and
    // no page read. After Ben posts again she comes back to his post; a refresh reads both nodes.
    const goTo = async (section) => {
      await ui.clickSelector(`label[for="trelvo-section-${section}"]`);
      await until(`return document.title === arguments[0]`, `the ${section} section`, [section === 'pirn' ? 'Pirn · Trelvo' : 'Dovn · Trelvo']);
    };
    const gets = async (node) => (await node.requestLog()).filter((r) => r.method === 'GET').map((r) => r.path);
    const bothGets = async () => [...(await gets(alpha)), ...(await gets(beta))];
    await ui.button(/^Refresh feed$/, 'no refresh running');
    await Promise.all([alpha.clearRequestLog(), beta.clearRequestLog()]);
    await goTo('dovn');
    await goTo('pirn');
    await app.waitFor(async () => (await bothGets()).some((p) => p.endsWith('/pirn/state')), 'the nodes\' state reads');
    assert.deepEqual((await bothGets()).filter((p) => p.endsWith('/pirn/posts')), []);
    await benPosts('Ben again, on his own Dovn');
    await goTo('dovn');
    await goTo('pirn');
    await until(`return !!(${CARD})`, 'Ben\'s new post', ['Ben again, on his own Dovn'], 30_000);
    await Promise.all([alpha.clearRequestLog(), beta.clearRequestLog()]);
    await ui.clickButton(/^Refresh feed$/);
    for (const node of [alpha, beta]) await app.waitFor(async () => (await gets(node)).some((p) => p.endsWith('/pirn/posts')), `a page read from ${node.name}`);
  } finally {
    await app.stop();
  }
});

// Runs after the first test, in the same home: Ann is signed in and posts to her node on Alpha.
test('the Pirn page in the real app: a video and a sound posted, played from the page and after a restart from the node', async () => {
  await account.ready();
  await nodes.ready();
  let app = await openAppIn(home, await account.appEnv());
  let ui = new CanvasDriver(app);
  const { until, snap } = timelineSteps(() => app, () => ui);
  const posted = 'The tide coming in, with its sound';
  const video = join(files, 'tide.webm');
  const sound = join(files, 'gull.wav');
  writeFileSync(video, readFileSync(join(fixtures, 'tide.webm')));
  writeFileSync(sound, monoWav(3, (i, rate) => Math.sin((2 * Math.PI * 660 * i) / rate) * 0.3 * (1 - i / (3 * rate))));
  const media = () => app.waitFor(() => app.execute(`return document.querySelector('input[type=file][accept="image/*,video/*"]')`), 'the media chooser');
  // The page's own timers keep running: the count moves on between two reads.
  const responsive = async (what) => {
    const first = await app.execute(`window.__pirnBeats ??= (setInterval(() => { window.__pirnBeat = (window.__pirnBeat ?? 0) + 1; }, 50), 1); return window.__pirnBeat ?? 0;`);
    await app.waitFor(async () => (await app.execute(`return window.__pirnBeat ?? 0`)) > first, `the page's timers ${what}`);
  };
  const videoState = `const v = ${CARD}?.querySelector('.pirn-tile video');
    return v ? { t: v.currentTime, duration: v.duration, paused: v.paused, error: v.error?.code ?? null, ready: v.readyState } : null;`;
  /** Plays the card's video by a real click on it, as often as the click lands before the player is ready. */
  const playVideo = async (what) => {
    let clicked = 0;
    return app.waitFor(
      async () => {
        const state = await app.execute(videoState, [posted]);
        if (state?.error) throw new Error(`video error ${state.error} (${what})`);
        if (state && state.t > 0.3) return state;
        if (state && state.ready >= 1 && state.paused && Date.now() - clicked > 5_000) {
          const at = await app.execute(`const p = ${CARD}?.querySelector('.pirn-tile media-player'); p.scrollIntoView({ block: 'center' }); const r = p.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, [posted]);
          await ui.hover(at);
          await ui.clickAt(at);
          clicked = Date.now();
        }
        return null;
      },
      `the video playing ${what}`,
      60_000,
    );
  };
  const playSound = async (what) => {
    await ui.clickFound(() => app.execute(`return ${CARD}?.querySelector('.pirn-audio button[aria-label="Play audio"]') ?? null`, [posted]), `the sound's play button ${what}`);
    return until(`const a = ${CARD}?.querySelector('.pirn-audio audio'); if (a?.error) return { error: a.error.code }; return a && a.currentTime > 0.3 ? { t: a.currentTime, duration: a.duration } : null;`, `the sound playing ${what}`, [posted], 30_000);
  };
  try {
    await app.command('POST', '/window/rect', { width: 1440, height: 960 });
    await until(`return document.title === 'Pirn · Trelvo' && !!document.querySelector('.pirn-card')`, 'the timeline', [], 60_000);
    await ui.clickButton(/^New post: Create a post$/);
    await ui.sendKeys(await app.waitFor(() => ui.find('textarea[aria-label="Post text"]'), 'the text field'), posted);
    // A video taken and dropped again while it is still being read leaves the page working.
    for (let round = 0; round < 3; round += 1) {
      await ui.sendKeys(await media(), video);
      await ui.clickButton(/^Remove tide\.webm$/);
      await until(`return !document.querySelector('.pirn-draft video')`, 'the dropped video');
    }
    await responsive('after dropping videos');
    await ui.sendKeys(await media(), video);
    await ui.sendKeys(await app.waitFor(() => app.execute(`return document.querySelector('input[type=file][accept="audio/*"]')`), 'the audio chooser'), sound);
    await until(`return document.body.innerText.includes('1/4 media · 1/5 audio')`, 'both attachments');
    await until(`const v = document.querySelector('.pirn-draft video'); return !!v && v.readyState >= 1`, 'the video\'s preview');
    await ui.clickButton(/^Post$/);
    await until(`return !document.querySelector('.pirn-composer')`, 'the composer to close', [], 90_000);

    // In the timeline: the video plays where it was posted, its length known, and so does the sound.
    const played = await playVideo('in the timeline');
    assert.ok(Number.isFinite(played.duration) && Math.abs(played.duration - 3) < 0.2, JSON.stringify(played));
    await responsive('while the video plays');
    assert.equal(await app.execute(`return !!${CARD}?.querySelector('.pirn-tile__retry')`, [posted]), false);
    const heard = await playSound('in the timeline');
    assert.equal(heard.error, undefined, JSON.stringify(heard));
    assert.ok(Math.abs(heard.duration - 3) < 0.2, JSON.stringify(heard));
    await app.execute(`${CARD}?.querySelector('.pirn-audio button[aria-label="Pause audio"]')?.click(); return true;`, [posted]);
    await snap('video-audio', posted);

    // Many videos let go while still being read, each at a moment of its own: the page answers.
    // (Emptied at once instead, one of the first few dozen freezes WebKitGTK's main thread.)
    const letGo = await app.execute(
      `const bytes = new Blob([Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0))], { type: 'video/webm' });
       for (let i = 0; i < 150; i += 1) {
         const url = URL.createObjectURL(bytes);
         const v = document.createElement('video');
         v.muted = true;
         v.preload = 'metadata';
         v.src = url;
         await new Promise((r) => setTimeout(r, (i * 7) % 50));
         window.__trelvoMedia.releaseMedia(v);
         setTimeout(() => URL.revokeObjectURL(url), 5000);
       }
       return 150;`,
      [readFileSync(video).toString('base64')],
    );
    assert.equal(letGo, 150);
    await responsive('after letting videos go');

    // After a restart the media come from the node, through stream addresses the screen never shows.
    await app.stop();
    app = await openAppIn(home, await account.appEnv());
    ui = new CanvasDriver(app);
    await app.command('POST', '/window/rect', { width: 1440, height: 960 });
    await until(`return !!(${CARD})`, 'the posted video after the restart', [posted], 60_000);
    const again = await playVideo('from the node');
    assert.ok(Math.abs(again.duration - 3) < 0.2, JSON.stringify(again));
    assert.match(await app.execute(`return ${CARD}.querySelector('.pirn-tile video').currentSrc`, [posted]), /^http:/);
    await playSound('from the node');
    await responsive('after playing from the node');
    const shown = await app.execute(
      `return [document.body.innerText, ...[...document.querySelectorAll('[title], [aria-label], [alt]')].flatMap((e) => [e.getAttribute('title'), e.getAttribute('aria-label'), e.getAttribute('alt')])].filter(Boolean).join('\\n')`,
    );
    assert.doesNotMatch(shown, /access_token|Bearer |https?:\/\//);
  } finally {
    await app.stop();
  }
});

// Runs after the test above, in the same home: Ann is signed in and Ben's posts are on Beta.
test('the Pirn page in the real app: a public post under stalled uploads, a quote, deleting both, a refused delete and both nodes stopped', async () => {
  const service = await account.ready();
  const [alpha, beta] = await nodes.ready();
  const serviceControl = async (method, path, body) => {
    const answer = await fetch(`${service.controlOrigin}${path}`, { method, headers: { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
    assert.ok(answer.ok, `${method} ${path}: ${answer.status}`);
    return answer.json().catch(() => null);
  };
  let app = await openAppIn(home, await account.appEnv());
  let ui = new CanvasDriver(app);
  const { until, snap, cardButton } = timelineSteps(() => app, () => ui);
  const bodies = () => app.execute(`return [...document.querySelectorAll('.pirn-page > .pirn-page__scroll .pirn-card__body')].map((b) => b.textContent)`);
  /** The card's menu through a real right click on its text, then the confirmation's Delete. */
  const deleteThrough = async (bodyStart) => {
    const at = await until(`const b = ${CARD}?.querySelector('.pirn-card__body'); if (!b) return null; b.scrollIntoView({ block: 'center' }); const r = b.getBoundingClientRect(); return { x: r.left + Math.min(40, r.width / 2), y: r.top + r.height / 2 };`, `the card "${bodyStart}"`, [bodyStart]);
    await ui.clickAt(at, { button: 2 });
    await ui.clickButton(/^Delete post$/);
    await until(`return document.body.innerText.includes('Delete this post?')`, 'the confirmation');
    await ui.clickFound(() => ui.find('.confirm-delete'), 'the confirmation\'s Delete');
  };
  try {
    await app.command('POST', '/window/rect', { width: 1440, height: 960 });
    await until(`return document.title === 'Pirn · Trelvo' && !!(${CARD})`, 'the timeline', ['Ben says hello']);

    // A public post with two pictures, a video and a sound while the reservation lives 2 s and
    // each node holds its first two public upload answers for 2.5 s: the post waits, renewed,
    // and then lands.
    const wide = join(files, 'harbour.png');
    const tall = join(files, 'lighthouse.png');
    const clip = join(files, 'harbour-tide.webm');
    const bell = join(files, 'bell.ogg');
    writeFileSync(wide, png(960, 540));
    writeFileSync(tall, png(540, 960));
    writeFileSync(clip, readFileSync(join(fixtures, 'tide.webm')));
    writeFileSync(bell, readFileSync(join(fixtures, 'bell.ogg')));
    await serviceControl('PUT', '/pool', { reservationLifetimeSeconds: 2 });
    await serviceControl('DELETE', '/requests');
    for (const node of [alpha, beta]) await node.addFault({ method: 'PATCH', pathPrefix: '/v1/spaces/public/files/', stallBeforeStatusMs: 2_500, times: 2 });
    await ui.clickButton(/^New post: Create a post$/);
    await ui.clickButton(/^Choose storage Dovn, currently /);
    await ui.clickButton(/^Public Dovn, shared 1 GB reserve$/);
    await ui.clickButton(/^Save$/);
    await until(`return !document.querySelector('.pirn-picker')`, 'the picker to close');
    const POOL_USE = `return [...document.querySelectorAll('[role=dialog] button')].find((b) => /^Choose storage Dovn, currently/.test(b.getAttribute('aria-label') ?? ''))?.querySelector('span')?.textContent ?? null`;
    const poolBefore = await until(POOL_USE, 'the pool\'s use');
    await ui.sendKeys(await app.waitFor(() => ui.find('textarea[aria-label="Post text"]'), 'the text field'), 'Harbour, lighthouse and the tide for everyone');
    const media = () => app.waitFor(() => app.execute(`return document.querySelector('input[type=file][accept="image/*,video/*"]')`), 'the media chooser');
    for (const file of [wide, tall, clip]) await ui.sendKeys(await media(), file);
    await ui.sendKeys(await app.waitFor(() => app.execute(`return document.querySelector('input[type=file][accept="audio/*"]')`), 'the audio chooser'), bell);
    await until(`return document.body.innerText.includes('3/4 media · 1/5 audio')`, 'all four attachments');
    await ui.clickButton(/^Post$/);
    const pending = await until(
      `const bar = document.querySelector('[role=dialog] [role=progressbar][aria-label="Media upload progress"]');
       const submit = [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === 'Uploading…');
       return bar && submit ? { disabled: submit.disabled, line: document.querySelector('.pirn-progress__line').textContent.trim() } : null;`,
      'the upload in progress',
    );
    assert.equal(pending.disabled, true, JSON.stringify(pending));
    await snap('composer-progress');
    assert.match(pending.line, /^Uploading harbour\.png 1\/4/, JSON.stringify(pending));
    // While it publishes, the composer does not close.
    assert.equal(await app.execute(`return document.querySelector('button[aria-label="Close post composer"]').disabled`), true);
    await ui.press(ESCAPE);
    assert.equal(await app.execute(`return !!document.querySelector('.pirn-composer')`), true);
    await until(`return !document.querySelector('.pirn-composer')`, 'the composer to close after the post', [], 90_000);
    const posted = 'Harbour, lighthouse and the tide';
    await until(`return ${CARD}?.querySelector('.pirn-space-mark')?.textContent === 'Public Dovn'`, 'the public post', [posted]);
    const log = ((await serviceControl('GET', '/requests')).requests ?? []).map((r) => `${r.method} ${r.path}`);
    const reserve = log.findIndex((l) => l === 'POST /api/pirn/public-storage/reservations');
    const patches = log.filter((l, i) => i > reserve && /^PATCH \/api\/pirn\/public-storage\/reservations\//.test(l));
    assert.ok(reserve >= 0 && patches.length >= 2, `a reservation, at least one renewal and the commit:\n${log.join('\n')}`);
    await serviceControl('PUT', '/pool', { reservationLifetimeSeconds: 600 });
    for (const node of [alpha, beta]) await node.clearFaults();
    // The pool's use the composer names has grown by the post.
    const poolUseOtherThan = async (than) => {
      const now = await app.waitFor(async () => {
        const text = await app.execute(POOL_USE);
        return text && text !== than ? text : null;
      }, `the pool's use past "${than}"`);
      await ui.clickButton(/^Close post composer$/);
      await until(`return !document.querySelector('.pirn-composer')`, 'the composer to close');
      return now;
    };
    await ui.clickButton(/^New post: Create a post$/);
    const poolAfter = await poolUseOtherThan(poolBefore);

    // The carousel: the landscape picture takes the portrait's height; the video and the sound
    // came with the post.
    const boxes = await until(
      `const imgs = [...(${CARD})?.querySelectorAll('.pirn-carousel .pirn-tile__open img') ?? []]; return imgs.length === 2 && imgs.every((i) => i.complete && i.naturalWidth > 0) ? imgs.map((i) => Math.round(i.getBoundingClientRect().height)) : null;`,
      'both pictures in the carousel',
      [posted],
    );
    assert.equal(boxes[0], boxes[1], JSON.stringify(boxes));
    await until(`return !!(${CARD})?.querySelector('media-player[aria-label="harbour-tide.webm"]') && !!(${CARD})?.querySelector('.pirn-audio[aria-label="Audio bell.ogg"] audio')`, 'the video and the sound of the public post', [posted]);
    await snap('carousel', posted);

    // Ann quotes Ben's post.
    await cardButton('Ben says hello', '^Quote post$');
    await ui.sendKeys(await app.waitFor(() => ui.find('textarea[aria-label="Post text"]'), 'the text field'), 'Worth reading twice');
    await until(`return !!document.querySelector('[role=dialog] .pirn-quote')`, 'the quote in the composer');
    await ui.clickButton(/^Choose storage Dovn, currently /);
    await ui.clickButton(/^Alpha Dovn, Private Dovn$/);
    await ui.clickButton(/^Save$/);
    await ui.clickButton(/^Quote$/);
    await until(`return !document.querySelector('.pirn-composer')`, 'the composer to close after the quote', [], 60_000);
    await until(`return (${CARD})?.querySelector('.pirn-quote')?.textContent.includes('Ben says hello')`, 'the quote in the timeline', ['Worth reading twice']);
    await snap('quote', 'Worth reading twice');

    // Ann deletes her quote; it stays gone after a refresh.
    await deleteThrough('Worth reading twice');
    await until(`return !(${CARD})`, 'the quote gone', ['Worth reading twice']);
    await ui.clickButton(/^Refresh feed$/);
    await ui.button(/^Refresh feed$/, 'the refresh to finish');
    await until(`return !!(${CARD})`, 'the timeline after the refresh', [posted]);
    assert.equal(await app.execute(`return !(${CARD})`, ['Worth reading twice']), true);

    // Ben's post is Ben's: the node refuses, the page says so and the post stays.
    await deleteThrough('Ben says hello');
    const refused = await until(`return document.querySelector('.pirn-timeline > .pirn-alert')?.textContent.trim() || null`, 'the refusal');
    assert.doesNotMatch(refused, /access_token|Bearer |https?:\/\//, refused);
    assert.equal(await app.execute(`return !!(${CARD})`, ['Ben says hello']), true);
    await ui.clickButton(/^Refresh feed$/);
    await ui.button(/^Refresh feed$/, 'the refresh to finish');
    await until(`return !!(${CARD})`, 'Ben\'s post after a refresh', ['Ben says hello']);

    // Ann deletes her public post: gone after a refresh, and the pool's use falls again.
    await deleteThrough(posted);
    await until(`return !(${CARD})`, 'the public post gone', [posted]);
    await ui.clickButton(/^Refresh feed$/);
    await ui.button(/^Refresh feed$/, 'the refresh to finish');
    assert.equal(await app.execute(`return !(${CARD})`, [posted]), true);
    await ui.clickButton(/^New post: Create a post$/);
    await ui.clickButton(/^Choose storage Dovn, currently /);
    await ui.clickButton(/^Public Dovn, shared 1 GB reserve$/);
    await ui.clickButton(/^Save$/);
    await until(`return !document.querySelector('.pirn-picker')`, 'the picker to close');
    await poolUseOtherThan(poolAfter);

    // Both nodes stopped: a restart shows what the cache holds at once, with the storage error.
    const shown = await bodies();
    assert.ok(shown.some((b) => b.startsWith('Ben says hello')), shown.join('\n'));
    await app.stop();
    await alpha.stop();
    await beta.stop();
    try {
      app = await openAppIn(home, await account.appEnv());
      ui = new CanvasDriver(app);
      await app.command('POST', '/window/rect', { width: 1440, height: 960 });
      // At once: well before the nodes' requests give up.
      await app.waitFor(async () => JSON.stringify(await bodies()) === JSON.stringify(shown), 'the cached timeline', 5_000).catch(async (error) => {
        assert.deepEqual(await bodies(), shown, error.message);
      });
      const error = await until(`return document.querySelector('.pirn-timeline > .pirn-alert')?.textContent.trim() || null`, 'the storage error', [], 60_000);
      assert.doesNotMatch(error, /access_token|Bearer |https?:\/\//, error);
      assert.deepEqual(await bodies(), shown);
      await snap('offline');
      // A sound that cannot be read stays a short bar beside the video, not a box of its height.
      const failed = await until(
        `const card = ${CARD}; const retry = card?.querySelector('.pirn-tile--audio .pirn-tile__retry'); const tiles = [...(card?.querySelectorAll('.pirn-carousel .pirn-tile') ?? [])];
         return retry ? { retry: Math.round(retry.getBoundingClientRect().height), tallest: Math.max(...tiles.map((t) => Math.round(t.getBoundingClientRect().height))) } : null;`,
        'the sound\'s failed tile',
        ['The tide coming in'],
        60_000,
      );
      assert.ok(failed.retry <= 64 && failed.retry < failed.tallest, JSON.stringify(failed));
      await snap('offline-media', 'The tide coming in');
    } finally {
      await alpha.start();
      await beta.start();
    }
  } finally {
    await app.stop();
  }
});
