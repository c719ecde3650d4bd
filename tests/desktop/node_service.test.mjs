// The node fixture end to end: an instance registered with the account service gives a new account
// its node, the account service's ticket opens it from the app's own page (a cross-origin call
// from trelvo://localhost), a tus upload lands and reads back, and a fault rule reaches the page
// as a status, not a network error.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { accountServiceForTests, registerDesktopAccount, serviceMissing } from './account_service.mjs';
import {
  accessFirstNode,
  newNodeSecret,
  nodeRoundTrip,
  nodeServiceMissing,
  nodeServicesForTests,
  requestLines,
  roundTripLines,
  soundRoundTrip,
} from './node_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing() ?? nodeServiceMissing());

const secret = newNodeSecret();
const account = accountServiceForTests({ nodeSecret: secret });
const dovns = nodeServicesForTests({ account, secret, names: ['Test Dovn A'] });
let app;
let granted;

before(async () => {
  await dovns.ready();
  const key = await registerDesktopAccount(account.service, `nodefix_${Date.now().toString(36).slice(-6)}`);
  granted = await accessFirstNode(account.service, key);
  app = await AppSession.start({ binary: process.env.TRELVO_BINARY, env: await account.appEnv() });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
});

after(async () => {
  await app?.stop();
});

test('the page reaches the node with the service ticket: status, a tus upload read back, a fault rule', async () => {
  const [node] = dovns.nodes;
  assert.equal(granted.nodes.length, 1, 'a new account gets one node on the one instance');
  const lan = granted.access.candidates.find((c) => c.kind === 'lan');
  const origin = `http://${lan?.address}:${lan?.port}`;
  assert.equal(origin, node.origin('lan'), 'the access answer names the instance listener');
  const { ticket } = granted.access;
  const text = 'hello from the page';
  const trip = await app.execute(`return (${nodeRoundTrip})(arguments[0])`, [{ origin, ticket, text }]);
  assert.deepEqual(trip.steps, soundRoundTrip(text));

  await node.addFault({ method: 'GET', path: '/v1/status', status: 503, body: { error: 'Injected.' } });
  const faulted = await app.execute(
    `return (await fetch(arguments[0], { headers: { authorization: 'Bearer ' + arguments[1] } })).status`,
    [`${origin}/v1/status`, ticket],
  );
  assert.equal(faulted, 503);

  const log = await node.requestLog();
  assert.deepEqual(requestLines(log), [...roundTripLines(trip), 'GET /v1/status 503']);
  assert.deepEqual([...new Set(log.map((e) => e.headers.origin))], ['trelvo://localhost']);
  assert.equal(JSON.stringify(log).includes(ticket), false, 'the request log holds no ticket');
});
