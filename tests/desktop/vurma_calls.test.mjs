// A call in the desktop form, against the real account service and a node: the real app joins a
// room's call through its native call engine (a 523 Hz test tone for a microphone) beside a browser
// peer (headless Chromium playing 660 Hz from a file, the real call code). Each hears the other's
// tone and not its own; a mute on either side silences that tone on the other; the app's camera,
// turned on and off twice, shows its bars in the browser's tile and its own; the app's chooser of
// what to share lists the display and two windows beside the app, each with a picture of it in its
// colour, closing it shares nothing, and the window picked plays in the browser's tile; closing
// that window ends the share on both sides as a stopped one; another window, then the whole
// display (ximagesrc on the Xvfb display), plays in the browser's tile; leaving releases every pipeline and
// socket of the call; a rejoin hears again. In a second call the browser's camera, on and off
// twice, keeps changing the app's tile of it and takes the tile with it, and both cameras come on
// together, in either order, each seen on the other side. A browser whose camera is on before the
// app joins shows in the app, and sees the app's camera once the app starts it. An app whose
// GStreamer has no WebRTC elements shows "Join 2 in voice" from the preview and answers the
// WebRTC sentence, no join reaching the node. A join pressed while the engine has not yet said
// whether it can make calls shows no sentence and waits, then joins once. The app closed by its
// title bar in the middle of a call, its camera on, ends with status 0, its engine stopped before
// the exit handlers run, and the browser sees it leave.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { accountServiceForTests, registerDesktopAccount, serviceMissing } from './account_service.mjs';
import { newNodeSecret, nodeServiceMissing, nodeServicesForTests } from './node_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import {
  CHROMIUM,
  appInTheRoom as appInSpace,
  appPidOf,
  barColour,
  browserPeer,
  joinButton,
  near,
  servePages,
  serviceApi,
  udpSockets,
  until,
  yellow,
} from './call_checks.mjs';

fileNeeds(appMissing() ?? serviceMissing() ?? nodeServiceMissing() ?? (existsSync(CHROMIUM) ? null : `no Chromium at ${CHROMIUM}`));

const NO_WEBRTC = 'This device does not provide WebRTC media access.';
const DESKTOP_TONE = 523;
const BROWSER_TONE = 660;
const here = dirname(fileURLToPath(import.meta.url));
const suffix = `${process.pid % 100000}`;
const secret = newNodeSecret();
const account = accountServiceForTests({ nodeSecret: secret });
const dovns = nodeServicesForTests({ account, secret, names: ['Call Dovn'] });
const shots = process.env.TRELVO_SCREENSHOTS_DIR;
const scratch = mkdtempSync(join(tmpdir(), 'trelvo-calls-'));
const trace = join(scratch, 'engine-trace.txt');

const quiet = (probe) => !probe || probe.db < -70 || Math.abs(probe.hz - DESKTOP_TONE) > 30;

let service;
let node;
let server;
let browser;
let bob;
let keys;
let spaceId;
let roomId;
let inviteCode;
let api;

before(async () => {
  [node] = await dovns.ready();
  service = await account.ready();
  api = serviceApi(service);
  keys = { bob: await registerDesktopAccount(service, `bob_${suffix}`) };
  const nodes = await api(keys.bob, 'GET', '/api/nodes');
  const created = await api(keys.bob, 'POST', '/api/vurma/spaces', { name: 'Calls', description: '', storage: 'private', nodeId: nodes.nodes[0].id });
  spaceId = created.space.id;
  inviteCode = created.inviteCode;
  roomId = (await api(keys.bob, 'GET', `/api/vurma/spaces/${spaceId}`)).detail.rooms[0].id;

  server = await servePages();
  ({ browser, page: bob } = await browserPeer({ server, api, key: keys.bob, hz: BROWSER_TONE, scratch }));
  // The node learns of the room with the service's next announcement.
  await until(() => bob.evaluate(([s, r]) => window.__voice.join(s, r), [spaceId, roomId]), 'the browser peer in the call', 20_000);
});

after(async () => {
  await browser?.close().catch(() => undefined);
  await server?.close();
});

/** The real app signed in as `name`, in the space, showing the room's preview. */
const appInTheRoom = (name, env, binary) => appInSpace({ account, scratch, inviteCode, name, env, binary });


/**
 * Each video tile of the page's voice panel: its card's name, its kind, its width and a small
 * checksum of what it shows, which changes with each new frame of a moving picture.
 */
const panelTiles = () =>
  [...document.querySelectorAll('.voice-card')].flatMap((card) =>
    [...card.querySelectorAll('.voice-tile')].map((tile) => {
      // The app's tiles show their picture on a canvas, a browser's in a video.
      const picture = tile.querySelector('video, canvas');
      const width = picture ? (picture.videoWidth ?? picture.width) : 0;
      let sample = 0;
      if (width >= 16) {
        const canvas = document.createElement('canvas');
        canvas.width = 32;
        canvas.height = 18;
        const context = canvas.getContext('2d');
        context.drawImage(picture, 0, 0, 32, 18);
        for (const [i, v] of context.getImageData(0, 0, 32, 18).data.entries()) sample = (sample * 31 + v * (i + 1)) % 1000000007;
      }
      return { name: card.querySelector('.voice-name')?.textContent ?? '', kind: tile.dataset.kind, width, sample };
    }),
  );

/** What the tests do and wait for in a call joined by the app as `ann`, beside the browser. */
/**
 * Solid-coloured top-level windows beside the app's, named as given, until `close`; `closeWindow`
 * closes one of them first, as its program would.
 */
async function colourWindows(colours) {
  const child = spawn('python3', [join(here, 'colour_windows.py'), ...Object.entries(colours).map(([n, c]) => `${n}=${c}`)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let said = '';
  child.stdout.on('data', (d) => (said += String(d)));
  const heard = (line) =>
    new Promise((resolve, reject) => {
      const check = () => said.includes(`${line}\n`) && resolve();
      child.stdout.on('data', check);
      child.on('exit', (code) => reject(new Error(`colour_windows exited with ${code}`)));
      check();
    });
  await heard('ready');
  return {
    close: () => child.stdin.end(),
    closeWindow: async (name) => {
      child.stdin.write(`close ${name}\n`);
      await heard(`closed ${name}`);
    },
  };
}

/** Each row of the page's chooser: its name, and its picture's width and middle colour, if any. */
const chooserPictures = () =>
  [...document.querySelectorAll('.screen-source')].map((row) => {
    const name = row.querySelector('.screen-source-name')?.textContent ?? '';
    const img = row.querySelector('img.screen-source-thumbnail');
    if (!img || !img.complete || !img.naturalWidth) return { name, width: 0, rgb: null };
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const [r, g, b] = context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
    return { name, width: img.naturalWidth, rgb: [r, g, b] };
  });
const green = (rgb) => rgb && rgb[1] > 150 && rgb[0] < 90 && rgb[2] < 110;
const blue = (rgb) => rgb && rgb[2] > 200 && rgb[0] < 90 && rgb[1] < 130;

function callHelpers(app, ui, ann) {
  const click = (label) => ui.clickFound(() => ui.find(`button[aria-label="${label}"]`), label);
  // The app's tiles and the browser's, by whose card they are in.
  const appTiles = async (owner) => (await app.execute(`return (${panelTiles})()`)).filter((t) => t.name.startsWith(owner));
  const bobTiles = async (owner) => (await bob.evaluate(() => window.__voice.videos())).filter((v) => v.username.startsWith(owner));
  const bobName = `bob_${suffix}`;
  /** The app's tile of the browser's camera gets new frames: what it shows changes between samples. */
  const appSeesBob = async (what) => {
    const first = await until(async () => {
      const [tile] = await appTiles(bobName);
      return tile && tile.width > 0 && tile.sample && tile;
    }, `${what}: a frame`);
    await until(async () => {
      const [tile] = await appTiles(bobName);
      return tile && tile.sample && tile.sample !== first.sample;
    }, `${what}: the tile changing`);
  };
  /** The browser's tiles of the app: `count` of them, each showing new frames. */
  const bobSeesAnn = async (what, count = 1) => {
    const first = await until(async () => {
      const tiles = await bobTiles(ann);
      return tiles.length === count && tiles.every((v) => v.width > 0 && v.frames > 0) && tiles;
    }, `${what}: ${count} tile(s) with frames`);
    await until(async () => {
      const tiles = await bobTiles(ann);
      return tiles.length === count && tiles.every((v, i) => v.frames > first[i].frames + 10);
    }, `${what}: new frames`);
  };
  const bobCamera = () => bob.evaluate(() => window.__voice.toggleCamera());
  return { click, appTiles, bobTiles, bobName, appSeesBob, bobSeesAnn, bobCamera, yellow };
}

/** The engine's trace, the app's tiles and the browser's connections and decisions, for a failure. */
async function printDiagnostics(app, traceFile) {
  if (process.env.TRELVO_CALL_STACKS) {
    const pid = appPidOf(app);
    try {
      writeFileSync(`${process.env.TRELVO_CALL_STACKS}-${pid}.txt`, execFileSync('gdb', ['-p', String(pid), '-batch', '-ex', 'thread apply all bt'], { encoding: 'utf8', timeout: 60_000, maxBuffer: 64 << 20 }));
    } catch (error) {
      console.error(`no stacks: ${error}`);
    }
  }
  if (existsSync(traceFile)) console.error(`engine trace:\n${readFileSync(traceFile, 'utf8').split('\n').filter((l) => !/ (playout|addIceCandidate)/.test(l)).slice(-200).join('\n')}`);
  console.error(`app's frame painters (epoch ms now ${Date.now()}): ${JSON.stringify(await app.execute('return window.__trelvoFramePainters ?? null').catch((e) => String(e)))}`);
  console.error(`app tiles: ${JSON.stringify(await app.execute(`return [...document.querySelectorAll('.voice-tile video, .voice-tile canvas')].map((v) => ({ ready: v.readyState, paused: v.paused, w: v.videoWidth ?? v.width, tracks: v.srcObject?.getTracks().map((t) => t.readyState) }))`).catch((e) => String(e)))}`);
  console.error(`browser: ${JSON.stringify(await bob.evaluate(() => window.__voice.diagnose()).catch((e) => String(e)))}`);
  console.error(`app's decisions:\n${(await app.execute('return window.__trelvoCallDecisions ?? []').catch(() => [])).join('\n')}`);
  console.error(`the browser's times count from about epoch ms ${await bob.evaluate(() => Math.round(performance.timeOrigin)).catch(() => '?')}`);
  console.error(`browser's decisions:\n${(await bob.evaluate(() => window.__voice.decisions()).catch(() => [])).join('\n')}`);
  console.error(`browser's closed connections: ${JSON.stringify(await bob.evaluate(() => window.__voice.replaced()).catch((e) => String(e)))}`);
}


test('the desktop app calls a browser peer through its native engine: both hear each other, mute, leave and rejoin', async () => {
  const ann = `ann_${suffix}`;
  const { app, ui } = await appInTheRoom(ann, {
    TRELVO_CALL_TEST_TONE_HZ: String(DESKTOP_TONE),
    TRELVO_CALL_ICE_ADDRESSES: '127.0.0.1',
    TRELVO_CALL_TRACE: trace,
  });
  const appPid = appPidOf(app);
  const engine = async (operation) => {
    const answer = await app.invoke(`call:${operation}`, {});
    assert.equal(answer.ok, true, `${operation}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  };
  // What the engine hears from the browser, and what the browser hears from the app.
  const heard = async () => (await engine('heard')).tracks.map((t) => ({ hz: t.frequency, db: t.peakDb }))[0] ?? null;
  const bobHears = async () => (await bob.evaluate(() => window.__voice.tones())).find((t) => t.username === ann) ?? null;
  const { click, appTiles, bobTiles, bobSeesAnn } = callHelpers(app, ui, ann);

  try {
    assert.deepEqual(await engine('resources'), { pipelines: 0 });
    const socketsBefore = appPid ? udpSockets(appPid) : 0;
    for (const round of ['join', 'rejoin']) {
      await until(() => app.execute(joinButton, ['Join 1 in voice']), `the room preview of one in voice (${round})`);
      await ui.clickFound(() => app.execute(joinButton, ['Join 1 in voice']), 'the join button');
      const fromBob = await until(async () => {
        const p = await heard();
        return near(p, BROWSER_TONE) && p;
      }, `the browser's ${BROWSER_TONE} Hz in the app (${round})`, 60_000);
      const fromAnn = await until(async () => {
        const p = await bobHears();
        return near(p, DESKTOP_TONE) && p;
      }, `the app's ${DESKTOP_TONE} Hz in the browser (${round})`, 30_000);
      // Neither side hears its own tone: one remote track each, carrying the other's.
      assert.equal((await engine('heard')).tracks.length, 1);
      assert.ok(Math.abs(fromBob.hz - DESKTOP_TONE) > 30 && Math.abs(fromAnn.hz - BROWSER_TONE) > 30);
      if (round === 'join') {
        if (shots) {
          mkdirSync(shots, { recursive: true });
          writeFileSync(join(shots, 'desktop-vurma-call.png'), await app.screenshot());
        }
        // A mute on either side silences that tone on the other, and the unmute brings it back.
        await click('Mute');
        await until(async () => quiet(await bobHears()), 'the muted app silent in the browser');
        await click('Unmute');
        await until(async () => near(await bobHears(), DESKTOP_TONE), 'the app heard again after its unmute');
        await bob.evaluate(() => window.__voice.toggleMute());
        await until(async () => {
          const p = await heard();
          return p && p.db < -70;
        }, 'the muted browser silent in the app');
        await bob.evaluate(() => window.__voice.toggleMute());
        await until(async () => near(await heard(), BROWSER_TONE), 'the browser heard again after its unmute');

        // The app's camera, on and off twice: the browser's tile of it gets frames and goes with
        // it, and both tiles of it show its SMPTE bars (the second bar from the left is yellow).
        const annVideo = async () => (await bob.evaluate(() => window.__voice.videos())).find((v) => v.username.startsWith(ann)) ?? null;
        for (let turn = 0; turn < 2; turn += 1) {
          await click('Start camera');
          const first = await until(async () => {
            const v = await annVideo();
            return v && v.width > 0 && v.frames > 0 && v;
          }, `the app's camera in the browser (turn ${turn})`);
          await until(async () => ((await annVideo())?.frames ?? 0) > first.frames + 10, 'new frames of the app camera');
          await until(async () => yellow(await bob.evaluate(barColour, ann)), 'the yellow bar in the browser');
          await until(async () => yellow(await app.execute(`return (${barColour})(arguments[0])`, [`${ann} (You)`])), 'the yellow bar in the own tile');
          if (turn === 0 && shots) writeFileSync(join(shots, 'desktop-vurma-call-cameras.png'), await app.screenshot());
          await click('Stop camera');
          await until(async () => !(await annVideo()), `the app's camera tile gone in the browser (turn ${turn})`);
        }

        // Sharing, through ximagesrc on the Xvfb display: the chooser lists the display and the
        // windows beside the app; closing it shares nothing; the pick is all the browser sees.
        const windows = await colourWindows({ 'Blue test window': '2050ff', 'Green test window': '20c040' });
        try {
          const offered = `const names = [...document.querySelectorAll('.screen-source')].map((s) => s.querySelector('.screen-source-name').textContent);
            return names.length ? names : null`;
          await click('Share screen');
          const names = await ui.until(offered, 'the chooser of what to share');
          assert.equal(names[0], 'Entire screen');
          for (const name of ['Blue test window', 'Green test window']) assert.ok(names.includes(name), `${name} in ${names}`);
          // A small picture of each source, taken as the chooser opened: the windows in their colours.
          const pictures = await until(async () => {
            const rows = await app.execute(`return (${chooserPictures})()`);
            return rows.length === names.length && rows.every((r) => r.width > 0) && rows;
          }, 'a picture of every source in the chooser');
          for (const row of pictures) assert.ok(row.width <= 240, `${row.name}: ${row.width} px wide`);
          assert.ok(blue(pictures.find((r) => r.name === 'Blue test window').rgb), `the blue window's picture: ${JSON.stringify(pictures)}`);
          assert.ok(green(pictures.find((r) => r.name === 'Green test window').rgb), `the green window's picture: ${JSON.stringify(pictures)}`);
          if (shots) writeFileSync(join(shots, 'desktop-vurma-call-share-chooser.png'), await app.screenshot());
          await ui.clickFound(() => ui.find('.voice-panel .dialog-close'), 'closing the chooser');
          await until(async () => !(await app.execute(offered)), 'the chooser closed');
          assert.equal((await bobTiles(ann)).length, 0, 'nothing shared after the chooser closed');
          assert.equal(await app.execute(`return document.querySelector('.voice-error')?.textContent ?? null`), null);

          await click('Share screen');
          await ui.until(offered, 'the chooser again');
          const pick = `return [...document.querySelectorAll('.screen-source')].find((s) => s.textContent.includes(arguments[0])) ?? null`;
          await ui.clickFound(() => app.execute(pick, ['Green test window']), 'the green window');
          await ui.clickFound(() => ui.find('.voice-panel .dialog-primary-action'), 'Share');
          await bobSeesAnn('the green window in the browser');
          await until(async () => green(await bob.evaluate(barColour, ann)), "the green window's colour in the browser's tile");
          await until(async () => (await appTiles(`${ann} (You)`)).some((t) => t.kind === 'Screen share' && t.width > 0), 'the own screen tile');
          await until(async () => green(await app.execute(`return (${barColour})(arguments[0])`, [`${ann} (You)`])), 'the green window in the own tile');
          if (shots) writeFileSync(join(shots, 'desktop-vurma-call-screen-window.png'), await app.screenshot());

          // The shared window closes: the share ends as a stopped one. The page offers sharing
          // again, no tile of it is left on either side, no error shows, and the engine lets go of
          // its capture.
          await windows.closeWindow('Green test window');
          await ui.until(`return document.querySelector('button[aria-label="Share screen"]') ? true : null`, 'the page showing the share stopped');
          await until(async () => (await bobTiles(ann)).length === 0, "the closed window's tile gone in the browser");
          await until(async () => (await appTiles(`${ann} (You)`)).length === 0, "the closed window's own tile gone");
          assert.equal(await app.execute(`return document.querySelector('.voice-error')?.textContent ?? null`), null);
          await until(async () => !((await engine('resources')).elements ?? {}).ximagesrc, "the closed window's capture released");
          if (shots) writeFileSync(join(shots, 'desktop-vurma-call-screen-window-closed.png'), await app.screenshot());

          // Another window shares as before, and the chooser no longer offers the closed one.
          await click('Share screen');
          const again = await ui.until(offered, 'the chooser after the closed share');
          assert.ok(!again.includes('Green test window'), `the closed window offered: ${again}`);
          await ui.clickFound(() => app.execute(pick, ['Blue test window']), 'the blue window');
          await ui.clickFound(() => ui.find('.voice-panel .dialog-primary-action'), 'Share');
          await bobSeesAnn('the blue window in the browser');
          await until(async () => blue(await bob.evaluate(barColour, ann)), "the blue window's colour in the browser's tile");
          await click('Share: Stop sharing');
          await until(async () => (await bobTiles(ann)).length === 0, "the app's screen tile gone in the browser");
          await until(async () => (await appTiles(`${ann} (You)`)).length === 0, 'the own screen tile gone');
        } finally {
          windows.close();
        }

        // The whole display, picked in the chooser, as before.
        await click('Share screen');
        await ui.until(`return document.querySelectorAll('.screen-source').length > 0`, 'the chooser for the display');
        await ui.clickFound(() => ui.find('.voice-panel .dialog-primary-action'), 'Share with the display chosen');
        await bobSeesAnn("the app's screen in the browser");
        await until(async () => (await appTiles(`${ann} (You)`)).some((t) => t.kind === 'Screen share' && t.width > 0), 'the own screen tile');
        if (shots) writeFileSync(join(shots, 'desktop-vurma-call-screen.png'), await app.screenshot());
        await click('Share: Stop sharing');
        await until(async () => (await bobTiles(ann)).length === 0, "the app's screen tile gone in the browser");
        await until(async () => (await appTiles(`${ann} (You)`)).length === 0, 'the own screen tile gone');
      }
      await click('Leave voice');
      // Leaving releases the call's pipeline and gives back its sockets.
      await until(async () => (await engine('resources')).pipelines === 0, `no pipeline after leaving (${round})`);
      if (appPid) await until(() => udpSockets(appPid) <= socketsBefore, `the app's UDP sockets back to ${socketsBefore}`);
      await until(
        async () => (await bob.evaluate(() => window.__voice.state())).participants.every((p) => p.local),
        'the browser alone in the call again',
      );
    }
  } catch (error) {
    await printDiagnostics(app, trace);
    if (shots) writeFileSync(join(shots, 'desktop-vurma-call-failed.png'), await app.screenshot().catch(() => Buffer.alloc(0)));
    throw error;
  } finally {
    await app.stop();
  }
});

test(
  "cameras on both sides: the browser's on and off twice, and both at once in either order, each seen on the other side",
  async () => {
    const ann = `dee_${suffix}`;
    const cameraTrace = join(scratch, 'engine-trace-cameras.txt');
    const { app, ui } = await appInTheRoom(ann, {
      TRELVO_CALL_TEST_TONE_HZ: String(DESKTOP_TONE),
      TRELVO_CALL_ICE_ADDRESSES: '127.0.0.1',
      TRELVO_CALL_TRACE: cameraTrace,
    });
    const { click, appTiles, bobTiles, bobName, appSeesBob, bobSeesAnn, bobCamera, yellow } = callHelpers(app, ui, ann);
    try {
      await until(() => app.execute(joinButton, ['Join 1 in voice']), 'the room preview of one in voice');
      await ui.clickFound(() => app.execute(joinButton, ['Join 1 in voice']), 'the join button');
      await until(async () => {
        const answer = await app.invoke('call:heard', {});
        return answer.ok && near(answer.value.tracks.map((t) => ({ hz: t.frequency, db: t.peakDb }))[0], BROWSER_TONE);
      }, `the browser's ${BROWSER_TONE} Hz in the app`, 60_000);

      // The browser's camera, on and off twice: the app's tile of it keeps changing, and goes.
      for (let turn = 0; turn < 2; turn += 1) {
        await bobCamera();
        await appSeesBob(`the browser's camera in the app (turn ${turn})`);
        await bobCamera();
        await until(async () => (await appTiles(bobName)).length === 0, `the browser's camera tile gone in the app (turn ${turn})`);
      }

      // Both cameras on together: the browser's first and the app's once it is seen, then the
      // app's first and the browser's at once, both offering. Each side sees the other's camera.
      for (const order of ['browser first', 'app first, both at once']) {
        if (order === 'browser first') {
          await bobCamera();
          await appSeesBob(`the browser's camera before the app's (${order})`);
          await click('Start camera');
        } else {
          await click('Start camera');
          await bobCamera();
        }
        await bobSeesAnn(`the app's camera beside the browser's (${order})`);
        await until(async () => yellow(await bob.evaluate(barColour, ann)), `the yellow bar in the browser (${order})`);
        await appSeesBob(`the browser's camera beside the app's (${order})`);
        await until(async () => (await appTiles(`${ann} (You)`)).length === 1, `the own camera tile (${order})`);
        if (order === 'browser first' && shots) writeFileSync(join(shots, 'desktop-vurma-call-both-cameras.png'), await app.screenshot());
        await click('Stop camera');
        await bobCamera();
        await until(async () => (await bobTiles(ann)).length === 0, `the app's camera tile gone in the browser (${order})`);
        await until(async () => (await appTiles(bobName)).length === 0, `the browser's camera tile gone in the app (${order})`);
      }

      await click('Leave voice');
      await until(async () => (await app.invoke('call:resources', {})).value?.pipelines === 0, 'no pipeline after leaving');
    } catch (error) {
      await printDiagnostics(app, cameraTrace);
      if (shots) writeFileSync(join(shots, 'desktop-vurma-call-cameras-failed.png'), await app.screenshot().catch(() => Buffer.alloc(0)));
      throw error;
    } finally {
      // The browser's camera goes off for what follows.
      if ((await bob.evaluate(() => window.__voice.state()).catch(() => null))?.cameraOn) await bobCamera().catch(() => undefined);
      await app.stop();
    }
  },
);

// The browser's camera is on before the app joins, so the connection's first negotiation already
// carries it, and the app's camera comes later as a section of its own beside it: started as soon
// as the app hears the browser, and once the app shows the browser's camera. The browser shows a
// tile of it with moving frames within this of the click, and the app's description names the
// source of each section it sends on, started again and again.
const APP_CAMERA_SEEN_MS = 20_000;
const CAMERA_TURNS = 4;

test("the app joining a browser whose camera is on sees that camera, and the browser sees the app's camera started then", async () => {
  const ann = `gus_${suffix}`;
  const lateTrace = join(scratch, 'engine-trace-late-camera.txt');
  await bob.evaluate(() => window.__voice.toggleCamera());
  const { app, ui } = await appInTheRoom(ann, {
    TRELVO_CALL_TEST_TONE_HZ: String(DESKTOP_TONE),
    TRELVO_CALL_ICE_ADDRESSES: '127.0.0.1',
    TRELVO_CALL_TRACE: lateTrace,
  });
  const { click, appTiles, bobTiles, appSeesBob, bobSeesAnn, bobCamera, yellow } = callHelpers(app, ui, ann);
  // Every section the app sends on names its source in the app's description as the browser
  // holds it: with only the payload type to go by, which the browser's camera section shares,
  // the browser may drop the app's camera.
  const namesItsSources = async (what) => {
    const [sections] = await bob.evaluate(() => window.__voice.remoteSections());
    const sending = sections.filter((s) => s.direction === 'sendrecv' || s.direction === 'sendonly');
    assert.deepEqual(sending.map((s) => s.kind).sort(), ['audio', 'video'], `${what}: the sections the app sends on: ${JSON.stringify(sections)}`);
    for (const section of sending) assert.ok(section.ssrcs.length > 0, `${what}: no source named in the app's ${section.kind} section ${section.mid}`);
  };
  const hearsBob = async () => {
    const answer = await app.invoke('call:heard', {});
    return answer.ok && near(answer.value.tracks.map((t) => ({ hz: t.frequency, db: t.peakDb }))[0], BROWSER_TONE);
  };
  try {
    for (const start of ['as soon as the app hears the browser', "once the app shows the browser's camera"]) {
      await until(() => app.execute(joinButton, ['Join 1 in voice']), `the room preview of one in voice (${start})`);
      await ui.clickFound(() => app.execute(joinButton, ['Join 1 in voice']), 'the join button');
      if (start === 'as soon as the app hears the browser') await until(hearsBob, `the browser's ${BROWSER_TONE} Hz in the app`, 60_000);
      else await appSeesBob("the browser's camera, on before the app joined, in the app");
      assert.equal((await bobTiles(ann)).length, 0, `no camera of the app in the browser before it starts one (${start})`);

      await click('Start camera');
      const clicked = Date.now();
      await bobSeesAnn(`the app's camera, started beside the browser's, in the browser (${start})`);
      const seenMs = Date.now() - clicked;
      assert.ok(seenMs < APP_CAMERA_SEEN_MS, `the app's camera moving in the browser ${seenMs} ms after the click (${start})`);
      await namesItsSources(`the app's camera started (${start})`);
      await until(async () => yellow(await bob.evaluate(barColour, ann)), `the yellow bar of the app's camera in the browser (${start})`);
      // The browser's camera still reaches the app, which shows its own camera once.
      await appSeesBob(`the browser's camera beside the app's (${start})`);
      await until(async () => (await appTiles(`${ann} (You)`)).length === 1, `the own camera tile (${start})`);

      // Off and on again on the connection that now carries both cameras, each start a section
      // of its own.
      await click('Stop camera');
      await until(async () => (await bobTiles(ann)).length === 0, `the app's camera tile gone in the browser (${start})`);
      for (let turn = 1; turn <= CAMERA_TURNS; turn += 1) {
        await click('Start camera');
        await bobSeesAnn(`the app's camera started again in the browser (${start}, turn ${turn})`);
        await namesItsSources(`the app's camera started again (${start}, turn ${turn})`);
        await click('Stop camera');
        await until(async () => (await bobTiles(ann)).length === 0, `the app's camera tile gone again in the browser (${start}, turn ${turn})`);
      }

      // Leaving takes the call's pipeline and the app's place on the node with it.
      await click('Leave voice');
      await until(async () => (await app.invoke('call:resources', {})).value?.pipelines === 0, `no pipeline after leaving (${start})`);
      await until(async () => (await bob.evaluate(() => window.__voice.state())).participants.every((p) => p.local), `the browser alone in the call again (${start})`);
    }
  } catch (error) {
    await printDiagnostics(app, lateTrace);
    if (shots) writeFileSync(join(shots, 'desktop-vurma-call-late-camera-failed.png'), await app.screenshot().catch(() => Buffer.alloc(0)));
    throw error;
  } finally {
    // The browser's camera goes off for what follows.
    if ((await bob.evaluate(() => window.__voice.state()).catch(() => null))?.cameraOn) await bobCamera().catch(() => undefined);
    await app.stop();
  }
});

test('a desktop connection whose path went is made anew and both hear each other again, no one rejoining', async () => {
  const ann = `eve_${suffix}`;
  const { app, ui } = await appInTheRoom(ann, {
    TRELVO_CALL_TEST_TONE_HZ: String(DESKTOP_TONE),
    TRELVO_CALL_ICE_ADDRESSES: '127.0.0.1',
    TRELVO_CALL_TRACE: trace,
  });
  const engine = async (operation, args = {}) => {
    const answer = await app.invoke(`call:${operation}`, args);
    assert.equal(answer.ok, true, `${operation}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  };
  const tracks = async () => (await engine('heard')).tracks;
  const bobHears = async () => (await bob.evaluate(() => window.__voice.tones())).find((t) => t.username === ann) ?? null;
  const toneOf = (t) => t && { hz: t.frequency, db: t.peakDb };
  try {
    await until(() => app.execute(joinButton, ['Join 1 in voice']), 'the room preview of one in voice');
    await ui.clickFound(() => app.execute(joinButton, ['Join 1 in voice']), 'the join button');
    const before = await until(async () => {
      const [t] = await tracks();
      return t && near(toneOf(t), BROWSER_TONE) && t;
    }, `the browser's ${BROWSER_TONE} Hz in the app`, 60_000);
    await until(async () => near(await bobHears(), DESKTOP_TONE), `the app's ${DESKTOP_TONE} Hz in the browser`, 30_000);
    // Nothing reaches the app's connection any more, as after a Wi-Fi roam.
    const cutAt = Date.now();
    await engine('cutArrivals', { peer: before.peer, cut: true });
    await until(async () => {
      const now = await tracks();
      return now.length === 1 && now[0].peer !== before.peer && near(toneOf(now[0]), BROWSER_TONE);
    }, "the browser's tone in the app again, on a new connection", 60_000);
    const recovered = Date.now() - cutAt;
    await until(async () => near(await bobHears(), DESKTOP_TONE), "the app's tone in the browser again", 30_000);
    console.log(`# sound back ${recovered} ms after the cut`);
    // Within the engine's 5 s of quiet, the page's 15 s of a disconnected connection, a poll and a negotiation.
    assert.ok(recovered < 30_000, `sound came back only after ${recovered} ms`);
    const state = await bob.evaluate(() => window.__voice.state());
    assert.deepEqual(state.participants.map((p) => p.connection).sort(), ['connected', 'local']);
    await ui.clickFound(() => ui.find('button[aria-label="Leave voice"]'), 'Leave voice');
    await until(
      async () => (await bob.evaluate(() => window.__voice.state())).participants.every((p) => p.local),
      'the browser alone in the call again',
    );
  } catch (error) {
    await printDiagnostics(app, trace);
    throw error;
  } finally {
    await app.stop();
  }
});

test('an app whose GStreamer has no WebRTC elements previews the call, and a join answers the WebRTC sentence', async () => {
  const registry = join(scratch, 'empty-registry.bin');
  const { app, ui } = await appInTheRoom(`cy_${suffix}`, {
    GST_PLUGIN_SYSTEM_PATH_1_0: '',
    GST_PLUGIN_PATH_1_0: '',
    GST_REGISTRY_1_0: registry,
  });
  try {
    await app.waitFor(async () => app.execute(joinButton, ['Join 1 in voice']), 'the room preview of one in voice');
    if (shots) writeFileSync(join(shots, 'desktop-vurma-calls-preview.png'), await app.screenshot());
    await node.clearRequestLog();
    await ui.clickFound(() => app.execute(joinButton, ['Join 1 in voice']), 'the join button');
    await app.waitFor(async () => app.execute(`return document.querySelector('button.vurma-join-voice')?.title === arguments[0]`, [NO_WEBRTC]), 'the WebRTC sentence');
    await new Promise((r) => setTimeout(r, 1500));
    const joins = (await node.requestLog()).filter((r) => r.method === 'POST' && r.path.endsWith('/voice/join'));
    assert.deepEqual(joins, [], 'no join reached the node');
    if (shots) writeFileSync(join(shots, 'desktop-vurma-calls-refused.png'), await app.screenshot());
  } finally {
    await app.stop();
  }
});

/** Whether the page shows the no-WebRTC sentence anywhere: on the join button or in its text. */
const showsNoWebRtc = `return document.querySelector('button.vurma-join-voice')?.title === arguments[0] || document.body.innerText.includes(arguments[0])`;
/** Two frames of the page: what a click set off synchronously is on screen by then. */
const twoFrames = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true`;
const nodeJoins = async () => (await node.requestLog()).filter((r) => r.method === 'POST' && r.path.endsWith('/voice/join'));
const browserAlone = async () => (await bob.evaluate(() => window.__voice.state())).participants.every((p) => p.local);

test('a join pressed before the engine has said it can make calls waits for that answer, then joins once', async () => {
  const early = `early_${suffix}`;
  // The test build's engine holds its answer to the page's question until this file exists.
  const answerOnce = join(scratch, 'engine-may-answer');
  const { app, ui } = await appInTheRoom(early, {
    TRELVO_CALL_TEST_TONE_HZ: String(DESKTOP_TONE),
    TRELVO_CALL_ICE_ADDRESSES: '127.0.0.1',
    TRELVO_CALL_TEST_AVAILABLE_ONCE: answerOnce,
  });
  const bobHears = async () => (await bob.evaluate(() => window.__voice.tones())).find((t) => t.username === early) ?? null;
  try {
    await until(() => app.execute(joinButton, ['Join 1 in voice']), 'the room preview of one in voice');
    await node.clearRequestLog();
    await ui.clickFound(() => app.execute(joinButton, ['Join 1 in voice']), 'the join button');
    await app.execute(twoFrames);
    assert.equal(await app.execute(showsNoWebRtc, [NO_WEBRTC]), false, 'the sentence shown for a join pressed before the answer');
    assert.deepEqual(await nodeJoins(), [], 'a join reached the node before the engine answered');

    writeFileSync(answerOnce, '');
    await until(async () => near(await bobHears(), DESKTOP_TONE), `the app's ${DESKTOP_TONE} Hz in the browser`, 60_000);
    assert.equal(await app.execute(showsNoWebRtc, [NO_WEBRTC]), false);
    assert.equal((await nodeJoins()).length, 1, 'one join reached the node');
    await ui.clickFound(() => ui.find('button[aria-label="Leave voice"]'), 'Leave voice');
    await until(browserAlone, 'the browser alone in the call again');
    const answer = await app.invoke('call:resources', {});
    assert.deepEqual(answer.value, { pipelines: 0 }, 'nothing of the call left running');
  } finally {
    await app.stop();
  }
});

test('the app closed in the middle of a call with its camera on ends with status 0, its engine stopped before the process exits, and leaves the call', async () => {
  const fay = `fay_${suffix}`;
  // The driver starts the app through this script, which keeps the app's exit status and its
  // standard error.
  const status = join(scratch, 'closed-mid-call.status');
  const stderr = join(scratch, 'closed-mid-call.stderr');
  const starter = join(scratch, 'trelvo-keeping-its-status.sh');
  writeFileSync(starter, `#!/bin/sh\n"${process.env.TRELVO_BINARY}" "$@" 2>"${stderr}"\necho $? >"${status}"\n`, { mode: 0o755 });
  const { app, ui } = await appInTheRoom(fay, { TRELVO_CALL_TEST_TONE_HZ: String(DESKTOP_TONE), TRELVO_CALL_ICE_ADDRESSES: '127.0.0.1' }, starter);
  const appPids = () => app.appPids.flatMap((pid) => {
    try {
      return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
    } catch {
      return [];
    }
  });
  const started = appPids();
  const bobHears = async () => (await bob.evaluate(() => window.__voice.tones())).find((t) => t.username === fay) ?? null;
  const { click, bobSeesAnn } = callHelpers(app, ui, fay);
  try {
    assert.equal(started.length, 1, 'the app under its starter');
    await until(() => app.execute(joinButton, ['Join 1 in voice']), 'the room preview of one in voice');
    await ui.clickFound(() => app.execute(joinButton, ['Join 1 in voice']), 'the join button');
    await until(async () => near(await bobHears(), DESKTOP_TONE), `the app's ${DESKTOP_TONE} Hz in the browser`, 60_000);
    await click('Start camera');
    await bobSeesAnn("the app's camera in the browser");

    await ui.clickFound(() => ui.find('.window-control--close'), 'the close button of the title bar');
    // The app leaves the call before its window goes: the browser sees it go well before the
    // node would drop a participant gone silent (15 s).
    await until(browserAlone, 'the browser alone in the call again, the app having left it on close', 5_000);
    const code = await until(() => existsSync(status) && readFileSync(status, 'utf8').trim(), 'the app to exit', 30_000);
    assert.equal(code, '0', `the app's exit status; its standard error:\n${readFileSync(stderr, 'utf8').slice(-4000)}`);
    assert.doesNotMatch(readFileSync(stderr, 'utf8'), /call engine: still running/);
    for (const pid of started) assert.ok(!existsSync(`/proc/${pid}`), `the app's process ${pid} gone`);
    await until(async () => (await bob.evaluate(() => window.__voice.videos())).length === 0, "the app's camera tile gone in the browser");
  } finally {
    for (const pid of appPids()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    await app.stop();
  }
});
