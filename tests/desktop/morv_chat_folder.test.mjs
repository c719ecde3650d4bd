// The chat folder in the real app: a conversation written into the app's own database is opened
// and its pictures land in its chat folder. Opened again after another conversation, none of its
// messages are read from the database again and nothing is written: the folder is only read back
// (a stray managed file left in it goes, as on any pass). A picture taken out of the folder by hand
// is written back alone, and a message deleted in the app takes its file along and writes nothing
// else. Every other file keeps its inode and time throughout.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { accountServiceForTests, registerDesktopAccount, serviceMissing } from './account_service.mjs';
import { CanvasDriver } from './canvas_driver.mjs';
import { morvUserId, registerAndOpenMorv } from './morv_app.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing());

const account = accountServiceForTests();
const stamp = String(process.pid);
const me = `folder_${stamp}`;
const peers = { long: `folderpeer_${stamp}`, other: `folderother_${stamp}` };
const COUNT = 40;
const home = mkdtempSync(join(tmpdir(), 'trelvo-chat-folder-'));
const config = join(home, '.config');
mkdirSync(config, { recursive: true });
mkdirSync(join(home, 'Docs'));
writeFileSync(join(config, 'user-dirs.dirs'), `XDG_DOCUMENTS_DIR="$HOME/Docs"\n`);
let app;
let ui;
let owner;
const ids = {};

before(async () => {
  app = await AppSession.start({ binary: process.env.TRELVO_BINARY, home, env: { ...(await account.appEnv()), XDG_CONFIG_HOME: config } });
  ui = new CanvasDriver(app);
  await registerAndOpenMorv(app, ui, me, 'chat folder password');

  const service = account.service;
  const keys = {};
  for (const [side, name] of Object.entries(peers)) keys[side] = await registerDesktopAccount(service, name);
  const lookUp = (key, name) => morvUserId(service, key, name);
  owner = await lookUp(keys.long, me);
  ids.long = await lookUp(keys.other, peers.long);
  ids.other = await lookUp(keys.long, peers.other);
  // Every fifth message with a picture; the newest picture is the reader's own, never sent (so its
  // deletion is the app's alone). Every read of a conversation's messages by the store is counted.
  await app.execute(
    `const [owner, peer, other, count] = arguments;
     const db = await new Promise((resolve, reject) => { const r = indexedDB.open('trelvo-morv-v1'); r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
     const tx = db.transaction('messages', 'readwrite');
     const put = (conversation, i, own, status, picture) => {
       const id = conversation.slice(0, 4) + '-m-' + String(i).padStart(4, '0');
       const attachments = picture ? [{ id: id + '-a', name: 'picture ' + i + '.png', mimeType: 'image/png', size: 3 + i, blob: new Blob(['p'.repeat(3 + i)], { type: 'image/png' }) }] : [];
       tx.objectStore('messages').put({ localKey: owner + ':' + id, ownerId: owner, id, conversationId: conversation, senderId: own ? owner : conversation,
         recipientId: own ? conversation : owner, createdAt: Date.now() - (count - i) * 60_000, body: 'message ' + i, status, attachments });
     };
     for (let i = 0; i < count; i += 1) put(peer, i, i === count - 5, i === count - 5 ? 'failed' : 'read', i % 5 === 0);
     put(other, 0, false, 'read', false);
     await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error); });
     db.close();
     window.__conversationReads = {};
     const getAll = IDBIndex.prototype.getAll;
     IDBIndex.prototype.getAll = function (...args) {
       const conversation = this.name === 'byConversation' ? args[0]?.lower?.[1] : undefined;
       if (conversation) window.__conversationReads[conversation] = (window.__conversationReads[conversation] ?? 0) + 1;
       return getAll.apply(this, args);
     };
     return true;`,
    [owner, ids.long, ids.other, COUNT],
  );
});

after(async () => {
  await app?.stop();
  rmSync(home, { recursive: true, force: true });
});

const folder = () => join(home, 'Docs', 'Trelvo', 'Morv', owner, `${peers.long}__${ids.long}`);
/** The folder's files: name to inode, time and length. */
function files() {
  const out = {};
  for (const name of readdirSync(folder())) {
    const s = statSync(join(folder(), name));
    out[name] = { ino: s.ino, mtimeMs: s.mtimeMs, size: s.size };
  }
  return out;
}
/** How often the long conversation's messages were read in full (its files among them). */
const reads = () => app.execute(`return window.__conversationReads[arguments[0]] ?? 0`, [ids.long]);
async function open(side) {
  await ui.typeInto('[data-testid="morv-search"]', peers[side]);
  await ui.until(`return !!document.querySelector('[data-testid="morv-search-result"]')`, 'the search result');
  await ui.clickSelector('[data-testid="morv-search-result"]');
  await ui.until(`return document.querySelector('.morv-chat-name')?.textContent === arguments[0]`, `the chat with ${peers[side]}`, [peers[side]]);
}

test('a conversation opened again is read back from its folder, not from the database, and a change writes only itself', async () => {
  await open('long');
  await app.waitFor(async () => (existsSync(folder()) && Object.keys(files()).length === COUNT / 5) || null, 'the pictures in the chat folder', 30_000);
  const first = files();
  assert.equal(Object.keys(first).length, COUNT / 5, Object.keys(first).join(', '));
  const readAtFirst = await reads();
  assert.ok(readAtFirst >= 1, `the first pass read the messages ${readAtFirst} times`);

  // Opened again, a stray managed file left beside the pictures: its removal is the pass's end.
  const stray = 'x__trelvo_left.png';
  writeFileSync(join(folder(), stray), 'left');
  await open('other');
  await open('long');
  await app.waitFor(async () => !(stray in files()) || null, 'the stray file gone', 30_000);
  assert.equal(await reads(), readAtFirst, 'the messages were read again');
  assert.deepEqual(files(), first);

  // A picture taken out by hand comes back alone; the others are not touched.
  const [gone, ...kept] = Object.keys(first).sort();
  rmSync(join(folder(), gone));
  await open('other');
  await open('long');
  await app.waitFor(async () => gone in files() || null, 'the picture written back', 30_000);
  const back = files();
  assert.equal(back[gone].size, first[gone].size);
  for (const name of kept) assert.deepEqual(back[name], first[name], name);
  assert.equal(await reads(), readAtFirst + 1);

  // The reader deletes their own unsent picture (the menu of its text, a click on the picture shows
  // it): its file goes, nothing else is written.
  const own = `message ${COUNT - 5}`;
  const point = await ui.until(
    `const m = [...document.querySelectorAll('[data-testid="morv-message-body"]')].find((e) => e.querySelector('.morv-body')?.textContent === arguments[0]);
     const b = m?.querySelector('.morv-body'); if (!b) return null; b.scrollIntoView({ block: 'center' });
     await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
     const r = b.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`,
    'the own picture',
    [own],
  );
  await ui.clickAt(point, { button: 2 });
  await ui.clickButton(/^Delete for everyone$/);
  await ui.clickButton(/^Delete$/);
  await app.waitFor(async () => Object.keys(files()).length === COUNT / 5 - 1 || null, 'the deleted picture gone', 30_000);
  const left = files();
  for (const [name, f] of Object.entries(left)) assert.deepEqual(f, back[name], name);
  assert.equal(Object.keys(back).filter((n) => !(n in left)).length, 1);
});
