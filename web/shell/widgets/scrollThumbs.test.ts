import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ScrollThumbs, THUMB_HOLD_MS, THUMB_MIN_LENGTH, draggedOffset, scrollThumbs, thumbPlace } from './scrollThumbs';

describe('thumbPlace', () => {
  // The edge keeps 7 px clear at its start and 8 at its end; the thumb is the share in view less 11 px.
  it.each([
    // client, content, offset: start, length
    ['at the start', 764, 32_000, 0, { start: 7, length: THUMB_MIN_LENGTH }],
    ['at the end', 764, 32_000, 32_000 - 764, { start: 764 - 8 - THUMB_MIN_LENGTH, length: THUMB_MIN_LENGTH }],
    ['half way', 1440, 48_000, (48_000 - 1440) / 2, { start: 7 + (1425 - 32.2) / 2, length: 32.2 }],
    ['a large share in view', 600, 1_000, 200, { start: 7 + (585 - 349) / 2, length: 349 }],
    ['past the end (overscroll)', 600, 1_000, 900, { start: 7 + 585 - 349, length: 349 }],
    ['before the start', 600, 1_000, -20, { start: 7, length: 349 }],
    ['a view shorter than the minimum thumb', 30, 32_000, 0, { start: 7, length: 15 }],
  ])('%s', (_, client, content, offset, expected) => {
    const place = thumbPlace(client, content, offset)!;
    expect(place.start).toBeCloseTo(expected.start, 6);
    expect(place.length).toBeCloseTo(expected.length, 6);
  });

  it.each([
    ['content no longer than the view', 600, 600],
    ['content shorter than the view', 600, 300],
    ['under a pixel to scroll', 600, 600.5],
    ['a view with no room between the clear ends', 15, 32_000],
    ['a view of no size', 0, 32_000],
  ])('none for %s', (_, client, content) => {
    expect(thumbPlace(client, content, 0)).toBeNull();
  });
});

describe('draggedOffset', () => {
  it.each([
    // client, content, start offset, travel: offset (the thumb's run is 585 - 349 = 236 px at 600 of 1,000)
    ['the thumb moved by half its run', 600, 1_000, 0, 118, 200],
    ['moved back', 600, 1_000, 400, -236, 0],
    ['held at the end', 600, 1_000, 300, 1_000, 400],
    ['held at the start', 600, 1_000, 100, -1_000, 0],
    ['the large canvas, one pixel of travel', 764, 32_000, 15_000, 1, 15_000 + 31_236 / (749 - 28)],
    ['nothing to scroll', 600, 600, 0, 50, 0],
  ])('%s', (_, client, content, start, travel, expected) => {
    expect(draggedOffset(client, content, start, travel)).toBeCloseTo(expected, 6);
  });
});

// A viewport of a fixed size over a large canvas, with the thumbs beside it; happy-dom lays
// nothing out, so the sizes are given.
function viewportOf(size: { width: number; height: number; left: number; top: number }) {
  const view = document.createElement('div');
  const scroll = { left: 0, top: 0 };
  const define = (name: string, get: () => number, set?: (value: number) => void) =>
    Object.defineProperty(view, name, { configurable: true, get, set });
  define('clientWidth', () => size.width);
  define('clientHeight', () => size.height);
  define('offsetWidth', () => size.width);
  define('offsetHeight', () => size.height);
  define('offsetLeft', () => size.left);
  define('offsetTop', () => size.top);
  define('scrollWidth', () => 48_000);
  define('scrollHeight', () => 32_000);
  const clamp = (value: number, max: number) => Math.min(max, Math.max(0, value));
  define('scrollLeft', () => scroll.left, (value) => { scroll.left = clamp(value, 48_000 - size.width); });
  define('scrollTop', () => scroll.top, (value) => { scroll.top = clamp(value, 32_000 - size.height); });
  view.getBoundingClientRect = () => ({ left: 0, top: 0, width: size.width, height: size.height }) as DOMRect;
  const horizontal = document.createElement('div');
  const vertical = document.createElement('div');
  for (const thumb of [horizontal, vertical]) {
    thumb.hidden = true;
    thumb.setPointerCapture = () => {};
    document.body.append(thumb);
  }
  document.body.append(view);
  return { view, horizontal, vertical };
}

function pointer(type: string, init: { clientX?: number; clientY?: number; button?: number; pointerId?: number }) {
  return new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, button: 0, ...init });
}

describe('ScrollThumbs', () => {
  let timers: { run: () => void; at: number }[];
  let now: number;
  const fakeTimers = {
    set: (run: () => void, ms: number) => {
      const timer = { run, at: now + ms };
      timers.push(timer);
      return timer;
    },
    clear: (timer: unknown) => {
      timers = timers.filter((t) => t !== timer);
    },
  };
  const advance = (ms: number) => {
    now += ms;
    for (const timer of timers.filter((t) => t.at <= now)) {
      timers = timers.filter((t) => t !== timer);
      timer.run();
    }
  };

  beforeEach(() => {
    timers = [];
    now = 0;
  });
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('a scroll places and shows both thumbs until the hold after the last scroll has passed', () => {
    const size = { width: 1440, height: 764, left: 0, top: 136 };
    const { view, horizontal, vertical } = viewportOf(size);
    const thumbs = new ScrollThumbs(view, horizontal, vertical, { timers: fakeTimers });
    // Placed from the start, so the pointer finds them before any scroll, but not shown.
    expect(thumbs.shown).toBe(false);
    expect([horizontal.hidden, vertical.hidden]).toEqual([false, false]);
    expect(vertical.style.transform).toBe('translate(1440px, 143px)');
    view.scrollLeft = (48_000 - 1440) / 2;
    view.scrollTop = 32_000 - 764;
    thumbs.update();
    expect([horizontal.hidden, vertical.hidden]).toEqual([false, false]);
    expect(horizontal.style.transform).toBe(`translate(${7 + (1425 - 32.2) / 2}px, ${136 + 764}px)`);
    expect(horizontal.style.width).toBe('32.2px');
    expect(vertical.style.transform).toBe(`translate(1440px, ${136 + 764 - 8 - THUMB_MIN_LENGTH}px)`);
    expect(vertical.style.height).toBe(`${THUMB_MIN_LENGTH}px`);
    expect(thumbs.shown).toBe(true);

    advance(THUMB_HOLD_MS - 500);
    thumbs.update();
    advance(THUMB_HOLD_MS - 1);
    expect(thumbs.shown).toBe(true);
    advance(1);
    expect(thumbs.shown).toBe(false);
    expect(timers).toEqual([]);

    // A view made narrower moves the vertical thumb with its edge and leaves the thumbs hidden.
    size.width = 1000;
    thumbs.place();
    expect(vertical.style.transform).toBe(`translate(1000px, ${136 + 764 - 8 - THUMB_MIN_LENGTH}px)`);
    expect(thumbs.shown).toBe(false);
  });

  it('dragging a thumb scrolls the view along its axis, in the page scale, and the thumb stays while held', () => {
    const { view, horizontal, vertical } = viewportOf({ width: 600, height: 400, left: 10, top: 20 });
    const thumbs = new ScrollThumbs(view, horizontal, vertical, { timers: fakeTimers });
    view.scrollTop = 1_000;
    thumbs.update();
    // A page shown at 1.5 times its CSS size: 15 client pixels are 10 CSS pixels of the thumb.
    view.getBoundingClientRect = () => ({ left: 15, top: 30, width: 900, height: 600 }) as DOMRect;
    vertical.dispatchEvent(pointer('pointerdown', { clientY: 100 }));
    vertical.dispatchEvent(pointer('pointermove', { clientY: 115 }));
    expect(view.scrollTop).toBeCloseTo(draggedOffset(400, 32_000, 1_000, 10), 6);
    expect(view.scrollLeft).toBe(0);
    advance(THUMB_HOLD_MS * 3);
    expect(vertical.classList.contains('scroll-thumb--shown')).toBe(true);
    vertical.dispatchEvent(pointer('pointermove', { clientY: 100_000 }));
    expect(view.scrollTop).toBe(32_000 - 400);
    vertical.dispatchEvent(pointer('pointerup', { clientY: 100_000 }));
    vertical.dispatchEvent(pointer('pointermove', { clientY: 0 }));
    expect(view.scrollTop).toBe(32_000 - 400);
    advance(THUMB_HOLD_MS);
    expect(thumbs.shown).toBe(false);

    // Only the main button drags, and another pointer's moves do not.
    horizontal.dispatchEvent(pointer('pointerdown', { clientX: 50, button: 2 }));
    horizontal.dispatchEvent(pointer('pointermove', { clientX: 500 }));
    expect(view.scrollLeft).toBe(0);
    horizontal.dispatchEvent(pointer('pointerdown', { clientX: 50 }));
    horizontal.dispatchEvent(pointer('pointermove', { clientX: 500, pointerId: 2 }));
    expect(view.scrollLeft).toBe(0);
    horizontal.dispatchEvent(pointer('pointercancel', {}));
    horizontal.dispatchEvent(pointer('pointermove', { clientX: 500 }));
    expect(view.scrollLeft).toBe(0);
  });

  // A side list: it scrolls down only, has a 1 px border, and lies in a positioned panel beside
  // others; the thumbs go into the panel after it.
  function listOf(height: number, content: number) {
    const panel = document.createElement('aside');
    const list = document.createElement('ul');
    const scroll = { top: 0 };
    const define = (name: string, get: () => number, set?: (value: number) => void) =>
      Object.defineProperty(list, name, { configurable: true, get, set });
    define('clientWidth', () => 280);
    define('clientHeight', () => height);
    define('clientLeft', () => 1);
    define('clientTop', () => 1);
    define('offsetWidth', () => 282);
    define('offsetHeight', () => height + 2);
    define('offsetLeft', () => 12);
    define('offsetTop', () => 60);
    define('scrollWidth', () => 280);
    define('scrollHeight', () => content);
    define('scrollLeft', () => 0, () => {});
    define('scrollTop', () => scroll.top, (value) => { scroll.top = Math.min(content - height, Math.max(0, value)); });
    list.scrollBy = ((options: ScrollToOptions) => {
      list.scrollTop += options.top ?? 0;
      list.dispatchEvent(new Event('scroll'));
    }) as typeof list.scrollBy;
    list.getBoundingClientRect = () => ({ left: 12, top: 60, width: 282, height: height + 2 }) as DOMRect;
    const heading = document.createElement('h2');
    panel.append(heading, list);
    document.body.append(panel);
    return { panel, list };
  }

  it('a list gets its thumbs beside it, inside its border, shown by its scrolls and by nothing else', () => {
    const { panel, list } = listOf(500, 2_000);
    const action = scrollThumbs(list, { timers: fakeTimers });
    const [horizontal, vertical] = [...panel.querySelectorAll<HTMLElement>('.scroll-thumb')];
    expect([...panel.children].map((child) => child.className)).toEqual(['', '', 'scroll-thumb scroll-thumb--horizontal', 'scroll-thumb scroll-thumb--vertical']);
    expect([horizontal.getAttribute('aria-hidden'), vertical.getAttribute('aria-hidden')]).toEqual(['true', 'true']);
    // Nothing scrolls sideways, so the horizontal thumb stays out; the vertical one is placed.
    expect([horizontal.hidden, vertical.hidden]).toEqual([true, false]);
    expect(vertical.style.transform).toBe('translate(293px, 68px)');
    expect(vertical.style.height).toBe(`${(500 * 500) / 2_000 - 11}px`);
    expect(vertical.classList.contains('scroll-thumb--shown')).toBe(false);

    list.scrollTop = 1_500;
    list.dispatchEvent(new Event('scroll'));
    expect(vertical.classList.contains('scroll-thumb--shown')).toBe(true);
    expect(vertical.style.transform).toBe(`translate(293px, ${61 + 500 - 8 - 114}px)`);
    advance(THUMB_HOLD_MS);
    expect(vertical.classList.contains('scroll-thumb--shown')).toBe(false);

    // A wheel turned over a thumb scrolls the list, by lines as well as by pixels.
    list.scrollTop = 0;
    const wheel = (init: WheelEventInit) => {
      const event = new WheelEvent('wheel', { bubbles: true, cancelable: true, ...init });
      vertical.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(wheel({ deltaY: 120 })).toBe(true);
    expect(list.scrollTop).toBe(120);
    expect(wheel({ deltaY: 2, deltaMode: WheelEvent.DOM_DELTA_LINE })).toBe(true);
    expect(list.scrollTop).toBe(200);

    // Dragging it scrolls the list.
    vertical.dispatchEvent(pointer('pointerdown', { clientY: 100 }));
    vertical.dispatchEvent(pointer('pointermove', { clientY: 110 }));
    expect(list.scrollTop).toBeCloseTo(draggedOffset(500, 2_000, 200, 10), 6);
    vertical.dispatchEvent(pointer('pointerup', { clientY: 110 }));

    // Gone with the list: the thumbs, the timer and the listener.
    action.destroy();
    expect(panel.querySelectorAll('.scroll-thumb').length).toBe(0);
    expect(timers).toEqual([]);
    list.dispatchEvent(new Event('scroll'));
    expect(timers).toEqual([]);
  });

  it('a press on a thumb does not reach the canvas under it, and destroy lets go of everything', () => {
    const { view, horizontal, vertical } = viewportOf({ width: 600, height: 400, left: 0, top: 0 });
    const thumbs = new ScrollThumbs(view, horizontal, vertical, { timers: fakeTimers });
    const reached: string[] = [];
    document.body.addEventListener('pointerdown', () => reached.push('body'));
    const down = pointer('pointerdown', { clientX: 5 });
    horizontal.dispatchEvent(down);
    expect(down.defaultPrevented).toBe(true);
    expect(reached).toEqual([]);
    thumbs.destroy();
    expect(thumbs.shown).toBe(false);
    expect(timers).toEqual([]);
    horizontal.dispatchEvent(pointer('pointermove', { clientX: 400 }));
    expect(view.scrollLeft).toBe(0);
    horizontal.dispatchEvent(pointer('pointerdown', { clientX: 5 }));
    expect(reached).toEqual(['body']);
  });
});
