// A page that is not the app's own cannot reach the app's commands, its window or the playback
// listener's token: the test build lets the window show one page of a loopback origin, and from
// there every call is refused.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing());

let server;
let origin;
let app;

before(async () => {
  server = createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end('<!doctype html><title>Elsewhere</title><p>not the app</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  app = await AppSession.start({ binary: process.env.TRELVO_BINARY, env: { TRELVO_TEST_PAGE_ORIGIN: origin } });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete' && !!document.getElementById('app')`), 'the page');
});

after(async () => {
  await app?.stop();
  server?.close();
});

test('calls from a page of another origin are refused and run nothing', async () => {
  // From the app's page the window command would run; from here it must not.
  await app.execute(`location.href = arguments[0]; return true;`, [`${origin}/elsewhere.html`]);
  await app.waitFor(async () => (await app.url()) === `${origin}/elsewhere.html` && (await app.execute(`return document.title`)) === 'Elsewhere', 'the other page');
  const answers = await app.execute(`
    const answers = {};
    for (const name of ['shell:window.close', 'shell:playback.base', 'auth_me', 'list_workspaces']) {
      try {
        const r = await fetch('ipc://localhost/' + name, { method: 'POST', body: '{}' });
        answers[name] = r.status;
      } catch {
        answers[name] = 'refused';
      }
    }
    return answers;`);
  for (const [name, answer] of Object.entries(answers)) assert.ok(answer === 'refused' || answer === 403, `${name}: ${answer}`);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await app.execute(`return document.title`), 'Elsewhere', 'the window is still open');

  // Back on the app's page, the same calls are answered.
  await app.execute(`location.href = 'trelvo://localhost/index.html'; return true;`);
  await app.waitFor(async () => (await app.url()) === 'trelvo://localhost/index.html', 'the app page');
  assert.deepEqual(await app.invoke('list_workspaces'), { ok: false, value: 'Authentication is required.' });
  // The playback listener's token is told to the app's page alone.
  const base = await app.invoke('shell:playback.base');
  assert.equal(base.ok, true);
  assert.match(base.value, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}$/);
});
