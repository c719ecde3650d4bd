// The desktop app's native call engine against a real browser: the app (under Xvfb, through its
// call endpoints) and a headless Chromium with fake devices in a network namespace of this test's
// own, so each side has a non-loopback host address the other reaches over the veth pair. The test
// carries the signalling between them as the room host would. The app's sources are generated
// (a 523 Hz tone and SMPTE bars); Chromium's microphone plays a 660 Hz tone from a file.
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readlinkSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { udpSockets, until } from './call_checks.mjs';
import { makeTestHost } from './test_host.mjs';
import { AppSession } from './webdriver.mjs';
import { monoWav } from '../../web/e2e/fixtures/burstWav.mjs';

fileNeeds(appMissing());
const testHost = makeTestHost();
fileNeeds(!testHost && 'network namespaces are not available here');

const web = fileURLToPath(new URL('../../web/', import.meta.url));
const { chromium } = createRequire(join(web, 'package.json'))('playwright-core');

const DESKTOP_TONE = 523;
const BROWSER_TONE = 660;
const LOAD = 'call-engine-test';

// A steady tone, which Chromium's fake microphone plays in a loop.
function toneFile(dir, hz) {
  const path = join(dir, `tone-${hz}.wav`);
  writeFileSync(path, monoWav(4, (i, rate) => Math.sin((2 * Math.PI * hz * i) / rate) * 0.37));
  return path;
}

let app;
let browser;
let page;
let appPid;

async function call(operation, args = {}) {
  const answer = await app.invoke(`call:${operation}`, { ...args, load: LOAD });
  if (!answer.ok) throw new Error(`${operation}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

// Carries candidates both ways until stopped, and keeps the app's events for the checks.
const desktopEvents = [];
let relaying = true;
async function relay(peer) {
  let after = 0;
  while (relaying) {
    try {
      const answer = await app.invoke('call:events', { load: LOAD, after, holdMs: 500 });
      for (const event of answer.ok ? answer.value.events : []) {
        after = event.seq;
        desktopEvents.push(event);
        if (event.type === 'icecandidate' && event.candidate) {
          await page.evaluate((c) => window.addRemoteCandidate(c), event.candidate);
        }
      }
      const fromBrowser = await page.evaluate(() => window.candidates.splice(0));
      for (const candidate of fromBrowser) await call('addIceCandidate', { peer, candidate });
    } catch (error) {
      if (relaying) console.error(`relay: ${error.message}`);
    }
  }
}

async function negotiateFromDesktop(peer) {
  const { description: offer } = await call('createOffer', { peer });
  await call('setLocalDescription', { peer, description: offer });
  const answer = await page.evaluate(async (o) => {
    await window.peer.setRemoteDescription(o);
    for (const c of window.early.splice(0)) await window.peer.addIceCandidate(c);
    await window.peer.setLocalDescription();
    return { type: window.peer.localDescription.type, sdp: window.peer.localDescription.sdp };
  }, offer);
  const states = await call('setRemoteDescription', { peer, description: answer });
  assert.equal(states.signalingState, 'stable');
}

before(async () => {
  const dir = mkdtempSync(join(tmpdir(), 'trelvo-call-'));
  // Chromium runs inside the namespace; playwright talks to it over its pipe.
  const wrapper = join(dir, 'chromium-in-host');
  writeFileSync(wrapper, `#!/bin/sh\nexec ${testHost.commandPrefix.join(' ')} /usr/bin/chromium "$@"\n`);
  chmodSync(wrapper, 0o755);
  browser = await chromium.launch({
    executablePath: wrapper,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
      `--use-file-for-fake-audio-capture=${toneFile(dir, BROWSER_TONE)}`,
      // webrtcbin hands .local names to the system resolver, which has no mDNS here.
      '--disable-features=WebRtcHideLocalIpsWithMdns',
    ],
  });
  page = await browser.newPage();
  await page.route('http://localhost/**', (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>peer</title><body></body>' }),
  );
  await page.goto('http://localhost/peer');

  app = await AppSession.start({
    binary: process.env.TRELVO_BINARY,
    env: { TRELVO_CALL_TEST_TONE_HZ: String(DESKTOP_TONE), TRELVO_CALL_ICE_ADDRESSES: testHost.hostAddress },
  });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
  appPid = app.appPids?.find((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === process.env.TRELVO_BINARY;
    } catch {
      return false;
    }
  });
});

after(async () => {
  relaying = false;
  await browser?.close();
  await app?.stop();
  testHost?.remove();
});

test('the app and a browser hear and see each other, mute works, and leaving releases everything', async () => {
  assert.deepEqual(await call('available'), { available: true });
  const socketsBefore = appPid ? udpSockets(appPid) : 0;

  // The browser's side: a peer connection with its fake microphone and camera, and meters on
  // what it receives.
  await page.evaluate(async () => {
    window.candidates = [];
    window.early = [];
    window.peer = new RTCPeerConnection();
    // Candidates that come before the offer wait for it, as the call code's queue has them wait.
    window.addRemoteCandidate = (c) => (window.peer.remoteDescription ? window.peer.addIceCandidate(c) : window.early.push(c));
    window.peer.onicecandidate = (e) => e.candidate && window.candidates.push(e.candidate.toJSON());
    const own = await navigator.mediaDevices.getUserMedia({ audio: true, video: { width: 640, height: 360 } });
    for (const track of own.getTracks()) window.peer.addTrack(track, own);
    window.received = [];
    window.streamIds = [];
    window.peer.ontrack = (e) => {
      window.received.push(e.track);
      window.streamIds.push(...e.streams.map((stream) => stream.id));
    };
    window.audio = new AudioContext();
    window.dominant = () => {
      const track = window.received.find((t) => t.kind === 'audio');
      if (!track) return null;
      if (!window.analyser) {
        window.analyser = window.audio.createAnalyser();
        window.analyser.fftSize = 8192;
        window.audio.createMediaStreamSource(new MediaStream([track])).connect(window.analyser);
        window.sink = new Audio();
        window.sink.srcObject = new MediaStream([track]);
        window.sink.muted = true;
        window.sink.play().catch(() => undefined);
      }
      const bins = new Float32Array(window.analyser.frequencyBinCount);
      window.analyser.getFloatFrequencyData(bins);
      let best = 0;
      for (let i = 1; i < bins.length; i += 1) if (bins[i] > bins[best]) best = i;
      return { hz: (best * window.audio.sampleRate) / window.analyser.fftSize, db: bins[best] };
    };
  });

  const mic = await call('capture', { kind: 'microphone' });
  const { peer } = await call('createPeer', { configuration: { iceServers: [] } });
  await call('addTrack', { peer, track: mic.id, stream: 'desktop-stream' });
  const relayed = relay(peer);
  await negotiateFromDesktop(peer);

  await until(() => desktopEvents.some((e) => e.type === 'connectionstatechange' && e.states.connectionState === 'connected'), 'the app connected');
  await until(() => page.evaluate(() => window.peer.connectionState === 'connected'), 'the browser connected');

  // The browser hears the app's tone, grouped in the stream the app named.
  await until(async () => {
    const d = await page.evaluate(() => window.dominant());
    return d && Math.abs(d.hz - DESKTOP_TONE) < 15 && d.db > -70;
  }, 'the app tone in the browser');
  assert.deepEqual(await page.evaluate(() => window.streamIds), ['desktop-stream']);

  // The app hears the browser's tone on the browser's track.
  const audioIn = await until(() => desktopEvents.find((e) => e.type === 'track' && e.track.kind === 'audio'), 'the browser audio track');
  await until(async () => {
    const probe = await call('probe', { track: audioIn.track.id });
    return probe.frequency && Math.abs(probe.frequency - BROWSER_TONE) < 30 && probe.peakDb > -50;
  }, 'the browser tone in the app');

  // Muting the app's microphone silences its tone in the browser.
  await call('track', { track: mic.id, enabled: false });
  await until(async () => {
    const d = await page.evaluate(() => window.dominant());
    return d && d.db < -90;
  }, 'silence in the browser');
  await call('track', { track: mic.id, enabled: true });
  await until(async () => {
    const d = await page.evaluate(() => window.dominant());
    return d && Math.abs(d.hz - DESKTOP_TONE) < 15 && d.db > -70;
  }, 'the app tone again');

  // The app's camera, added in the call, renegotiates and plays in the browser.
  const camera = await call('capture', { kind: 'camera' });
  await call('addTrack', { peer, track: camera.id, stream: 'desktop-stream' });
  await negotiateFromDesktop(peer);
  await until(() => page.evaluate(() => window.received.some((t) => t.kind === 'video')), 'the app camera in the browser');
  const painted = await page.evaluate(async () => {
    const track = window.received.find((t) => t.kind === 'video');
    const video = document.createElement('video');
    video.muted = true;
    video.srcObject = new MediaStream([track]);
    document.body.append(video);
    await video.play();
    let frames = 0;
    await new Promise((resolve) => {
      const count = () => {
        frames += 1;
        if (frames < 10) video.requestVideoFrameCallback(count);
        else resolve();
      };
      video.requestVideoFrameCallback(count);
      setTimeout(resolve, 15000);
    });
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const g = canvas.getContext('2d');
    g.drawImage(video, 0, 0);
    // The first two SMPTE bars, white and yellow, a quarter down.
    const at = (bar) => [...g.getImageData(Math.round(((2 * bar + 1) * canvas.width) / 14), Math.round(canvas.height / 4), 1, 1).data.slice(0, 3)];
    return { frames, width: video.videoWidth, white: at(0), yellow: at(1) };
  });
  assert.equal(painted.frames, 10, JSON.stringify(painted));
  assert.equal(painted.width, 1280);
  const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) < 48);
  assert.ok(near(painted.white, [255, 255, 255]), JSON.stringify(painted));
  assert.ok(near(painted.yellow, [255, 255, 0]), JSON.stringify(painted));

  // The browser's camera, which the app's video section carries from this negotiation on, comes
  // to the app page as JPEG frames that keep changing.
  const videoIn = await until(() => desktopEvents.find((e) => e.type === 'track' && e.track.kind === 'video'), 'the browser video track');
  // The first frames may still be at the size before the tile's; the next are at the tile's.
  const first = await until(async () => {
    const { frame } = await call('frame', { track: videoIn.track.id, after: 0, width: 320, height: 180 });
    return frame?.width === 320 && frame;
  }, 'a frame at the tile size');
  const second = await until(async () => (await call('frame', { track: videoIn.track.id, after: first.seq, width: 320, height: 180 })).frame, 'a newer frame');
  assert.ok(second.seq > first.seq);
  assert.equal(second.width, 320);
  assert.notEqual(second.jpeg, first.jpeg);

  // Leave: the browser's side closes too, then nothing of the call stays in the app.
  relaying = false;
  await relayed;
  await call('closePeer', { peer });
  await call('stopTrack', { track: camera.id });
  await call('stopTrack', { track: mic.id });
  await call('release');
  assert.deepEqual(await app.invoke('call:resources', { load: LOAD }), { ok: true, value: { pipelines: 0 } });
  if (appPid) await until(() => udpSockets(appPid) <= socketsBefore, 'the app UDP sockets back to their count', 10_000);
});

// The browser's side of a renegotiation it starts: its offer, the app's answer.
async function negotiateFromBrowser(peer) {
  const offer = await page.evaluate(async () => {
    await window.peer.setLocalDescription();
    return { type: 'offer', sdp: window.peer.localDescription.sdp };
  });
  const { description: answer } = await call('setRemoteDescription', { peer, description: offer }).then(() => call('createAnswer', { peer }));
  const states = await call('setLocalDescription', { peer, description: answer });
  assert.equal(states.signalingState, 'stable');
  await page.evaluate(async (a) => {
    await window.peer.setRemoteDescription(a);
    for (const c of window.early.splice(0)) await window.peer.addIceCandidate(c);
  }, answer);
  assert.equal(await page.evaluate(() => window.peer.signalingState), 'stable');
}

/**
 * A fresh browser peer with its fake microphone (and camera when `withCamera`), and an app peer
 * sending the app's microphone, with candidates relayed between them. `window.videoFrames()`
 * counts up to five frames the browser shows of the newest video track it received, and
 * `addCamera`/`removeCamera` put the browser's camera on the connection and take it off.
 */
async function startCall(withCamera) {
  desktopEvents.length = 0;
  relaying = true;
  await page.evaluate(async (camera) => {
    window.candidates = [];
    window.early = [];
    window.peer = new RTCPeerConnection();
    window.addRemoteCandidate = (c) => (window.peer.remoteDescription ? window.peer.addIceCandidate(c) : window.early.push(c));
    window.peer.onicecandidate = (e) => e.candidate && window.candidates.push(e.candidate.toJSON());
    window.own = await navigator.mediaDevices.getUserMedia({ audio: true, video: { width: 640, height: 360 } });
    window.peer.addTrack(window.own.getAudioTracks()[0], window.own);
    window.addCamera = () => {
      window.cameraSender = window.peer.addTrack(window.own.getVideoTracks()[0], window.own);
    };
    window.removeCamera = () => window.peer.removeTrack(window.cameraSender);
    if (camera) window.addCamera();
    window.received = [];
    window.peer.ontrack = (e) => window.received.push(e.track);
    window.videoFrames = async () => {
      const track = window.received.filter((t) => t.kind === 'video').at(-1);
      if (!track) return 0;
      const video = document.createElement('video');
      video.muted = true;
      video.srcObject = new MediaStream([track]);
      // play() waits for a first frame, which a track that never flows does not bring.
      video.play().catch(() => undefined);
      let frames = 0;
      await new Promise((resolve) => {
        const count = () => {
          frames += 1;
          if (frames < 5) video.requestVideoFrameCallback(count);
          else resolve();
        };
        video.requestVideoFrameCallback(count);
        setTimeout(resolve, 5000);
      });
      video.remove();
      return frames;
    };
  }, withCamera);
  const mic = await call('capture', { kind: 'microphone' });
  const { peer } = await call('createPeer', { configuration: { iceServers: [] } });
  await call('addTrack', { peer, track: mic.id, stream: 'desktop-stream' });
  return { peer, mic, relayed: relay(peer) };
}

/** Leaves the call `startCall` began, stopping `tracks`; nothing of it stays in the app. */
async function endCall({ peer, relayed }, tracks) {
  relaying = false;
  await relayed;
  await call('closePeer', { peer });
  for (const track of tracks) await call('stopTrack', { track: track.id });
  await call('release');
  assert.deepEqual(await app.invoke('call:resources', { load: LOAD }), { ok: true, value: { pipelines: 0 } });
}

const browserSees = async (what) => until(async () => (await page.evaluate(() => window.videoFrames())) >= 5, what);

test('cameras come and go on both sides in either order, each renegotiation ending stable with its video flowing', async () => {
  // The browser starts with its microphone only; its camera is added and removed in the call.
  const started = await startCall(false);
  const { peer } = started;
  await negotiateFromDesktop(peer);
  await until(() => page.evaluate(() => window.peer.connectionState === 'connected'), 'the browser connected');

  // New frames keep coming on the newest video track the app received.
  const appSees = async (what) => {
    const track = await until(() => desktopEvents.findLast((e) => e.type === 'track' && e.track.kind === 'video'), what);
    const first = await until(async () => (await call('frame', { track: track.track.id, after: 0, width: 160, height: 90 })).frame, `${what}: a frame`);
    const next = await until(async () => (await call('frame', { track: track.track.id, after: first.seq, width: 160, height: 90 })).frame, `${what}: a newer frame`);
    assert.notEqual(next.jpeg, first.jpeg, what);
  };
  const videoTracks = () => desktopEvents.filter((e) => e.type === 'track' && e.track.kind === 'video').length;
  // The app's camera first; then the browser's, which Chromium puts on the app's video section.
  let camera = await call('capture', { kind: 'camera' });
  let sender = (await call('addTrack', { peer, track: camera.id, stream: 'desktop-stream' })).sender;
  await negotiateFromDesktop(peer);
  await browserSees('the app camera in the browser');
  await page.evaluate(() => window.addCamera());
  await negotiateFromBrowser(peer);
  await appSees('the browser camera in the app, on the app video section');
  await browserSees('the app camera still in the browser');

  for (let turn = 0; turn < 2; turn += 1) {
    // The browser's camera off and on again, by its own offers.
    const before = videoTracks();
    const mark = desktopEvents.length;
    await page.evaluate(() => window.removeCamera());
    await negotiateFromBrowser(peer);
    await until(() => desktopEvents.slice(mark).some((e) => e.type === 'trackremoved'), `the browser camera ended in the app (turn ${turn})`);
    await page.evaluate(() => window.addCamera());
    await negotiateFromBrowser(peer);
    await until(() => videoTracks() > before, `the browser camera again in the app (turn ${turn})`);
    await appSees(`the browser camera's frames again (turn ${turn})`);

    // The app's camera off and on again, by the app's offers.
    const received = await page.evaluate(() => window.received.length);
    await call('removeTrack', { peer, sender });
    await call('stopTrack', { track: camera.id });
    await negotiateFromDesktop(peer);
    camera = await call('capture', { kind: 'camera' });
    sender = (await call('addTrack', { peer, track: camera.id, stream: 'desktop-stream' })).sender;
    await negotiateFromDesktop(peer);
    await until(() => page.evaluate((n) => window.received.length > n, received), `a new app camera track in the browser (turn ${turn})`);
    await browserSees(`the app camera again in the browser (turn ${turn})`);
  }
  const states = await call('getStates', { peer });
  assert.equal(states.connectionState, 'connected');

  await endCall(started, [camera, started.mic]);
});

test('the browser camera first, then the app camera: the app offers its own section and both see each other', async () => {
  const started = await startCall(true);
  const { peer } = started;
  // The browser offers first, with its camera.
  await negotiateFromBrowser(peer);
  await until(() => desktopEvents.some((e) => e.type === 'track' && e.track.kind === 'video'), 'the browser camera in the app');
  const camera = await call('capture', { kind: 'camera' });
  await call('addTrack', { peer, track: camera.id, stream: 'desktop-stream' });
  await negotiateFromDesktop(peer);
  await browserSees('the app camera in the browser');
  await endCall(started, [camera, started.mic]);
});

test('without GStreamer plugins the engine says so, and a call cannot start', async () => {
  const registry = join(mkdtempSync(join(tmpdir(), 'trelvo-gst-')), 'registry.bin');
  const bare = await AppSession.start({
    binary: process.env.TRELVO_BINARY,
    env: { GST_PLUGIN_PATH: '', GST_PLUGIN_SYSTEM_PATH: '', GST_REGISTRY: registry },
  });
  try {
    await bare.waitFor(async () => bare.execute(`return document.readyState === 'complete'`), 'the page');
    assert.deepEqual(await bare.invoke('call:available', { load: LOAD }), { ok: true, value: { available: false } });
    for (const [operation, args] of [['createPeer', {}], ['capture', { kind: 'microphone' }]]) {
      assert.deepEqual(await bare.invoke(`call:${operation}`, { ...args, load: LOAD }), {
        ok: false,
        value: 'This device does not provide WebRTC media access.',
      });
    }
  } finally {
    await bare.stop();
  }
});
