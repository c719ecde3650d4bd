// The desktop app in a call of three, against the real account service and a node: the app (a
// 523 Hz test tone for a microphone, its native call engine) beside two browser peers (headless
// Chromium, the real call code, 660 and 410 Hz from files). The engine hears both tones on two
// remote tracks of two connections and each browser hears the app; the app's camera shows in both
// browsers' tiles; one browser leaving leaves the other two talking and takes its connection,
// tracks and sockets with it; leaving releases the pipeline, the sockets and, by the GStreamer
// leaks tracer, every object the call made. A page reload in the middle of a call leaves the same
// nothing behind, and the reloaded page joins again. Signals a member forges (descriptions whose sdp
// is no text, broken candidates, junk) end neither the app nor the call.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { accountServiceForTests, registerDesktopAccount, serviceMissing } from './account_service.mjs';
import { newNodeSecret, nodeServiceMissing, nodeServicesForTests } from './node_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import {
  CHROMIUM, appInTheRoom, appPidOf, barColour, browserPeer, joinButton, near, servePages, serviceApi, showTheSpace,
  udpSockets, until, untilRead, yellow,
} from './call_checks.mjs';

fileNeeds(appMissing() ?? serviceMissing() ?? nodeServiceMissing() ?? (existsSync(CHROMIUM) ? null : `no Chromium at ${CHROMIUM}`));

const DESKTOP_TONE = 523;
// Each tone well inside one of the probe's 50 Hz bands: the browser's fake microphone plays its
// file a few per cent fast, which takes a tone near a band's upper edge into the next band.
const TONES = { bob: 660, cat: 410 };
const suffix = `${process.pid % 100000}`;
const secret = newNodeSecret();
const account = accountServiceForTests({ nodeSecret: secret });
const dovns = nodeServicesForTests({ account, secret, names: ['Mesh Dovn'] });
const shots = process.env.TRELVO_SCREENSHOTS_DIR;
const scratch = mkdtempSync(join(tmpdir(), 'trelvo-call-mesh-'));
const trace = join(scratch, 'engine-trace.txt');
const ann = `ann_${suffix}`;

let server;
let spaceId;
let roomId;
const peers = {};
let app;
let ui;
let appPid;
let socketsAtStart = 0;

before(async () => {
  await dovns.ready();
  const service = await account.ready();
  const api = serviceApi(service);
  const keys = {};
  for (const who of Object.keys(TONES)) keys[who] = await registerDesktopAccount(service, `${who}_${suffix}`);
  const nodes = await api(keys.bob, 'GET', '/api/nodes');
  const created = await api(keys.bob, 'POST', '/api/vurma/spaces', { name: 'Calls', description: '', storage: 'private', nodeId: nodes.nodes[0].id });
  spaceId = created.space.id;
  roomId = (await api(keys.bob, 'GET', `/api/vurma/spaces/${spaceId}`)).detail.rooms[0].id;
  await api(keys.cat, 'POST', '/api/vurma/join', { inviteCode: created.inviteCode });
  server = await servePages();
  for (const who of Object.keys(TONES)) peers[who] = await browserPeer({ server, api, key: keys[who], hz: TONES[who], scratch });
  ({ app, ui } = await appInTheRoom({
    account,
    scratch,
    inviteCode: created.inviteCode,
    name: ann,
    env: {
      TRELVO_CALL_TEST_TONE_HZ: String(DESKTOP_TONE),
      TRELVO_CALL_ICE_ADDRESSES: '127.0.0.1',
      TRELVO_CALL_TRACE: trace,
      // The engine reads the tracer's checkpoints through its test endpoint.
      GST_TRACERS: 'leaks',
    },
  }));
  appPid = appPidOf(app);
  assert.ok(appPid, 'the app process is known');
  socketsAtStart = udpSockets(appPid);
  // The node learns of the room with the service's next announcement.
  const join = (who) => until(() => peers[who].page.evaluate(([s, r]) => window.__voice.join(s, r), [spaceId, roomId]), `${who} in the call`, 20_000);
  await join('bob');
  // A first call with Bob, camera on, warms what GStreamer makes once for a process and keeps
  // (element classes' pad templates, static caps, device providers, the system clock, the DTLS
  // agent), so that the calls the tracer watches leave nothing of their own.
  await explained(async () => {
    await until(() => app.execute(joinButton, ['Join 1 in voice']), 'the room preview of Bob in voice');
    await ui.clickFound(() => app.execute(joinButton, ['Join 1 in voice']), 'the join button');
    await untilRead(engineHears, (tracks) => tracks.length === 1 && near(tracks[0], TONES.bob), "Bob's tone in the app", 60_000);
    await click('Start camera');
    await seesTheAppCamera('bob');
    await click('Leave voice');
    await until(async () => (await engine('resources')).pipelines === 0, 'no pipeline after the first call');
  });
  await join('cat');
});

after(async () => {
  await app?.stop();
  for (const peer of Object.values(peers)) await peer.browser.close().catch(() => undefined);
  await server?.close();
});

async function engine(operation, args = {}) {
  const answer = await app.invoke(`call:${operation}`, args);
  assert.equal(answer.ok, true, `${operation}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

/** The remote audio tracks the engine plays, with their connection and what its probe hears. */
const engineHears = async () => (await engine('heard')).tracks.map((t) => ({ peer: t.peer, hz: t.frequency, db: t.peakDb }));
const hears = (who) => async () => (await peers[who].page.evaluate(() => window.__voice.tones())).find((t) => t.username === ann) ?? null;
const annVideo = (who) => async () => (await peers[who].page.evaluate(() => window.__voice.videos())).find((v) => v.username.startsWith(ann)) ?? null;
const click = (label) => ui.clickFound(() => ui.find(`button[aria-label="${label}"]`), label);
const elements = async () => (await engine('resources')).elements ?? {};

/** The browser's tile of the app's camera: it has frames, keeps getting new ones, and shows the bars. */
async function seesTheAppCamera(who) {
  const first = await until(async () => {
    const v = await annVideo(who)();
    return v && v.width > 0 && v.frames > 0 && v;
  }, `the app's camera in ${who}'s tile`);
  await until(async () => ((await annVideo(who)())?.frames ?? 0) > first.frames + 10, `new frames of the app's camera in ${who}'s tile`);
  await until(async () => yellow(await peers[who].page.evaluate(barColour, ann)), `the yellow bar in ${who}'s tile`);
}

/** Waits until the tracer's objects made since its start are all gone; fails listing those left. */
async function nothingLeft(what) {
  let left = {};
  const end = Date.now() + 20_000;
  while (Date.now() < end) {
    left = await engine('leaks');
    if (Object.keys(left.alive).length === 0) return;
    await new Promise((r) => setTimeout(r, 300));
  }
  assert.fail(`GStreamer objects left after ${what}: ${JSON.stringify(left.alive)} at ${JSON.stringify(left.addresses)}`);
}

/** After a call: no pipeline, the app's UDP sockets back to their count, no object left. */
async function released(what) {
  await until(async () => (await engine('resources')).pipelines === 0, `no pipeline after ${what}`);
  await until(() => udpSockets(appPid) <= socketsAtStart, `the app's UDP sockets back to ${socketsAtStart} after ${what}`);
  await nothingLeft(what);
}

async function explained(run) {
  try {
    await run();
  } catch (error) {
    if (existsSync(trace)) console.error(`engine trace:\n${readFileSync(trace, 'utf8').split('\n').filter((l) => !/ (playout|addIceCandidate)/.test(l)).slice(-120).join('\n')}`);
    for (const [who, peer] of Object.entries(peers)) {
      console.error(`${who}: ${JSON.stringify(await peer.page.evaluate(() => window.__voice.diagnose()).catch((e) => String(e)))}`);
    }
    if (shots) writeFileSync(join(shots, 'desktop-vurma-call-mesh-failed.png'), await app.screenshot().catch(() => Buffer.alloc(0)));
    // The next case starts from no call.
    await app.execute(`document.querySelector('button[aria-label="Leave voice"]')?.click(); return true;`).catch(() => undefined);
    throw error;
  }
}

test('the desktop app in a call with two browsers: each hears and sees the app, the app hears both, one leaving leaves the others talking, and leaving leaves nothing', () =>
  explained(async () => {
    assert.deepEqual(await engine('resources'), { pipelines: 0 });
    assert.equal((await engine('leaks', { start: true })).tracking, true, 'the leaks tracer is running');
    await until(() => app.execute(joinButton, ['Join 2 in voice']), 'the room preview of two in voice');
    await ui.clickFound(() => app.execute(joinButton, ['Join 2 in voice']), 'the join button');

    // Two remote tracks on two connections, one per browser, each with its own tone.
    const heard = await untilRead(engineHears, (tracks) => {
      const bob = tracks.find((t) => near(t, TONES.bob));
      const cat = tracks.find((t) => near(t, TONES.cat));
      return tracks.length === 2 && bob && cat && bob.peer !== cat.peer;
    }, `both browsers' tones (${TONES.bob} and ${TONES.cat} Hz) in the app`, 60_000);
    assert.ok(heard.every((t) => Math.abs(t.hz - DESKTOP_TONE) > 30), 'the app does not hear itself');
    for (const who of Object.keys(TONES)) {
      await until(async () => near(await hears(who)(), DESKTOP_TONE), `the app's ${DESKTOP_TONE} Hz in ${who}'s browser`);
    }

    await click('Start camera');
    for (const who of Object.keys(TONES)) await seesTheAppCamera(who);
    if (shots) {
      mkdirSync(shots, { recursive: true });
      writeFileSync(join(shots, 'desktop-vurma-call-mesh.png'), await app.screenshot());
    }
    const withBoth = await elements();
    assert.equal(withBoth.webrtcbin, 2);
    const socketsWithBoth = udpSockets(appPid);

    // Cat leaves: her connection, her track and her sockets go; Bob and the app go on talking.
    await peers.cat.page.evaluate(() => window.__voice.leave());
    await untilRead(engineHears, (tracks) => tracks.length === 1 && near(tracks[0], TONES.bob), 'only Bob heard in the app after Cat left');
    await untilRead(elements, (e) => e.webrtcbin === 1 && e.opusdec === 1 && e.rtpopuspay === 1 && e.rtpvp8pay === 1,
      "one connection's elements after Cat left");
    await until(() => udpSockets(appPid) < socketsWithBoth, `fewer than the ${socketsWithBoth} UDP sockets of two connections`);
    await until(async () => near(await hears('bob')(), DESKTOP_TONE), 'the app still heard by Bob');
    await seesTheAppCamera('bob');

    await click('Leave voice');
    await released('leaving');
    await until(async () => (await peers.bob.page.evaluate(() => window.__voice.state())).participants.every((p) => p.local), 'Bob alone in the call');
  }));

test('a page reload in the middle of a call leaves nothing running, and the reloaded page joins again', () =>
  explained(async () => {
    assert.deepEqual(await engine('resources'), { pipelines: 0 });
    await engine('leaks', { start: true });
    await until(() => app.execute(joinButton, ['Join 1 in voice']), 'the room preview of Bob in voice');
    await ui.clickFound(() => app.execute(joinButton, ['Join 1 in voice']), 'the join button');
    await untilRead(engineHears, (tracks) => tracks.length === 1 && near(tracks[0], TONES.bob), "Bob's tone in the app", 60_000);
    await until(async () => near(await hears('bob')(), DESKTOP_TONE), 'the app heard by Bob');
    await click('Start camera');
    await seesTheAppCamera('bob');

    await app.execute(`window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;`);
    await until(async () => app.execute(`return !window.__beforeReload && document.readyState === 'complete'`).catch(() => false), 'the reloaded page');
    // Whether or not the new document ever asks the engine anything, the old one's call is gone.
    await released('the reload');
    await until(async () => (await peers.bob.page.evaluate(() => window.__voice.state())).participants.every((p) => p.local), 'Bob alone after the reload');

    await showTheSpace(app, ui);
    await until(() => app.execute(joinButton, ['Join 1 in voice']), 'the room preview after the reload');
    await ui.clickFound(() => app.execute(joinButton, ['Join 1 in voice']), 'the join button after the reload');
    await untilRead(engineHears, (tracks) => tracks.length === 1 && near(tracks[0], TONES.bob), "Bob's tone in the app after the reload", 60_000);
    await until(async () => near(await hears('bob')(), DESKTOP_TONE), 'the app heard by Bob after the reload');
    await click('Leave voice');
    await released('leaving the call joined after the reload');
  }));

test('signals a member forges (a description whose sdp is no text, broken candidates, junk, an unknown type) end no app and no call', () =>
  explained(async () => {
    await until(() => app.execute(joinButton, ['Join 1 in voice']), 'the room preview of Bob in voice');
    await ui.clickFound(() => app.execute(joinButton, ['Join 1 in voice']), 'the join button');
    await untilRead(engineHears, (tracks) => tracks.length === 1 && near(tracks[0], TONES.bob), "Bob's tone in the app", 60_000);
    await until(async () => near(await hears('bob')(), DESKTOP_TONE), 'the app heard by Bob');
    const pid = appPidOf(app);

    const forged = [
      ['offer', JSON.stringify({ type: 'offer', sdp: 5 })],
      ['offer', JSON.stringify({ type: 'offer', sdp: { a: 1 } })],
      ['answer', JSON.stringify({ type: 'answer', sdp: true })],
      ['offer', JSON.stringify({ type: 7, sdp: 'v=0' })],
      ['ice', JSON.stringify({ candidate: 7, sdpMLineIndex: '0' })],
      ['ice', JSON.stringify([1, 2, 3])],
      ['offer', 'not json at all'],
      ['offer', JSON.stringify({ type: 'offer', sdp: 'x'.repeat(60_000) })],
      ['bogus', JSON.stringify({ hello: 'world' })],
    ];
    const refused = [];
    for (const [type, payload] of forged) {
      // The room host itself refuses a signal of an unknown type; the rest it relays as they are.
      const sent = await peers.bob.page.evaluate(([to, t, p]) => window.__voice.sendRaw(to, t, p).then(() => null, (e) => String(e)), [ann, type, payload]);
      if (sent) refused.push(type);
    }
    assert.deepEqual(refused, ['bogus'], 'the host relays every forged signal of a known type');
    // The app's page polls the host every 800 ms: a few polls later every forged signal has arrived.
    await new Promise((r) => setTimeout(r, 4_000));

    assert.equal(appPidOf(app), pid, 'the app process is the same one');
    assert.equal(await app.execute('return 1 + 1'), 2, 'the app page still answers');
    assert.equal((await engine('resources')).pipelines, 1, 'the call is still running');
    // Both ways still: the same connection carries the tones.
    await untilRead(engineHears, (tracks) => tracks.length === 1 && near(tracks[0], TONES.bob), "Bob's tone in the app after the forged signals");
    await until(async () => near(await hears('bob')(), DESKTOP_TONE), 'the app heard by Bob after the forged signals');
    const state = await peers.bob.page.evaluate(() => window.__voice.state());
    assert.ok(state.participants.some((p) => p.username === ann && p.connection === 'connected'), `Bob still connected to the app: ${JSON.stringify(state.participants)}`);

    await click('Leave voice');
    await released('leaving after the forged signals');
  }));
