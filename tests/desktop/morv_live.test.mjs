// The live message socket from the app's own page: the page policy of a build on the local service
// lets it open the loopback ws:// socket of the account service with a one-use ticket, and a frame
// the service pushes arrives in the page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing());

const account = accountServiceForTests();
const user = `live_${process.pid}`.slice(0, 32);
let app;

before(async () => {
  app = await AppSession.start({ binary: process.env.TRELVO_BINARY, env: await account.appEnv() });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
  const registered = await app.invoke('auth_register', { username: user, password: 'live password' });
  assert.equal(registered.ok, true, JSON.stringify(registered));
});

after(async () => app?.stop());

test('the page opens the live socket with its ticket and receives a pushed frame', async () => {
  const ticket = await app.invoke('morv_live_ticket', {});
  assert.equal(ticket.ok, true, JSON.stringify(ticket));
  assert.match(ticket.value.url, new RegExp(`^ws://127\\.0\\.0\\.1:${account.service.livePort}/api/morv/live\\?ticket=`));
  await app.execute(
    `window.__liveFrames = [];
     window.__live = await new Promise((resolve, reject) => {
       const socket = new WebSocket(arguments[0]);
       socket.onopen = () => resolve(socket);
       socket.onerror = () => reject(new Error('the socket did not open'));
       socket.onmessage = (event) => window.__liveFrames.push(event.data);
     });
     return true;`,
    [ticket.value.url],
  );
  await app.waitFor(async () => (await account.service.liveSockets(user)) === 1, 'the socket on the service');
  const frame = JSON.stringify({ type: 'presence', userId: 'someone', online: true });
  await account.service.livePush(user, frame);
  const frames = await app.waitFor(async () => {
    const seen = await app.execute(`return window.__liveFrames;`);
    return seen.length ? seen : null;
  }, 'the pushed frame in the page');
  assert.deepEqual(frames, [frame]);
  // The ticket was for one use: a second socket with it is refused.
  const again = await app.execute(
    `return await new Promise((resolve) => {
       const socket = new WebSocket(arguments[0]);
       socket.onopen = () => { socket.close(); resolve('opened'); };
       socket.onerror = () => resolve('refused');
     });`,
    [ticket.value.url],
  );
  assert.equal(again, 'refused');
});
