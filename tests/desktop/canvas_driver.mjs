// User-level input for the Selto canvas in the real app: WebDriver clicks, pointer drags, wheel
// turns and key presses, plus readers of what the screen shows and of the workspace files on disk.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const CONTROL = '\uE009';
export const SHIFT = '\uE008';
export const ENTER = '\uE007';
export const ESCAPE = '\uE00C';
export const ARROW_LEFT = '\uE012';
export const END = '\uE010';
export const HOME = '\uE011';

// In-page: the viewport's rectangle less the side panels, their toggles and the toolbar over it.
const VISIBLE_AREA = `const area = () => {
  const v = document.querySelector('.canvas-viewport').getBoundingClientRect();
  let { left, right, top, bottom } = v;
  const shown = (selector) => [...document.querySelectorAll(selector)].filter((e) => e.checkVisibility()).map((e) => e.getBoundingClientRect());
  for (const r of shown('#selto-workspace-panel, .selto-side-panel-toggle--workspace')) if (r.right > left && r.left < v.left + v.width / 2) left = Math.max(left, r.right);
  for (const r of shown('#selto-contents-panel, .selto-side-panel-toggle--contents')) if (r.left < right && r.right > v.left + v.width / 2) right = Math.min(right, r.left);
  for (const r of shown('.canvas-toolbar')) if (r.bottom > top && r.top < v.top + v.height / 2) top = Math.max(top, r.bottom);
  return { left, right, top, bottom, x: left, y: top, width: right - left, height: bottom - top, cx: (left + right) / 2, cy: (top + bottom) / 2 };
};`;

/**
 * Pictures of the app's window into `dir` as `<prefix>-<name>.png`, each after the page has had a
 * moment to paint; nothing without a folder. `session` answers the running app.
 */
export function pictures(dir, prefix, session) {
  return async (name) => {
    if (!dir) return;
    await new Promise((r) => setTimeout(r, 600));
    writeFileSync(join(dir, `${prefix}-${name}.png`), await session().screenshot());
  };
}

export class CanvasDriver {
  constructor(app) {
    this.app = app;
  }

  // ── finding and clicking ────────────────────────────────────────────

  /** The first visible element matching the selector, as a WebDriver reference, or null. */
  async find(selector) {
    return this.app.execute(
      `const e = [...document.querySelectorAll(arguments[0])].find((e) => e.checkVisibility());
       return e ?? null;`,
      [selector],
    );
  }

  /** Waits for a visible, enabled button whose accessible name or text matches `name`. */
  async button(name, what = String(name)) {
    return this.app.waitFor(
      () =>
        this.app.execute(
          `const pattern = new RegExp(arguments[0], arguments[1]);
           return [...document.querySelectorAll('button, [role=option], [role=menuitem]')].find((b) =>
             !b.disabled && b.checkVisibility() &&
             (pattern.test((b.getAttribute('aria-label') ?? '').trim()) || pattern.test(b.textContent.trim()))) ?? null;`,
          [name.source, name.flags],
        ),
      what,
    );
  }

  /** A real click (WebDriver element click) on the element. */
  async click(ref) {
    await this.app.command('POST', `/element/${ref[ELEMENT]}/click`, {});
  }

  /** Finds and clicks again while the found element is replaced by a re-render before the click. */
  async clickFound(findElement, what) {
    await this.app.waitFor(async () => {
      const ref = await findElement();
      if (!ref) return false;
      try {
        await this.click(ref);
        return true;
      } catch (error) {
        if (/stale element/.test(error.message)) return false;
        throw error;
      }
    }, what);
  }

  /** Polls a page script until it answers something truthy, and answers that. */
  until(script, what, args = [], timeoutMs) {
    return this.app.waitFor(async () => (await this.app.execute(script, args)) || null, what, timeoutMs);
  }

  /** Waits for the first visible element matching the selector. */
  found(selector, what = selector) {
    return this.app.waitFor(() => this.find(selector), what);
  }

  clickSelector(selector) {
    return this.clickFound(() => this.find(selector), selector);
  }

  async typeInto(selector, text) {
    await this.sendKeys(await this.found(selector), text);
  }

  async clickButton(name, what = String(name)) {
    await this.clickFound(() => this.button(name, what), what);
  }

  /** Types into the element through WebDriver (real key input, files for a file chooser). */
  async sendKeys(ref, text) {
    await this.app.command('POST', `/element/${ref[ELEMENT]}/value`, { text });
  }

  // ── pointer, wheel and keys ─────────────────────────────────────────

  async #perform(actions) {
    try {
      await this.app.command('POST', '/actions', { actions });
    } finally {
      await this.app.command('DELETE', '/actions').catch(() => {});
    }
  }

  /** A press, a move in a few steps and a release, in viewport (client) pixels. */
  async drag(from, to, { steps = 6, keys = [] } = {}) {
    const moves = [];
    for (let i = 1; i <= steps; i += 1) {
      const t = i / steps;
      moves.push({ type: 'pointerMove', x: Math.round(from.x + (to.x - from.x) * t), y: Math.round(from.y + (to.y - from.y) * t), duration: 16 });
    }
    const pointer = {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        ...keys.map(() => ({ type: 'pause', duration: 0 })),
        { type: 'pointerMove', x: Math.round(from.x), y: Math.round(from.y), duration: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pause', duration: 30 },
        ...moves,
        { type: 'pause', duration: 30 },
        { type: 'pointerUp', button: 0 },
      ],
    };
    const sources = [pointer];
    if (keys.length) {
      const keyActions = keys.map((value) => ({ type: 'keyDown', value }));
      const pad = pointer.actions.length - keys.length;
      sources.push({ type: 'key', id: 'keyboard', actions: [...keyActions, ...Array.from({ length: pad }, () => ({ type: 'pause', duration: 0 })), ...keys.map((value) => ({ type: 'keyUp', value }))] });
      pointer.actions.push(...keys.map(() => ({ type: 'pause', duration: 0 })));
    }
    await this.#perform(sources);
  }

  /** A click at a viewport point; `count` 2 makes a double click. */
  async clickAt(point, { count = 1, button = 0 } = {}) {
    const actions = [{ type: 'pointerMove', x: Math.round(point.x), y: Math.round(point.y), duration: 0 }];
    for (let i = 0; i < count; i += 1) actions.push({ type: 'pointerDown', button }, { type: 'pointerUp', button });
    await this.#perform([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }]);
  }

  async hover(point) {
    await this.#perform([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', x: Math.round(point.x), y: Math.round(point.y), duration: 0 }] }]);
  }

  /** One wheel turn at a viewport point. */
  async wheel(point, deltaY, deltaX = 0) {
    await this.#perform([{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x: Math.round(point.x), y: Math.round(point.y), deltaX, deltaY, duration: 0 }] }]);
  }

  /** Presses the keys together (a chord such as Ctrl+Z) and releases them in reverse order. */
  async chord(...keys) {
    await this.#perform([{ type: 'key', id: 'keyboard', actions: [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))] }]);
  }

  /** Types the text key by key into whatever has the focus. */
  async type(text) {
    const actions = [];
    for (const char of text) actions.push({ type: 'keyDown', value: char }, { type: 'keyUp', value: char });
    await this.#perform([{ type: 'key', id: 'keyboard', actions }]);
  }

  /** Presses one key `times` times, optionally with Shift held. */
  async press(key, { times = 1, shift = false } = {}) {
    const actions = shift ? [{ type: 'keyDown', value: SHIFT }] : [];
    for (let i = 0; i < times; i += 1) actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
    if (shift) actions.push({ type: 'keyUp', value: SHIFT });
    await this.#perform([{ type: 'key', id: 'keyboard', actions }]);
  }

  // ── reading the screen ──────────────────────────────────────────────

  /** Starts collecting the page's uncaught errors and unhandled rejections (until a reload). */
  async watchErrors() {
    await this.app.execute(`
      if (window.__canvasTestErrors) return;
      window.__canvasTestErrors = [];
      window.addEventListener('error', (e) => window.__canvasTestErrors.push(String(e.message || e.error)));
      window.addEventListener('unhandledrejection', (e) => window.__canvasTestErrors.push(String(e.reason?.message ?? e.reason)));`);
  }

  async errors() {
    return this.app.execute(`return window.__canvasTestErrors ?? []`);
  }

  /** The client rectangle of the first visible match. */
  async rect(selector) {
    return this.app.execute(
      `const e = [...document.querySelectorAll(arguments[0])].find((e) => e.checkVisibility());
       if (!e) return null;
       const r = e.getBoundingClientRect();
       return { x: r.x, y: r.y, width: r.width, height: r.height, cx: r.x + r.width / 2, cy: r.y + r.height / 2 };`,
      [selector],
    );
  }

  /**
   * The part of the viewport the user sees: the side panels and the toolbar may lie over it.
   * Client pixels, with the centre.
   */
  async visibleArea() {
    return this.app.execute(`${VISIBLE_AREA} return area();`);
  }

  /**
   * A point of the visible area on the empty main surface with \`margin\` pixels of empty surface
   * around it (no panel, element or overlay within), searched outward from \`near\` (client
   * pixels; the centre of the visible area by default).
   */
  async emptySpot({ near = null, margin = 40 } = {}) {
    return this.app.execute(
      `${VISIBLE_AREA}
       const v = area();
       const viewport = document.querySelector('.canvas-viewport');
       const taken = [...document.querySelectorAll('[data-canvas-positioner-id], .canvas-surface [data-canvas-element-id], .canvas-navigation-hint, .canvas-onboarding')]
         .filter((e) => e.checkVisibility()).map((e) => e.getBoundingClientRect());
       const centre = arguments[0] ?? { x: v.cx, y: v.cy };
       const m = arguments[1];
       const onCanvas = (x, y) => viewport.contains(document.elementFromPoint(x, y));
       const free = (x, y) =>
         x - m >= v.left && y - m >= v.top && x + m <= v.right && y + m <= v.bottom &&
         !taken.some((r) => x + m > r.left && x - m < r.right && y + m > r.top && y - m < r.bottom) &&
         [[0, 0], [-m, -m], [m, -m], [-m, m], [m, m]].every(([dx, dy]) => onCanvas(x + dx, y + dy));
       for (let r = 0; r < Math.max(v.right - v.left, v.bottom - v.top); r += 10)
         for (let a = 0; a < 32; a += 1) {
           const x = Math.round(centre.x + r * Math.cos((a * Math.PI) / 16));
           const y = Math.round(centre.y + r * Math.sin((a * Math.PI) / 16));
           if (free(x, y)) return { x, y };
         }
       return null;`,
      [near, margin],
    );
  }

  /** What the canvas shows: elements by kind and where they lie, panels, camera and status. */
  async screen() {
    return this.app.execute(`
      const v = document.querySelector('.canvas-viewport');
      const elements = [...document.querySelectorAll('.canvas-surface [data-canvas-element-id]')].map((e) => ({
        id: e.dataset.canvasElementId,
        kind: e.classList.contains('canvas-arrow') ? 'arrow' : e.classList.contains('canvas-text-block') ? 'text'
          : e.classList.contains('canvas-media') ? 'media' : 'card',
        panel: e.closest('[data-canvas-positioner-id]')?.dataset.canvasPositionerId ?? null,
        label: e.getAttribute('aria-label'),
        text: e.classList.contains('canvas-text-block') ? e.querySelector('.canvas-text-surface')?.textContent ?? '' : null,
      }));
      const panels = [...document.querySelectorAll('[data-canvas-positioner-id]')].map((p) => ({
        id: p.dataset.canvasPositionerId,
        title: p.querySelector('.canvas-card-drag-handle')?.getAttribute('aria-label'),
        transform: p.style.transform,
      }));
      const zoom = document.querySelector('.canvas-toolbar [title="Reset zoom"]');
      return {
        elements,
        panels,
        zoom: zoom ? zoom.textContent.trim() : null,
        camera: v ? { left: v.scrollLeft, top: v.scrollTop, ready: !v.classList.contains('canvas-viewport--camera-pending') } : null,
        announcement: document.querySelector('.canvas-stage [role=status][aria-live=polite]')?.textContent ?? '',
        status: document.querySelector('.canvas-toolbar-status')?.textContent.trim() ?? null,
        activeTool: document.querySelector('.canvas-toolbar .tool-button--active')?.getAttribute('aria-label') ?? null,
      };`);
  }

  /** The Contents tree as shown: one line per row, "level label · subtitle", in order. */
  async contents() {
    return this.app.execute(`
      return [...document.querySelectorAll('#selto-contents-panel [role=treeitem]')].map((item) => {
        const button = item.querySelector(':scope > button');
        const label = button.querySelector('strong').textContent.trim();
        const subtitle = button.querySelector('.content-node__subtitle').getAttribute('data-subtitle').trim();
        return { level: Number(item.getAttribute('aria-level')), label, subtitle, selected: item.getAttribute('aria-selected') === 'true', name: button.getAttribute('aria-label') };
      });`);
  }

  /** Waits until the screen satisfies `check`; answers that screen. */
  async waitScreen(check, what, timeoutMs) {
    let last = null;
    try {
      return await this.app.waitFor(async () => {
        last = await this.screen();
        return check(last) ? last : null;
      }, what, timeoutMs);
    } catch (error) {
      // The last screen tells what the canvas showed instead.
      error.message += `\nlast screen: ${JSON.stringify(last, null, 1)}`;
      throw error;
    }
  }

  /**
   * Waits until the camera rests: no scroll or zoom under way (the viewport drops its scrolling
   * and zooming marks once it has taken the camera after the last move) and the same scroll
   * position and zoom over two frames. Answers the screen then.
   */
  async restingScreen(what = 'the camera to rest', timeoutMs) {
    return this.app.waitFor(async () => {
      const still = await this.app.execute(`
        const v = document.querySelector('.canvas-viewport');
        if (!v) return false;
        const zoom = () => document.querySelector('.canvas-toolbar [title="Reset zoom"]')?.textContent.trim() ?? null;
        const camera = () => JSON.stringify([v.scrollLeft, v.scrollTop, zoom(), v.classList.contains('canvas-viewport--camera-pending')]);
        const moving = () => v.classList.contains('canvas-viewport--scrolling') || v.classList.contains('canvas-viewport--zooming');
        const before = camera();
        for (let i = 0; i < 2; i += 1) await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        return !moving() && camera() === before;`);
      return still ? this.screen() : null;
    }, what, timeoutMs);
  }
}

// ── the workspace on disk ───────────────────────────────────────────────

export function readCanvas(dir) {
  return JSON.parse(readFileSync(join(dir, '.trelvo', 'canvas.json'), 'utf8'));
}

/** Every file under the folder with its SHA-256, by relative path. */
export function fileDigests(dir) {
  const out = {};
  const walk = (folder) => {
    for (const name of readdirSync(folder).sort()) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else out[relative(dir, path)] = createHash('sha256').update(readFileSync(path)).digest('hex');
    }
  };
  walk(dir);
  return out;
}
