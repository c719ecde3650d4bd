// A real node instance on a test host (a network namespace of this process's own): its lan listener
// and its control interface on the namespace address, registered with the account service, which
// polls it over the veth pair. A new account's node then has a non-loopback lan route, and the
// service's ticket opens it there, from this side and from the app's page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { registerDesktopAccount, serviceMissing } from './account_service.mjs';
import { accessFirstNode, nodeOnTestHost, nodeServiceMissing } from './node_service.mjs';
import { appMissing, fileNeeds, precondition } from './preconditions.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing() ?? nodeServiceMissing());

const { testHost, account, dovns } = nodeOnTestHost('Test Dovn on a test host');
let app;
let access;

before(async () => {
  if (!testHost) return;
  await dovns.ready();
  const key = await registerDesktopAccount(account.service, `testhost_${Date.now().toString(36).slice(-6)}`);
  const granted = await accessFirstNode(account.service, key);
  assert.equal(granted.nodes.length, 1, 'a new account gets one node on the one instance');
  assert.deepEqual(granted.nodes[0].localAddresses, [testHost.address]);
  access = granted.access;
  app = await AppSession.start({ binary: process.env.TRELVO_BINARY, env: await account.appEnv() });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
});

after(async () => {
  await app?.stop();
});


// An altered ticket: one byte of its signed head changed.
const altered = (ticket) => {
  const bytes = Buffer.from(ticket, 'base64url');
  bytes[14] ^= 1;
  return bytes.toString('base64url');
};

test('the service ticket opens the status probe at the node address on the test host', async (t) => {
  if (!precondition(t, !testHost && 'network namespaces are not available here')) return;
  const lan = access.candidates.find((c) => c.kind === 'lan');
  assert.equal(lan.address, testHost.address, 'the lan route is the non-loopback address');
  assert.equal(lan.port, dovns.nodes[0].port('lan'));
  const url = `http://${lan.address}:${lan.port}/v1/status`;
  const fromHere = async (ticket) => {
    const r = await fetch(url, { headers: { authorization: `Bearer ${ticket}` } });
    return { status: r.status, body: await r.json() };
  };
  const opened = await fromHere(access.ticket);
  assert.equal(opened.status, 200, JSON.stringify(opened.body));
  assert.equal(opened.body.quotaBytes, 4 * 2 ** 30);
  assert.equal((await fromHere(altered(access.ticket))).status, 401);

  const fromPage = await app.execute(
    `const r = await fetch(arguments[0], { headers: { authorization: 'Bearer ' + arguments[1] } });
     return { status: r.status, quotaBytes: (await r.json()).quotaBytes };`,
    [url, access.ticket],
  );
  assert.deepEqual(fromPage, { status: 200, quotaBytes: 4 * 2 ** 30 });
});
