// The Morv message list in the real engine, wheeled with real wheel input: a conversation of 300
// messages is written into the app's own database, opened at its newest page of 40, and the wheel
// turns up through that page until the older page is merged in above it, and a few turns more. The
// page comes in once, the reader's messages stay where the wheel left them (the new ones are put in
// above the view, not shown in their place), and nothing is written to the database by the reading.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { accountServiceForTests, registerDesktopAccount, serviceMissing } from './account_service.mjs';
import { CanvasDriver } from './canvas_driver.mjs';
import { morvUserId, registerAndOpenMorv } from './morv_app.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing());

const account = accountServiceForTests();
const stamp = String(process.pid);
const me = `wheel_${stamp}`;
const peer = `wheelpeer_${stamp}`;
const COUNT = 300;
let app;
let ui;
let owner;
let peerId;

const number = (id) => Number(id.slice(id.lastIndexOf('-') + 1));
const idOf = (n) => `w-${String(n).padStart(6, '0')}`;

before(async () => {
  app = await AppSession.start({ binary: process.env.TRELVO_BINARY, env: await account.appEnv() });
  ui = new CanvasDriver(app);
  await registerAndOpenMorv(app, ui, me, 'wheel password');

  const service = account.service;
  const peerKey = await registerDesktopAccount(service, peer);
  // An account does not find itself: a third one looks the peer up.
  const otherKey = await registerDesktopAccount(service, `wheelother_${stamp}`);
  const lookUp = (key, name) => morvUserId(service, key, name);
  owner = await lookUp(peerKey, me);
  peerId = await lookUp(otherKey, peer);
  // Texts of one to six lines, a third of them the reader's own, a minute apart.
  await app.execute(
    `const [owner, peer, count] = arguments;
     const db = await new Promise((resolve, reject) => { const r = indexedDB.open('trelvo-morv-v1'); r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
     const tx = db.transaction('messages', 'readwrite');
     for (let i = 0; i < count; i += 1) {
       const id = 'w-' + String(i).padStart(6, '0');
       const own = i % 3 === 0;
       tx.objectStore('messages').put({ localKey: owner + ':' + id, ownerId: owner, id, conversationId: peer, senderId: own ? owner : peer,
         recipientId: own ? peer : owner, createdAt: Date.now() - (count - i) * 60_000, body: 'message ' + i + ' ' + 'words to wrap '.repeat(1 + (i * 7) % 24),
         status: 'read', attachments: [] });
     }
     await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error); });
     db.close();
     return true;`,
    [owner, peerId, COUNT],
  );
});

after(async () => app?.stop());

/** The rows drawn: each message's number and index, and the first one shown with its offset. */
const VIEW = `
  const list = document.querySelector('[data-testid="morv-message-list"]');
  const top = list.getBoundingClientRect().top;
  const rows = [...list.querySelectorAll('[data-message-id]')].map((e) => ({ id: e.dataset.messageId, index: Number(e.dataset.index), box: e.getBoundingClientRect() }));
  rows.sort((a, b) => a.index - b.index);
  const first = rows.find((r) => r.box.bottom > top);
  const at = (id) => rows.find((r) => r.id === id)?.index ?? null;
  return { first: first?.id ?? null, offset: first ? first.box.top - top : null, indexOf: at(arguments[0]), scrollTop: list.scrollTop };`;

test('wheeling up through the newest page merges the older page in once, above the messages in view', async () => {
  await ui.typeInto('[data-testid="morv-search"]', peer);
  await app.waitFor(async () => app.execute(`return !!document.querySelector('[data-testid="morv-search-result"]')`), 'the search result');
  await ui.clickSelector('[data-testid="morv-search-result"]');
  const oldestShown = idOf(COUNT - 40);
  await app.waitFor(async () => app.execute(`return !!document.querySelector('[data-message-id="${idOf(COUNT - 1)}"]')`), 'the newest message');
  // The history answer (none) is in once the loading line has gone.
  await app.waitFor(async () => app.execute(`return !document.querySelector('.morv-loading-line')`), 'the history answer');
  const start = await app.execute(VIEW, [oldestShown]);
  assert.ok(start.scrollTop > 1000, `the newest page is shown at its end: ${JSON.stringify(start)}`);

  const rect = await app.execute(`const r = document.querySelector('[data-testid="morv-message-list"]').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
  // Up through the page until its oldest message has rows above it, then three turns more; small
  // turns near the top, so that the wheel is still turning and scrolling as the page comes in.
  let view = start;
  let turns = 0;
  while (!(view.indexOf > 0) && turns < 400) {
    await ui.wheel(rect, view.scrollTop > 400 ? -120 : -30);
    turns += 1;
    view = await app.execute(VIEW, [oldestShown]);
  }
  assert.equal(view.indexOf, 40, `one older page came in above ${oldestShown} after ${turns} turns: ${JSON.stringify(view)}`);
  for (let i = 0; i < 3; i += 1) await ui.wheel(rect, -30);
  // Settled: the list writes what it held during the wheel once the wheel has paused.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const settled = await app.execute(VIEW, [oldestShown]);
  assert.equal(settled.indexOf, 40, `no second page while the reader is a page away from the top: ${JSON.stringify(settled)}`);
  // The reader is where the turns took them: among the first page's messages or a few above it,
  // not among the older page's (where the merge would have put the view had it kept its offset).
  assert.ok(number(settled.first) >= COUNT - 40 - 12, `the first message shown is ${settled.first}: ${JSON.stringify(settled)}`);
  assert.ok(settled.scrollTop > 1000, `the view moved down by the page put in above: ${JSON.stringify(settled)}`);

  // Still: nothing moves on its own once the wheel has stopped.
  await new Promise((resolve) => setTimeout(resolve, 500));
  const later = await app.execute(VIEW, [oldestShown]);
  assert.equal(later.first, settled.first);
  assert.ok(Math.abs(later.offset - settled.offset) < 1.5, `${JSON.stringify(later)} against ${JSON.stringify(settled)}`);

  // The reading wrote nothing: the database holds the 300 messages as they were written.
  const stored = await app.execute(
    `const db = await new Promise((resolve, reject) => { const r = indexedDB.open('trelvo-morv-v1'); r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
     const all = await new Promise((resolve, reject) => { const q = db.transaction('messages').objectStore('messages').getAll(); q.onsuccess = () => resolve(q.result); q.onerror = () => reject(q.error); });
     db.close();
     return { count: all.length, statuses: [...new Set(all.map((m) => m.status))] };`,
  );
  assert.deepEqual(stored, { count: COUNT, statuses: ['read'] });
});
