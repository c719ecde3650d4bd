// Morv in a freshly started app: a new account registered through the app's own bridge, the page
// reloaded signed in, and the Morv section opened, in a 1280 × 800 window.
import assert from 'node:assert/strict';

export async function registerAndOpenMorv(app, ui, username, password) {
  await app.command('POST', '/window/rect', { width: 1280, height: 800 });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
  const registered = await app.invoke('auth_register', { username, password });
  assert.equal(registered.ok, true, JSON.stringify(registered));
  await app.execute(`location.reload(); return true;`);
  await app.waitFor(async () => app.execute(`return !!document.querySelector('label[for="trelvo-communication-morv"]')`), 'the signed-in app');
  await ui.clickSelector('label[for="trelvo-communication-morv"]');
  await app.waitFor(async () => app.execute(`return !!document.querySelector('[data-testid="morv-page"]')`), 'the Morv page');
}

/** The id the service gives `name`, looked up as the account whose key is `key` (none finds itself). */
export async function morvUserId(service, key, name) {
  const answer = await fetch(`${service.origin}/api/morv/users?q=${encodeURIComponent(name)}`, { headers: { authorization: `Bearer ${key}` } });
  const body = await answer.json();
  const user = (body.users ?? body).find((u) => u.username === name);
  assert.ok(user, `no user ${name}`);
  return user.id;
}
