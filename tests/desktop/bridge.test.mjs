// The real app under Xvfb: the embedded page loads, commands round-trip through the bridge, and the
// window stays on the app's own origin.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing());

const binary = process.env.TRELVO_BINARY;
let app;

before(async () => {
  app = await AppSession.start({ binary });
  await app.waitFor(
    async () => (await app.execute(`return document.readyState === 'complete' && !!document.getElementById('app')`)),
    'the page',
  );
});

after(async () => app?.stop());

test('the embedded page is the app page inside the shell', async () => {
  assert.equal(await app.url(), 'trelvo://localhost/index.html');
  const page = await app.execute(`return {
    title: document.title,
    desktop: window.__TRELVO_SHELL__?.desktop === true,
    scripts: [...document.scripts].every((s) => s.type === 'module' && s.src.startsWith('trelvo://localhost/')),
  }`);
  assert.match(page.title, /Trelvo$/);
  assert.deepEqual({ ...page, title: undefined }, { title: undefined, desktop: true, scripts: true });
});

test('commands round-trip through the bridge with their errors', async () => {
  assert.deepEqual(await app.invoke('list_workspaces'), {
    ok: false,
    value: 'Authentication is required.',
  });
  assert.deepEqual(await app.invoke('Auth_me'), { ok: false, value: 'Command Auth_me not found' });
  assert.deepEqual(await app.invoke('open_workspace', {}), {
    ok: false,
    value:
      'invalid args `workspaceId` for command `open_workspace`: command open_workspace missing required key workspaceId',
  });
  const raw = await app.execute(`
    const r = await fetch('ipc://localhost/open_workspace', { method: 'POST', body: new Uint8Array([1, 2, 3]),
      headers: { 'content-type': 'application/octet-stream', 'x-trelvo-offset': '0' } });
    return JSON.parse(await r.text());`);
  assert.match(raw, /used a bytes payload$/);
});

test("the shell's application information answers the product's identity", async () => {
  assert.deepEqual(
    {
      name: await app.invoke('shell:app.name'),
      version: await app.invoke('shell:app.version'),
      identifier: await app.invoke('shell:app.identifier'),
      other: await app.invoke('shell:app.secret'),
    },
    {
      name: { ok: true, value: 'Trelvo' },
      version: { ok: true, value: '0.2.6' },
      identifier: { ok: true, value: 'io.trelvo.editor' },
      other: { ok: false, value: 'Command shell:app.secret not found' },
    },
  );
});

test('a body with a key given twice is refused before the command runs, and a record may come as an array', async () => {
  const send = (name, body) =>
    app.execute(
      `const r = await fetch('ipc://localhost/' + arguments[0], { method: 'POST', body: arguments[1], headers: { 'content-type': 'application/json' } });
       return { ok: r.ok, value: JSON.parse(await r.text()) };`,
      [name, body],
    );
  const prefix = 'invalid args `input` for command `vurma_create_space`: ';
  assert.deepEqual(await send('vurma_create_space', '{"input":{"description":"","name":"A","name":"B","nodeId":null,"storage":"public"}}'), {
    ok: false,
    value: prefix + 'duplicate field `name`',
  });
  assert.deepEqual(await send('vurma_join_space', '{"inviteCode":"a","inviteCode":"b"}'), {
    ok: false,
    value: 'invalid args `inviteCode` for command `vurma_join_space`: duplicate field `inviteCode`',
  });
  // Read in declared order, checked, and only then does the command ask for the session.
  assert.deepEqual(await send('vurma_create_space', '{"input":["About","Readers",null,"public"]}'), {
    ok: false,
    value: 'Authentication is required.',
  });
  assert.deepEqual(await send('vurma_create_space', '{"input":["About","Readers","public"]}'), {
    ok: false,
    value: prefix + 'invalid length 3, expected struct VurmaCreateInput with 4 elements',
  });
});

test('feed and profile records come as objects or as arrays of their exact length, each key once', async () => {
  const send = (name, body) =>
    app.execute(
      `const r = await fetch('ipc://localhost/' + arguments[0], { method: 'POST', body: arguments[1], headers: { 'content-type': 'application/json' } });
       return JSON.parse(await r.text());`,
      [name, body],
    );
  const node = '0190f3a5-6b7c-7d8e-9f00-112233445566';
  const post = '0190f3a5-6b7c-7d8e-9f00-665544332211';
  const likes = 'invalid args `posts` for command `pirn_like_states`: ';
  const commit = 'invalid args `input` for command `profile_commit`: ';
  const signedOut = 'Authentication is required.';
  const commitValues = [null, null, 0, null, null, 0, 'profile-file', 120];
  const rows = [
    ['pirn_like_states', { posts: [{ nodeId: node, postId: post, space: 'public' }] }, signedOut],
    ['pirn_like_states', { posts: [[node, post, 'public']] }, signedOut],
    ['pirn_like_states', { posts: [[node, post]] }, likes + 'invalid length 2, expected struct PirnLikeTargetInput with 3 elements'],
    ['pirn_like_states', { posts: [[node, post, 'public', 'x']] }, likes + 'invalid length 4, expected struct PirnLikeTargetInput with 3 elements'],
    ['pirn_like_states', `{"posts":[{"nodeId":"${node}","nodeId":"${node}","postId":"${post}","space":"public"}]}`, likes + 'duplicate field `nodeId`'],
    ['profile_commit', { reservationId: node, input: commitValues }, signedOut],
    ['profile_commit', { reservationId: node, input: commitValues.slice(0, 7) }, commit + 'invalid length 7, expected struct ProfileCommitInput with 8 elements'],
  ];
  for (const [name, body, expected] of rows) {
    assert.equal(await send(name, typeof body === 'string' ? body : JSON.stringify(body)), expected, `${name} ${JSON.stringify(body)}`);
  }
});

test('a command name that is not UTF-8 is answered as not found, and the app goes on', async () => {
  const answers = await app.execute(`
    const answers = [];
    for (const path of ['%FF', 'auth%C3', 'a%C0%AF']) {
      const r = await fetch('ipc://localhost/' + path, { method: 'POST', body: '{}' });
      answers.push({ status: r.status, value: JSON.parse(await r.text()) });
    }
    return answers;`);
  assert.deepEqual(answers, [
    { status: 400, value: 'Command \\xFF not found' },
    { status: 400, value: 'Command auth\\xC3 not found' },
    { status: 400, value: 'Command a\\xC0\\xAF not found' },
  ]);
  assert.deepEqual(await app.invoke('Auth_me'), { ok: false, value: 'Command Auth_me not found' });
});

test('navigation away from the app origin is refused', async () => {
  await app.execute(`location.href = 'https://example.invalid/'; return true;`);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await app.url(), 'trelvo://localhost/index.html');
  const opened = await app.execute(`return window.open('https://example.invalid/') === null`);
  assert.equal(opened, true);
});

test('the page may use the call devices and nothing else that asks for permission', async () => {
  const asked = await app.execute(`
    const settle = (p, ms = 5000) => Promise.race([p, new Promise((r) => setTimeout(() => r('no answer'), ms))]);
    const geolocation = await settle(new Promise((resolve) =>
      navigator.geolocation.getCurrentPosition(() => resolve('granted'), (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : 'error ' + e.code))));
    const notifications = typeof Notification === 'function' ? await settle(Notification.requestPermission()) : 'absent';
    const devices = await settle(navigator.mediaDevices.enumerateDevices().then((list) => Array.isArray(list) ? 'listed' : 'odd', (e) => e.name));
    const capture = await settle(navigator.mediaDevices.getUserMedia({ audio: true }).then((s) => { s.getTracks().forEach((t) => t.stop()); return 'granted'; }, (e) => e.name));
    return { geolocation, notifications, devices, capture };`);
  console.log('permission answers:', JSON.stringify(asked));
  assert.equal(asked.geolocation, 'denied');
  assert.ok(['denied', 'absent'].includes(asked.notifications), asked.notifications);
  assert.equal(asked.devices, 'listed');
  // Without a microphone here the capture finds none, but it is never refused.
  assert.notEqual(asked.capture, 'NotAllowedError');
});

test('the page policy blocks injected inline scripts', async () => {
  const ran = await app.execute(`
    const s = document.createElement('script');
    s.textContent = 'window.__injected = 1';
    document.head.appendChild(s);
    await new Promise((r) => setTimeout(r, 50));
    return window.__injected === 1;`);
  assert.equal(ran, false);
});

test('what the web view offers the page', async () => {
  const facts = await app.execute(`return {
    secureContext: window.isSecureContext,
    randomUUID: typeof crypto.randomUUID === 'function',
    getUserMedia: typeof navigator.mediaDevices?.getUserMedia === 'function',
    mediaSource: typeof MediaSource === 'function',
    webSocket: typeof WebSocket === 'function',
    rtcPeerConnection: typeof RTCPeerConnection,
    indexedDB: typeof indexedDB === 'object',
  }`);
  console.log('web view facts:', JSON.stringify(facts));
  assert.equal(facts.secureContext, true);
  assert.equal(facts.randomUUID, true);
  assert.equal(facts.indexedDB, true);
});
