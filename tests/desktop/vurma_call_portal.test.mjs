// Screen sharing in the desktop form through the desktop's screen-cast portal: a stand-in portal
// on the test's session bus (stand_in_portal.py, its own PipeWire daemon showing one solid colour)
// answers the app's engine. The real app, in a call with a browser peer (headless Chromium, the
// real call code), shares with no chooser of its own: the portal's pick, captured from PipeWire,
// shows its colour in the browser's tile and the app's own, and stopping the share closes the
// portal's session. The system ending the share from its own control ends it in the call; a
// chooser closed in the portal shares nothing and shows no error; a portal that fails says so.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { accountServiceForTests, registerDesktopAccount, serviceMissing } from './account_service.mjs';
import { newNodeSecret, nodeServiceMissing, nodeServicesForTests } from './node_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { CHROMIUM, appInTheRoom as appInSpace, barColour, browserPeer, joinButton, near, servePages, serviceApi, until } from './call_checks.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const COLOUR = 'c030b0'; // the stand-in's picture
const shown = (rgb) => rgb && Math.abs(rgb[0] - 0xc0) < 40 && Math.abs(rgb[1] - 0x30) < 40 && Math.abs(rgb[2] - 0xb0) < 40;

/** What the stand-in portal needs and lacks here, or null. */
function portalMissing() {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) return 'there is no session bus';
  for (const tool of ['pipewire', 'pw-link', 'pw-dump']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) return `no ${tool} (pipewire-bin)`;
  }
  const check = spawnSync(PYTHON, [
    '-c',
    "import gi, sys; gi.require_version('Gst', '1.0'); from gi.repository import Gst, Gio; Gst.init(None); " +
      "sys.exit(0 if Gst.ElementFactory.find('pipewiresink') and Gst.ElementFactory.find('pipewiresrc') else 1)",
  ]);
  return check.status === 0 ? null : 'no python3 with GObject introspection, GStreamer and its PipeWire elements';
}

fileNeeds(
  appMissing() ?? serviceMissing() ?? nodeServiceMissing() ?? (existsSync(CHROMIUM) ? null : `no Chromium at ${CHROMIUM}`) ?? portalMissing(),
);

const suffix = `${process.pid % 100000}`;
const secret = newNodeSecret();
const account = accountServiceForTests({ nodeSecret: secret });
const dovns = nodeServicesForTests({ account, secret, names: ['Portal Dovn'] });
const shots = process.env.TRELVO_SCREENSHOTS_DIR;
const scratch = mkdtempSync(join(tmpdir(), 'trelvo-portal-'));
const trace = join(scratch, 'engine-trace.txt');
if (shots) mkdirSync(shots, { recursive: true });

/** The stand-in portal until `stop`: what it was asked, in order, and a way to change its answer. */
async function standInPortal() {
  const child = spawn(PYTHON, [join(here, 'stand_in_portal.py'), '--colour', COLOUR], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let rest = '';
  child.stdout.on('data', (d) => {
    const text = rest + String(d);
    const parts = text.split('\n');
    rest = parts.pop();
    for (const part of parts) if (part.trim()) lines.push(JSON.parse(part));
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  await Promise.race([
    until(() => lines.some((l) => l.ready), 'the stand-in portal ready', 30_000),
    exited.then((code) => Promise.reject(new Error(`the stand-in portal exited with ${code}`))),
  ]);
  return {
    lines,
    calls: (name) => lines.filter((l) => l.call === name),
    tell: (line) => child.stdin.write(`${line}\n`),
    stop: async () => {
      child.stdin.end();
      const timer = setTimeout(() => child.kill(), 10_000);
      await exited;
      clearTimeout(timer);
    },
  };
}

let service;
let server;
let browser;
let bob;
let spaceId;
let roomId;
let inviteCode;
let portal;

before(async () => {
  await dovns.ready();
  service = await account.ready();
  const api = serviceApi(service);
  const key = await registerDesktopAccount(service, `bob_${suffix}`);
  const nodes = await api(key, 'GET', '/api/nodes');
  const created = await api(key, 'POST', '/api/vurma/spaces', { name: 'Calls', description: '', storage: 'private', nodeId: nodes.nodes[0].id });
  spaceId = created.space.id;
  inviteCode = created.inviteCode;
  roomId = (await api(key, 'GET', `/api/vurma/spaces/${spaceId}`)).detail.rooms[0].id;
  server = await servePages();
  ({ browser, page: bob } = await browserPeer({ server, api, key, hz: 660, scratch }));
  await until(() => bob.evaluate(([s, r]) => window.__voice.join(s, r), [spaceId, roomId]), 'the browser peer in the call', 20_000);
  portal = await standInPortal();
});

after(async () => {
  await portal?.stop();
  await browser?.close().catch(() => undefined);
  await server?.close();
});

test('the desktop app shares what the portal picks, with no chooser of its own; a cancel there shares nothing', async () => {
  const ann = `ann_${suffix}`;
  const { app, ui } = await appInSpace({
    account,
    scratch,
    inviteCode,
    name: ann,
    env: { TRELVO_CALL_TEST_TONE_HZ: '523', TRELVO_CALL_ICE_ADDRESSES: '127.0.0.1', TRELVO_CALL_TRACE: trace },
  });
  const click = (label) => ui.clickFound(() => ui.find(`button[aria-label="${label}"]`), label);
  const button = (label) => app.execute(`return document.querySelector('button[aria-label="${label}"]') !== null`);
  const bobTiles = async () => (await bob.evaluate(() => window.__voice.videos())).filter((v) => v.username.startsWith(ann));
  const appChooser = `return document.querySelector('.screen-source') !== null`;
  // Every sentence the panel's error line showed since the last look: a signalling poll clears
  // the line again soon after, so it is watched rather than read.
  const watchErrors = () =>
    app.execute(`window.__shownErrors = [];
      window.__errorWatch?.disconnect();
      const note = () => { const t = document.querySelector('.voice-error')?.textContent; if (t && window.__shownErrors.at(-1) !== t) window.__shownErrors.push(t); };
      window.__errorWatch = new MutationObserver(note);
      window.__errorWatch.observe(document.body, { subtree: true, childList: true, characterData: true });
      note();
      return true`);
  const shownErrors = () => app.execute('return window.__shownErrors');
  const ownScreen = () => app.execute(`return (${barColour})(arguments[0])`, [`${ann} (You)`]);
  // Shares and waits for the portal's colour on both sides; the page's chooser never shows.
  const share = async (what) => {
    await click('Share screen');
    await until(async () => {
      assert.equal(await app.execute(appChooser), false, 'the page showed a chooser of its own');
      const tiles = await bobTiles();
      return tiles.length === 1 && tiles[0].frames > 10;
    }, `${what}: the app's share in the browser`);
    await until(async () => shown(await bob.evaluate(barColour, ann)), `${what}: the portal's colour in the browser's tile`);
    await until(async () => shown(await ownScreen()), `${what}: the portal's colour in the own tile`);
  };

  try {
    await until(() => app.execute(joinButton, ['Join 1 in voice']), 'the room preview of one in voice');
    await ui.clickFound(() => app.execute(joinButton, ['Join 1 in voice']), 'the join button');
    await until(() => button('Share screen'), 'the call joined');
    // Connected both ways: each hears the other's tone.
    await until(async () => {
      const answer = await app.invoke('call:heard', {});
      return answer.ok && near(answer.value.tracks.map((t) => ({ hz: t.frequency, db: t.peakDb }))[0], 660);
    }, "the browser's tone in the app", 60_000);
    await until(async () => near((await bob.evaluate(() => window.__voice.tones())).find((t) => t.username === ann), 523), "the app's tone in the browser");

    // The portal's pick, and stopping it closes the portal's session.
    await share('the first share');
    const [selected] = portal.calls('SelectSources');
    assert.deepEqual([selected.types, selected.multiple, selected.cursor_mode], [3, false, 2], 'the screen or a window, one of them, with the pointer');
    if (shots) writeFileSync(join(shots, 'desktop-vurma-call-portal-share.png'), await app.screenshot());
    const closes = portal.calls('Close').length;
    await click('Share: Stop sharing');
    await until(async () => (await bobTiles()).length === 0, "the app's share gone in the browser");
    await until(() => portal.calls('Close').length > closes, "the portal's session closed");

    // The system's own stop control ends the share in the call, and the engine lets go of it.
    await share('the second share');
    await watchErrors();
    portal.tell('close');
    await until(async () => (await bobTiles()).length === 0, 'the share the system ended gone in the browser');
    await until(() => button('Share screen'), 'the share button back after the system ended the share');
    await until(async () => !(await app.invoke('call:resources', {})).value.elements?.pipewiresrc, 'the ended share released in the engine');
    assert.deepEqual(await shownErrors(), []);

    // A chooser closed in the portal: nothing shared, no error, the button as it was.
    portal.tell('answer cancelled');
    await watchErrors();
    const starts = portal.calls('Start').length;
    await click('Share screen');
    await until(() => portal.calls('Start').length > starts, 'the portal asked again');
    await until(() => button('Share screen'), 'the share button after the cancel');
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal((await bobTiles()).length, 0, 'nothing shared after the cancel');
    assert.deepEqual(await shownErrors(), [], 'no error after the cancel');
    assert.equal(await app.execute(appChooser), false);
    assert.equal(await button('Share: Stop sharing'), false);

    // A portal that fails: its sentence, nothing shared. That the portal is asked again shows the
    // cancelled share was over, not pending.
    portal.tell('answer failed');
    await watchErrors();
    await click('Share screen');
    await until(() => portal.calls('Start').length > starts + 1, 'the portal asked after the cancel');
    await until(async () => (await shownErrors()).includes('The system could not start screen sharing.'), "the portal's failure shown");
    assert.equal((await bobTiles()).length, 0, 'nothing shared after the failure');
    if (shots) writeFileSync(join(shots, 'desktop-vurma-call-portal-failed.png'), await app.screenshot());
    await click('Leave voice');
  } catch (error) {
    console.error(`the stand-in portal saw: ${JSON.stringify(portal.lines)}`);
    console.error(`the browser's tiles: ${JSON.stringify(await bob.evaluate(() => window.__voice.videos()).catch((e) => String(e)))}`);
    if (existsSync(trace)) console.error(`engine trace:\n${readFileSync(trace, 'utf8').split('\n').filter((l) => !/ (playout|addIceCandidate|levels)/.test(l)).slice(-80).join('\n')}`);
    if (shots) writeFileSync(join(shots, 'desktop-vurma-call-portal-error.png'), await app.screenshot().catch(() => Buffer.alloc(0)));
    throw error;
  } finally {
    await app.stop();
  }
});
