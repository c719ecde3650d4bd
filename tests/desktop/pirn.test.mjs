// The Pirn feed store in the real app under WebKitGTK, against the real account service and a
// real node: at sign-in the Pirn section is open, so the store reads the feed's nodes through the
// bridge, the node's pages and state with the node's ticket, and keeps the timeline in the web
// view's local storage under the user's key.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { hostedOf, newNodeSecret, nodeServiceMissing, nodeServicesForTests } from './node_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing() ?? nodeServiceMissing());

const home = mkdtempSync(join(tmpdir(), 'trelvo-pirn-home-'));
const USER = `pirn_${process.pid % 100000}`;
const secret = newNodeSecret();
const account = accountServiceForTests({ nodeSecret: secret });
const nodes = nodeServicesForTests({ account, secret, names: ['Feed Dovn'], listeners: ['lan'] });

test('the feed store reads the nodes of the signed-in user and keeps the timeline', async () => {
  await nodes.ready();
  const [node] = nodes.nodes;
  const app = await openAppIn(home, await account.appEnv());
  try {
    const registered = await app.invoke('auth_register', { username: USER, password: 'pirn desktop secret' });
    assert.equal(registered.ok, true, JSON.stringify(registered));
    const hosted = await hostedOf(node, USER);
    // A post the node holds before the app looks, written as the user with the node's own ticket.
    const posted = await fetch(`${node.origin('lan')}/v1/pirn/posts`, {
      method: 'POST',
      headers: { authorization: `Bearer ${node.ticket(hosted.id, hosted.ownerId)}`, 'content-type': 'application/json' },
      body: JSON.stringify({ attachments: [], body: '<b>from the node</b>' }),
    });
    const answer = await posted.text();
    assert.equal(posted.status, 201, answer);
    const { post } = JSON.parse(answer);
    await node.clearRequestLog();
    await app.execute(`location.reload(); return true;`);
    const cacheKey = `trelvo.pirn-feed.v1.${encodeURIComponent(hosted.ownerId)}`;
    const cached = await app.waitFor(
      async () => {
        const text = await app.execute(`return localStorage.getItem(arguments[0]);`, [cacheKey]);
        return text && text.includes(post.id) ? JSON.parse(text) : null;
      },
      'the cached timeline',
    );
    assert.deepEqual(cached.feedNodeIds, [hosted.id]);
    assert.equal(cached.posts[0].body, '<b>from the node</b>');
    assert.equal(cached.posts[0].space, 'private');
    const log = (await node.requestLog()).filter((r) => r.method === 'GET').map((r) => `${r.path}?${new URLSearchParams(r.query)}`);
    assert.ok(log.includes('/v1/pirn/posts?limit=24'), log.join('\n'));
    assert.ok(log.includes('/v1/pirn/state?'), log.join('\n'));
    // Nothing of the node's text became markup in the page.
    assert.equal(await app.execute(`return document.querySelector('b') === null;`), true);
  } finally {
    await app.stop();
  }
});
