// The page's own tooltip for every element with a title, in place of the native one. The native
// tooltip is drawn by the engine outside the page: it stays over the next screen when the element
// under a still pointer goes, and it sits on top of a dialog's backdrop that now covers the
// element. This one is part of the page: it shows after a pause on hover, keeps inside the window,
// and goes as soon as its element is pressed, covered, hidden or gone.
//
// While an element is hovered its title is held back (so the engine has none to show) and put back
// the moment the tooltip goes, so the title stays what the element says about itself.

const SHOW_DELAY_MS = 500;
const EDGE = 8;
const GAP = 6;

export interface TooltipOptions {
  /** The pause before a hovered element's tooltip shows. */
  delayMs?: number;
}

export class AppTooltips {
  readonly #doc: Document;
  readonly #delay: number;
  readonly #tip: HTMLElement;
  #anchor: HTMLElement | null = null;
  #text = '';
  // A press keeps the anchor's tooltip away until the pointer leaves it, as the native one does.
  #pressed = false;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #frame: number | null = null;
  #pointer = { x: -1, y: -1 };
  // The anchor's title set again while held back (a framework updating it) is taken at once.
  readonly #watch: MutationObserver;

  constructor(doc: Document = document, options: TooltipOptions = {}) {
    this.#doc = doc;
    this.#delay = options.delayMs ?? SHOW_DELAY_MS;
    this.#tip = doc.createElement('div');
    this.#tip.className = 'app-tooltip';
    this.#tip.setAttribute('role', 'tooltip');
    this.#tip.setAttribute('aria-hidden', 'true');
    this.#tip.hidden = true;
    this.#watch = new MutationObserver(() => this.#retake());
  }

  install(): () => void {
    const doc = this.#doc;
    doc.body.append(this.#tip);
    const over = (event: PointerEvent) => this.#over(event);
    const move = (event: PointerEvent) => this.#move(event);
    const out = (event: PointerEvent) => this.#out(event);
    const press = () => this.#press();
    const leave = () => this.#drop();
    doc.addEventListener('pointerover', over, true);
    doc.addEventListener('pointermove', move, true);
    doc.addEventListener('pointerout', out, true);
    doc.addEventListener('pointerdown', press, true);
    doc.addEventListener('keydown', leave, true);
    doc.addEventListener('wheel', leave, { capture: true, passive: true });
    doc.addEventListener('scroll', leave, true);
    doc.defaultView?.addEventListener('blur', leave);
    return () => {
      this.#drop();
      doc.removeEventListener('pointerover', over, true);
      doc.removeEventListener('pointermove', move, true);
      doc.removeEventListener('pointerout', out, true);
      doc.removeEventListener('pointerdown', press, true);
      doc.removeEventListener('keydown', leave, true);
      doc.removeEventListener('wheel', leave, true);
      doc.removeEventListener('scroll', leave, true);
      doc.defaultView?.removeEventListener('blur', leave);
      this.#tip.remove();
    };
  }

  /** The element whose tooltip shows or waits to, for tests. */
  get anchor(): HTMLElement | null {
    return this.#anchor;
  }

  #titled(target: EventTarget | null): HTMLElement | null {
    if (!(target instanceof Element)) return null;
    const el = target.closest<HTMLElement>('[title], [data-app-title]');
    if (!el || el === this.#doc.documentElement || el === this.#doc.body) return null;
    return el;
  }

  #over(event: PointerEvent) {
    this.#pointer = { x: event.clientX, y: event.clientY };
    if (event.pointerType === 'touch') return;
    const el = this.#titled(event.target);
    if (el && el !== this.#anchor) this.#take(el);
  }

  #move(event: PointerEvent) {
    this.#pointer = { x: event.clientX, y: event.clientY };
    // After a press the title is back: moving on over the element takes it again, quietly.
    if (event.pointerType === 'touch') return;
    const el = this.#titled(event.target);
    if (el && el !== this.#anchor) this.#take(el);
    else if (el && el.hasAttribute('title')) this.#retake();
  }

  #out(event: PointerEvent) {
    if (!this.#anchor) return;
    const next = event.relatedTarget;
    if (next instanceof Node && this.#anchor.contains(next)) return;
    this.#drop();
  }

  #press() {
    if (!this.#anchor) return;
    const anchor = this.#anchor;
    this.#drop();
    // The same element keeps its tooltip away while the pointer stays on it.
    this.#anchor = anchor;
    this.#pressed = true;
    this.#text = anchor.getAttribute('title') ?? '';
  }

  #take(el: HTMLElement) {
    this.#drop();
    const text = el.getAttribute('title') ?? el.dataset.appTitle ?? '';
    if (!text.trim()) return;
    this.#anchor = el;
    this.#text = text;
    this.#pressed = false;
    this.#holdBack(el);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#show();
    }, this.#delay);
  }

  #holdBack(el: HTMLElement) {
    this.#watch.disconnect();
    el.dataset.appTitle = this.#text;
    el.removeAttribute('title');
    this.#watch.observe(el, { attributes: true, attributeFilter: ['title'] });
  }

  #retake() {
    const el = this.#anchor;
    if (!el) return;
    const title = el.getAttribute('title');
    if (title === null) return;
    this.#text = title;
    this.#holdBack(el);
    if (!this.#tip.hidden) this.#tip.textContent = title;
  }

  #show() {
    const el = this.#anchor;
    if (!el || this.#pressed || !this.#covers(el)) return this.#drop();
    const tip = this.#tip;
    const win = this.#doc.defaultView!;
    tip.textContent = this.#text;
    tip.style.left = '0px';
    tip.style.top = '0px';
    tip.style.maxWidth = `${Math.min(360, win.innerWidth - 2 * EDGE)}px`;
    tip.hidden = false;
    const box = tip.getBoundingClientRect();
    const at = el.getBoundingClientRect();
    const left = Math.max(EDGE, Math.min(at.left + at.width / 2 - box.width / 2, win.innerWidth - box.width - EDGE));
    const below = at.bottom + GAP;
    const top = below + box.height + EDGE <= win.innerHeight ? below : Math.max(EDGE, at.top - GAP - box.height);
    tip.style.left = `${Math.round(left)}px`;
    tip.style.top = `${Math.round(top)}px`;
    this.#follow();
  }

  // While shown, each frame checks that the element is still there, shown and the one under the
  // pointer: a screen change, a dialog over it or its removal takes the tooltip away.
  #follow() {
    const win = this.#doc.defaultView;
    if (!win || typeof win.requestAnimationFrame !== 'function') return;
    this.#frame = win.requestAnimationFrame(() => {
      this.#frame = null;
      const el = this.#anchor;
      if (!el || this.#tip.hidden) return;
      if (!this.#covers(el)) return this.#drop();
      this.#follow();
    });
  }

  #covers(el: HTMLElement): boolean {
    if (!el.isConnected || el.closest('[inert], [hidden]')) return false;
    if (typeof el.checkVisibility === 'function' && !el.checkVisibility({ visibilityProperty: true })) return false;
    const { x, y } = this.#pointer;
    if (x < 0 || typeof this.#doc.elementFromPoint !== 'function') return true;
    const top = this.#doc.elementFromPoint(x, y);
    return top === null || el.contains(top);
  }

  /** Hides the tooltip and gives the element its title back. */
  #drop() {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    if (this.#frame !== null) this.#doc.defaultView?.cancelAnimationFrame(this.#frame);
    this.#frame = null;
    this.#watch.disconnect();
    const el = this.#anchor;
    if (el && el.dataset.appTitle !== undefined) {
      if (!el.hasAttribute('title')) el.setAttribute('title', el.dataset.appTitle);
      delete el.dataset.appTitle;
    }
    this.#anchor = null;
    this.#pressed = false;
    this.#tip.hidden = true;
  }
}

let installed: (() => void) | null = null;

/** Puts the page's own tooltip in place of the native one for the whole page, once. */
export function installAppTooltips(doc: Document = document): () => void {
  if (!installed) installed = new AppTooltips(doc).install();
  return installed;
}
