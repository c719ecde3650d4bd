// The knowledge workspace through the real app: signed in against the local account service, the
// page creates a workspace, a panel and a canvas document, and they are on disk as the store writes
// them; signed out, the commands refuse.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing());
const account = accountServiceForTests();

let app;

before(async () => {
  app = await AppSession.start({ binary: process.env.TRELVO_BINARY, env: await account.appEnv() });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
});

after(async () => {
  await app?.stop();
});

test('a workspace made from the page is on disk', async () => {
  assert.deepEqual(await app.invoke('list_workspaces'), { ok: false, value: 'Authentication is required.' });
  const user = await app.invoke('auth_register', { username: `ws_${process.pid}`, password: 'correct horse' });
  assert.equal(user.ok, true, JSON.stringify(user));

  const created = await app.invoke('create_workspace', { name: 'Field notes' });
  assert.equal(created.ok, true, JSON.stringify(created));
  const workspace = created.value;
  assert.equal(workspace.name, 'Field notes');
  assert.equal(workspace.path, join(app.home, 'Documents', 'Trelvo', 'Field notes.qxw'));

  const panel = await app.invoke('create_object', { workspaceId: workspace.id, title: 'Sources' });
  assert.equal(panel.ok, true, JSON.stringify(panel));
  const canvas = JSON.stringify({ version: 1, elements: [] });
  assert.deepEqual(await app.invoke('save_canvas_document', { workspaceId: workspace.id, documentJson: canvas }), {
    ok: true,
    value: null,
  });

  const dir = workspace.path;
  for (const entry of ['manifest.qxm', 'objects', 'schemas', 'revisions', 'blobs', '.trelvo'])
    assert.ok(existsSync(join(dir, entry)), entry);
  assert.equal(readFileSync(join(dir, '.trelvo', 'canvas.json'), 'utf8'), canvas);
  const shards = readdirSync(join(dir, 'objects'));
  assert.equal(shards.length, 1);

  const listing = await app.invoke('list_workspaces');
  assert.deepEqual(listing.value.files.map((f) => f.id), [workspace.id]);
  const opened = await app.invoke('open_workspace', { workspaceId: workspace.id.toUpperCase() });
  assert.deepEqual(opened.value.objects.map((o) => o.title), ['Sources']);
});
