// Steps the real-app benchmarks share: the app under WebDriver at a given size with a new account
// registered through its own bridge, a wait on a condition in the page, a recorder of the
// intervals between animation frames, and the machine's load.
import { mkdtempSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession } from '../tests/desktop/webdriver.mjs';

/** Answers a waiter on `app`: it runs the script until it gives something truthy, and answers that. */
export const pageWaiter = (app) => (script, what, args = [], timeoutMs = 60_000) =>
  app.waitFor(async () => (await app.execute(script, args)) || null, what, timeoutMs);

/**
 * The app in a new home folder, talking to `origin`, with `username` registered and signed in
 * (the page loaded again so that it starts signed in). Answers the session and its waiter.
 */
export async function signedInApp({ binary, origin, username, password, width = 1440, height = 900, homePrefix = 'trelvo-bench-' }) {
  const home = mkdtempSync(join(tmpdir(), homePrefix));
  const app = await AppSession.start({ binary, home, env: { TRELVO_ACCOUNT_ORIGIN: origin } });
  const until = pageWaiter(app);
  try {
    await app.command('POST', '/window/rect', { width, height });
    const registered = await app.invoke('auth_register', { username, password });
    if (!registered.ok) throw new Error(`auth_register: ${JSON.stringify(registered.value)}`);
    await app.execute(`location.reload(); return true;`);
    await until(`return !!document.querySelector('.app-shell')`, 'the signed-in app');
  } catch (error) {
    await app.stop().catch(() => {});
    throw error;
  }
  return { app, until };
}

/** Starts recording the interval between animation frames in the page. */
export const startFrames = (app) =>
  app.execute(
    `window.__frames = []; let last = 0; window.__framing = true;
     const tick = (t) => { if (last) window.__frames.push(t - last); last = t; if (window.__framing) requestAnimationFrame(tick); };
     requestAnimationFrame(tick); return true;`,
  );

/** Stops the recording and answers the intervals. */
export const stopFrames = (app) => app.execute(`window.__framing = false; return window.__frames;`);

/** Frames longer than this count as long: the engine reports no long tasks of its own. */
export const LONG_FRAME_MS = 50;

/** The machine's 1-, 5- and 15-minute load, as the figures are read beside it. */
export const machineLoad = () => loadavg().map((l) => +l.toFixed(1));
