// A client of the real engine's remote inspector, for the tools that look into a page WebDriver
// cannot show: the app (or bench/bare_view) started outside WebDriver, which owns the inspector
// otherwise, with WEBKIT_INSPECTOR_HTTP_SERVER=<address>. The page target's commands go through the
// Target domain, each wrapped in a message of its own; its events come back the same way.

/** Connects to the first page target at `address`; answers { send, run, on, close }. */
export function connectInspector(address, timeoutMs = 30_000) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`ws://${address}/socket/1/1/WebPage`);
    let target = null;
    let lastId = 0;
    const waiting = new Map();
    const listeners = new Map();
    const timer = setTimeout(() => reject(new Error(`no page target at ${address}`)), timeoutMs);

    const send = (method, params = {}) =>
      new Promise((resolveCommand, rejectCommand) => {
        const id = ++lastId;
        waiting.set(id, { resolve: resolveCommand, reject: rejectCommand, method });
        socket.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: target, message: JSON.stringify({ id, method, params }) } }));
      });

    /** Runs `source` as the body of an async function in the page and answers its value (by value). */
    const run = async (source) => {
      const { result, wasThrown } = await send('Runtime.evaluate', { expression: `(async () => { ${source} })()` });
      if (wasThrown) throw new Error(`page: ${result?.description ?? 'error'}`);
      const settled = await send('Runtime.awaitPromise', { promiseObjectId: result.objectId, returnByValue: true });
      if (settled.wasThrown) throw new Error(`page: ${settled.result?.description ?? 'error'}`);
      return settled.result?.value;
    };

    const on = (method, listener) => {
      if (!listeners.has(method)) listeners.set(method, new Set());
      listeners.get(method).add(listener);
      return () => listeners.get(method).delete(listener);
    };

    socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.method === 'Target.targetCreated' && target === null) {
        target = message.params.targetInfo.targetId;
        clearTimeout(timer);
        resolve({ send, run, on, close: () => socket.close() });
        return;
      }
      if (message.method !== 'Target.dispatchMessageFromTarget') return;
      const inner = JSON.parse(message.params.message);
      if (inner.method) {
        for (const listener of listeners.get(inner.method) ?? []) listener(inner.params);
        return;
      }
      const entry = waiting.get(inner.id);
      if (!entry) return;
      waiting.delete(inner.id);
      if (inner.error) entry.reject(new Error(`${entry.method}: ${inner.error.message}`));
      else entry.resolve(inner.result);
    };
    socket.onerror = () => {
      clearTimeout(timer);
      reject(new Error(`no inspector at ${address}`));
    };
  });
}

/** A page script that calls the shell's command `name` with `args`; answers { ok, value }. */
export const invokeScript = (name, args) => `
  const r = await fetch('ipc://localhost/' + encodeURIComponent(${JSON.stringify(name)}), {
    method: 'POST', body: ${JSON.stringify(JSON.stringify(args))}, headers: { 'content-type': 'application/json' } });
  const text = await r.text();
  return { ok: r.ok, value: text ? JSON.parse(text) : null };`;

/** Runs `script` on the inspected page every 200 ms until it answers something truthy. */
export async function waitPage(page, script, what, timeoutMs = 60_000) {
  const t0 = Date.now();
  for (;;) {
    const value = await page.run(script).catch(() => null);
    if (value) return value;
    if (Date.now() - t0 > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

/** Connects to the app's page once it exists and waits for its sign-in screen. */
export async function connectToSignIn(address) {
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // A connection made before the window's page exists crashes the engine's inspector server.
  await pause(3000);
  let page = null;
  for (let tries = 0; !page; tries += 1) {
    await pause(500);
    page = await connectInspector(address, 5000).catch((error) => {
      if (tries > 60) throw error;
      return null;
    });
  }
  await waitPage(page, `return document.readyState === 'complete' && !!document.querySelector('input')`, 'the sign-in screen');
  return page;
}
