// Calls in Chromium through the real account service and node: three users, each in a Chromium
// process of its own with a fake microphone playing its own tone in bursts and a fake camera,
// meet in a room of a space on the owner's node. What each page hears is told by the tone an
// analyser finds on each remote audio element; what it sees by the video tiles' size and frames.
// A page reloaded or closed in the middle of a call leaves it as it goes, so the others and the
// node let it go at once rather than when the node drops a participant gone silent.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { accountServiceBinary, startAccountService, type AccountService } from './accountService';
import { launchChromium } from './browser';
import { newNodeSecret, nodeServiceBinary, registerDesktopAccount, startNodesFor, type NodeService } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';
import { serveWeb, type Served } from './serve';
import { burstWav } from './fixtures/burstWav.mjs';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));
const shotsDir = process.env.TRELVO_SCREENSHOTS_DIR;

const TONES = { ann: 440, bob: 660, cy: 880 } as const;
type Who = keyof typeof TONES;
/** Below this a remote stream counts as silent. */
const HEARD_DB = -75;

interface Seat {
  who: Who;
  username: string;
  key: string;
  browser: Browser;
  page: Page;
  errors: string[];
}

interface CallState {
  phase: string;
  error: string | null;
  muted: boolean;
  cameraOn: boolean;
  screenOn: boolean;
  participants: { peerId: string; username: string; connection: string; local: boolean; speaking: boolean; streams: number }[];
}

/** Says what every page receives and plays, when a wait runs out. */
let reportPages: () => Promise<void> = async () => undefined;

async function until<T>(what: string, read: () => Promise<T>, done: (value: T) => boolean, timeoutMs = 30_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: T = await read();
  while (!done(last)) {
    if (Date.now() > end) {
      await reportPages().catch(() => undefined);
      throw new Error(`${what}: still ${JSON.stringify(last)}`);
    }
    await new Promise((r) => setTimeout(r, 250));
    last = await read();
  }
  return last;
}

describe.skipIf(skip)('calls in the browser through the real node', () => {
  let account: AccountService;
  let node: NodeService;
  let served: Served;
  let spaceId = '';
  let roomId = '';
  const seats = new Map<Who, Seat>();
  const suffix = Date.now().toString(36).slice(-5);
  const seat = (who: Who) => seats.get(who)!;
  const state = (who: Who) => seat(who).page.evaluate(() => (window.__voice as { state: () => CallState }).state());
  const call = (who: Who, op: string) => seat(who).page.evaluate((name) => (window.__voice as Record<string, () => unknown>)[name](), op);
  const tones = (who: Who) =>
    seat(who).page.evaluate(() => (window.__voice as { tones: () => Promise<{ username: string; hz: number; db: number }[]> }).tones());
  const videos = (who: Who) =>
    seat(who).page.evaluate(() => (window.__voice as { videos: () => { username: string; width: number; frames: number }[] }).videos());
  const nameOf = (who: Who) => seat(who).username;
  const closedConnections = (who: Who) => seat(who).page.evaluate(() => (window.__voice as { replaced: () => string[][] }).replaced().length);
  const hearing = (what: string, who: Who, done: (t: { username: string; hz: number; db: number }[]) => boolean, timeoutMs: number) =>
    until(what, () => tones(who), done, timeoutMs);
  reportPages = async () => {
    for (const w of seats.keys()) {
      const report = await seat(w).page.evaluate(() => (window.__voice as { diagnose: () => Promise<unknown> }).diagnose());
      console.log(`${w}: ${JSON.stringify(report)}`);
    }
  };
  const snap = async (who: Who, name: string) => {
    if (shotsDir) await seat(who).page.screenshot({ path: `${shotsDir}/vurma-calls-${name}.png` });
  };
  const api = async (key: string, method: string, path: string, body?: unknown) => {
    const answer = await fetch(`${account.origin}${path}`, {
      method,
      headers: { authorization: `Bearer ${key}`, ...(body === undefined ? {} : { 'content-type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await answer.json();
    if (!answer.ok) throw new Error(`${method} ${path}: ${answer.status} ${JSON.stringify(json)}`);
    return json;
  };
  /** Remote participants a page has connected, by name. */
  const connected = (s: CallState) => s.participants.filter((p) => !p.local && p.connection === 'connected').map((p) => p.username).sort();
  const others = (who: Who) => (Object.keys(TONES) as Who[]).filter((w) => w !== who && seats.has(w));

  async function openSeat(who: Who, folder: string): Promise<void> {
    const username = `${who}_${suffix}`;
    const key = await registerDesktopAccount(account, username);
    const wav = join(folder, `${who}.wav`);
    writeFileSync(wav, burstWav(TONES[who]));
    const browser = await launchChromium([
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
      `--use-file-for-fake-audio-capture=${wav}`,
      '--autoplay-policy=no-user-gesture-required',
      // Loopback is the only network here; Chromium leaves it out of ICE and hides addresses otherwise.
      '--allow-loopback-in-peer-connection',
      '--disable-features=WebRtcHideLocalIpsWithMdns',
    ]);
    const errors: string[] = [];
    seats.set(who, { who, username, key, browser, page: await openPage(browser, key, errors), errors });
  }

  /** The call page in `browser`, signed in with `key`, ready to join. */
  async function openPage(browser: Browser, key: string, errors: string[]): Promise<Page> {
    // The app's smallest window.
    const page = await browser.newPage({ viewport: { width: 1024, height: 700 } });
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.exposeFunction('__voiceRoute', (s: string, r: string) =>
      api(key, 'GET', `/api/vurma/spaces/${encodeURIComponent(s)}/rooms/${encodeURIComponent(r)}/route`),
    );
    await page.exposeFunction('__voiceIce', () => api(key, 'GET', '/api/vurma/voice/ice'));
    await page.exposeFunction('__voiceAccess', (id: string) => api(key, 'POST', `/api/nodes/${encodeURIComponent(id)}/access`));
    await page.goto(served.url('e2e/fixtures/voiceCall.html'));
    await page.waitForFunction(() => document.title === 'ready');
    return page;
  }

  beforeAll(async () => {
    account = await startAccountService({ binary: accountServiceBinary()!, nodeSecret: newNodeSecret() });
    [node] = await startNodesFor(account, ['Call Dovn']);
    served = await serveWeb();
    const folder = mkdtempSync(join(tmpdir(), 'trelvo-calls-'));
    for (const who of Object.keys(TONES) as Who[]) await openSeat(who, folder);
    const owner = seat('ann');
    const nodes = await api(owner.key, 'GET', '/api/nodes');
    const created = await api(owner.key, 'POST', '/api/vurma/spaces', {
      name: 'Calls',
      description: '',
      storage: 'private',
      nodeId: nodes.nodes[0].id,
    });
    spaceId = created.space.id;
    roomId = (await api(owner.key, 'GET', `/api/vurma/spaces/${spaceId}`)).detail.rooms[0].id;
    for (const who of ['bob', 'cy'] as Who[]) await api(seat(who).key, 'POST', '/api/vurma/join', { inviteCode: created.inviteCode });
    // The node learns of the room and its members with the service's next announcement.
    await until('the room on the node', () => peekCount(), (n) => n === 0, 20_000);
  }, 120_000);

  /** The call's participants as the node holds them, or null when it does not answer. */
  async function peek(): Promise<{ peerId: string; username: string }[] | null> {
    const key = seat('ann').key;
    const route = await api(key, 'GET', `/api/vurma/spaces/${spaceId}/rooms/${roomId}/route`);
    const access = await api(key, 'POST', `/api/nodes/${route.nodeId}/access`);
    const answer = await fetch(`${node.origin()}/v1/vurma/spaces/${spaceId}/rooms/${roomId}/voice/peek`, {
      headers: { authorization: `Bearer ${access.ticket}`, 'x-ostemira-vurma-room': roomId, 'x-ostemira-vurma-space': spaceId },
    });
    return answer.ok ? (await answer.json()).participants : null;
  }

  async function peekCount(): Promise<number> {
    return (await peek())?.length ?? -1;
  }

  afterAll(async () => {
    for (const s of seats.values()) await s.browser.close().catch(() => undefined);
    await served?.server.close();
    await node?.close();
    await account?.close();
  });

  it('three users who join at once connect to each other, and each hears the other two tones and no other', async () => {
    const joined = await Promise.all(
      (Object.keys(TONES) as Who[]).map((who) =>
        seat(who).page.evaluate(([s, r]) => (window.__voice as { join: (s: string, r: string) => Promise<boolean> }).join(s, r), [spaceId, roomId]),
      ),
    );
    expect(joined).toEqual([true, true, true]);
    for (const who of Object.keys(TONES) as Who[]) {
      await until(`${who} connected`, () => state(who), (s) => connected(s).length === 2, 30_000);
    }
    // A connection that gathered nothing is made anew; say what the closed one went through.
    for (const who of Object.keys(TONES) as Who[]) {
      const replaced = await seat(who).page.evaluate(() => (window.__voice as { replaced: () => string[][] }).replaced());
      if (replaced.length > 0) console.log(`${who} replaced ${replaced.length} connection(s): ${JSON.stringify(replaced)}`);
    }
    for (const who of Object.keys(TONES) as Who[]) {
      const heard = await hearing(`${who} hears two`, who, (t) => t.length === 2 && t.every((x) => x.db > HEARD_DB), 20_000);
      const expected = others(who).map((w) => [nameOf(w), TONES[w]]);
      expect(heard.map((t) => [t.username, Math.abs(t.hz - TONES[(t.username.split('_')[0] as Who)]) < 20]).sort()).toEqual(
        expected.map(([name]) => [name, true]).sort(),
      );
      expect((await state(who)).error).toBeNull();
    }
  }, 120_000);

  it('each sees the others’ cameras, with frames that keep coming', async () => {
    for (const who of Object.keys(TONES) as Who[]) await call(who, 'toggleCamera');
    for (const who of Object.keys(TONES) as Who[]) {
      const remote = (v: { username: string; width: number; frames: number }[]) => v.filter((x) => !x.username.endsWith('(You)') && x.width > 0);
      const first = await until(`${who} sees two cameras`, () => videos(who), (v) => remote(v).length === 2, 30_000);
      await new Promise((r) => setTimeout(r, 1000));
      const later = await videos(who);
      for (const tile of remote(first)) {
        const again = later.find((v) => v.username === tile.username)!;
        expect(again.frames).toBeGreaterThan(tile.frames);
      }
    }
    await snap('ann', 'three-with-video');
  }, 90_000);

  it('when Ann mutes, the others lose her tone but still hear each other, and she never shows as speaking', async () => {
    await call('ann', 'toggleMute');
    expect((await state('ann')).muted).toBe(true);
    // Both at once, read again until they hold: on a busy machine a read may catch a stalled stream.
    for (const who of ['bob', 'cy'] as Who[]) {
      const other = others(who).find((w) => w !== 'ann')!;
      await hearing(`${who} loses Ann and still hears ${other}`, who,
        (t) => t.find((x) => x.username === nameOf('ann'))!.db < HEARD_DB && t.find((x) => x.username === nameOf(other))!.db > HEARD_DB,
        15_000,
      );
    }
    for (let i = 0; i < 8; i += 1) {
      expect((await state('ann')).participants[0].speaking).toBe(false);
      await new Promise((r) => setTimeout(r, 150));
    }
    await call('ann', 'toggleMute');
  }, 60_000);

  it('three failed syncs each end in a silent rejoin', async () => {
    await node.clearRequestLog();
    for (let i = 0; i < 3; i += 1) {
      await node.addFault({ method: 'GET', pathPrefix: `/v1/vurma/spaces/${spaceId}/rooms/${roomId}/voice/sync`, times: 1, status: 503 });
      await new Promise((r) => setTimeout(r, 1200));
    }
    type Logged = { method: string; path: string; status: number };
    const voiceLog = async () => ((await node.requestLog()) as Logged[]).filter((r) => r.path.includes('/voice/'));
    const log = await until(
      'three rejoins',
      voiceLog,
      (l) => l.filter((r) => r.method === 'POST' && r.path.endsWith('/voice/join')).length >= 3,
      10_000,
    );
    expect(log.filter((r) => r.path.endsWith('/voice/sync') && r.status === 503)).toHaveLength(3);
    for (const who of Object.keys(TONES) as Who[]) {
      const s = await state(who);
      expect(s.error).toBeNull();
      expect(connected(s)).toHaveLength(2);
    }
  }, 60_000);

  it('when Ann’s syncs and joins fail for about 3 s she shows the reconnecting text while the sound goes on, and it clears', async () => {
    const page = seat('ann').page;
    const cut = (url: URL) => /\/voice\/(sync|join)$/.test(url.pathname);
    await page.route(cut, (route) => route.abort('connectionrefused'));
    try {
      const shown = await until('the reconnecting text', () => state('ann'), (st) => (st.error ?? '').startsWith('Voice signaling is reconnecting.'), 10_000);
      expect(shown.phase).toBe('connected');
      await snap('ann', 'reconnecting');
      const both = [nameOf('bob'), nameOf('cy')].sort();
      await hearing('Ann still hears both', 'ann', (heard) => JSON.stringify(heard.filter((t) => t.db > HEARD_DB).map((t) => t.username).sort()) === JSON.stringify(both), 10_000);
      await new Promise((r) => setTimeout(r, 1500));
    } finally {
      // A failure here must not leave Ann cut off for the cases after it.
      await page.unroute(cut);
    }
    const back = await until('the text clears', () => state('ann'), (st) => st.error === null, 10_000);
    expect(connected(back)).toHaveLength(2);
  }, 60_000);

  it('after the node restarts everyone rejoins with the same ids and the calls go on', async () => {
    const closedBefore = new Map<Who, number>();
    for (const who of Object.keys(TONES) as Who[]) closedBefore.set(who, await closedConnections(who));
    await node.restart();
    await until('three on the node', () => peekCount(), (n) => n === 3, 40_000);
    for (const who of Object.keys(TONES) as Who[]) {
      await until(`${who} back on the node`, () => state(who), (st) => st.error === null && connected(st).length === 2, 20_000);
    }
    for (const who of Object.keys(TONES) as Who[]) {
      await hearing(`${who} hears both again`, who, (heard) => heard.filter((t) => t.db > HEARD_DB).length === 2, 15_000);
      // The peers' connections carried the call while the node was away: none was made anew.
      expect(await closedConnections(who)).toBe(closedBefore.get(who));
    }
  }, 90_000);

  it('shares a screen where headless Chromium gives one, and the presentation picker offers its choices', async () => {
    await call('ann', 'toggleScreen');
    const shared = await until('the share settles', () => state('ann'), (st) => st.screenOn || st.error !== null, 10_000);
    if (shared.screenOn) {
      await until('Bob sees the share', () => videos('bob'), (v) => v.filter((x) => x.username === nameOf('ann') && x.width > 0).length === 2, 45_000);
      await call('ann', 'toggleScreen');
      expect((await state('ann')).screenOn).toBe(false);
    } else {
      // Headless Chromium offers no screen to capture here; the toggle's rules are covered by the engine's tests.
      console.log(`screen sharing not offered by headless Chromium: ${shared.error}`);
      expect(shared.error).not.toBeNull();
    }
    const page = seat('ann').page;
    await page.getByRole('button', { name: 'Presentation settings' }).click();
    await page.getByRole('dialog', { name: 'Presentation settings' }).waitFor();
    await snap('ann', 'presentation-picker');
    await page.getByRole('button', { name: 'Presentation settings' }).click();
  }, 60_000);

  // A page that goes in the middle of a call sends its leave as it goes. The others see it leave
  // within this, where a participant gone silent is dropped by the node only after 15 s.
  const PAGE_LEFT_MS = 4_000;
  const joinFrom = (who: Who) =>
    seat(who).page.evaluate(([s, r]) => (window.__voice as { join: (s: string, r: string) => Promise<boolean> }).join(s, r), [spaceId, roomId]);
  const ownId = async (who: Who) => (await state(who)).participants.find((p) => p.local)!.peerId;
  type Logged = { method: string; path: string; query: Record<string, string>; headers: Record<string, string>; status: number };
  const leaveLog = async () => ((await node.requestLog()) as Logged[]).filter((r) => r.method === 'DELETE' && r.path.endsWith('/voice/leave'));
  const allConnected = () =>
    Promise.all((Object.keys(TONES) as Who[]).map((w) => until(`${w} connected to both`, () => state(w), (s) => connected(s).length === 2, 30_000)));

  it.each([
    ['reloads', 'cy' as Who],
    ['closes its tab', 'bob' as Who],
  ])('a page that %s in the middle of a call leaves it at once, and a new page of the same user joins and leaves once', async (how, who) => {
    await allConnected();
    const gone = await ownId(who);
    await node.clearRequestLog();
    const went = Date.now();
    const old = seat(who).page;
    if (how === 'reloads') await old.reload();
    else await old.close({ runBeforeUnload: true });
    for (const other of others(who)) {
      await until(`${other} sees ${who} leave`, () => state(other), (s) => !s.participants.some((p) => p.username === nameOf(who)), PAGE_LEFT_MS);
    }
    expect(Date.now() - went).toBeLessThan(PAGE_LEFT_MS);
    // The node holds the others only, and took one leave for the page that went, authorised as any.
    expect((await peek())!.map((p) => p.peerId).sort()).toEqual(
      (await Promise.all(others(who).map(ownId))).sort(),
    );
    const [leave, ...more] = await leaveLog();
    expect(more).toEqual([]);
    expect([leave.query.peerId, leave.status]).toEqual([gone, 200]);
    expect(leave.headers).toMatchObject({ authorization: 'Bearer [redacted]', 'x-ostemira-vurma-room': roomId, 'x-ostemira-vurma-space': spaceId });
    expect(Object.keys(leave.query)).toEqual(['peerId']);

    // A new page of the same user: it joins, its Leave is taken, and it joins again for what follows.
    if (how === 'reloads') await old.waitForFunction(() => document.title === 'ready');
    else seat(who).page = await openPage(seat(who).browser, seat(who).key, seat(who).errors);
    expect((await state(who)).phase).toBe('idle');
    expect(await joinFrom(who)).toBe(true);
    await allConnected();
    const again = await ownId(who);
    await call(who, 'leave');
    for (const other of others(who)) {
      await until(`${other} sees ${who} leave again`, () => state(other), (s) => !s.participants.some((p) => p.username === nameOf(who)), 3_000);
    }
    expect((await leaveLog()).map((r) => [r.query.peerId, r.status])).toEqual([
      [gone, 200],
      [again, 200],
    ]);
    expect(await joinFrom(who)).toBe(true);
    await allConnected();
  }, 90_000);

  it('Bob leaving is seen within a poll; Cy closing the page is seen after the node drops her', async () => {
    await call('bob', 'leave');
    for (const who of ['ann', 'cy'] as Who[]) {
      await until(`${who} drops Bob`, () => state(who), (s) => !s.participants.some((p) => p.username === nameOf('bob')), 3_000);
    }
    await seat('cy').browser.close();
    seats.delete('cy');
    const dropped = Date.now();
    await until('Ann drops Cy', () => state('ann'), (s) => s.participants.length === 1, 25_000);
    expect(Date.now() - dropped).toBeGreaterThan(10_000);
  }, 60_000);

  it('reports no page errors', () => {
    for (const s of seats.values()) expect(s.errors).toEqual([]);
  });
});
