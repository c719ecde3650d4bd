// The page's own tooltip in a DOM: it holds an element's title back while shown so the engine has
// none to draw, and gives it back whenever the tooltip goes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppTooltips } from './appTooltip';

let uninstall: (() => void) | null = null;
let tooltips: AppTooltips;

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<button id="a" title="Refresh users"><span id="inner">↻</span></button><button id="b" title="Close">x</button><p id="plain">text</p>';
  tooltips = new AppTooltips(document, { delayMs: 500 });
  uninstall = tooltips.install();
});

afterEach(() => {
  uninstall?.();
  uninstall = null;
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const byId = (id: string) => document.getElementById(id)!;
const tip = () => document.querySelector<HTMLElement>('.app-tooltip')!;
const point = (type: string, target: Element, related: Element | null = null) =>
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerType: 'mouse', clientX: 5, clientY: 5, relatedTarget: related }));

describe('the page tooltip', () => {
  it('shows the title after the pause, with the title held back meanwhile', () => {
    point('pointerover', byId('inner'));
    expect(byId('a').hasAttribute('title')).toBe(false);
    expect(tip().hidden).toBe(true);
    vi.advanceTimersByTime(500);
    expect([tip().hidden, tip().textContent]).toEqual([false, 'Refresh users']);
  });

  it.each([
    ['the pointer leaves', () => point('pointerout', byId('a'), byId('plain'))],
    ['a press', () => point('pointerdown', byId('a'))],
    ['a key', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))],
    ['another titled element is hovered', () => point('pointerover', byId('b'))],
  ])('goes when %s, and the title is back', (_how, act) => {
    point('pointerover', byId('a'));
    vi.advanceTimersByTime(500);
    act();
    expect(tip().hidden).toBe(true);
    expect(byId('a').getAttribute('title')).toBe('Refresh users');
  });

  it('stays hidden after a press while the pointer stays, and holds the title back again when it moves on', () => {
    point('pointerover', byId('a'));
    point('pointerdown', byId('a'));
    expect(byId('a').getAttribute('title')).toBe('Refresh users');
    point('pointermove', byId('a'));
    expect(byId('a').hasAttribute('title')).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(tip().hidden).toBe(true);
  });

  it('follows a title the page changes while it is shown, and gives back the new one', async () => {
    point('pointerover', byId('a'));
    vi.advanceTimersByTime(500);
    byId('a').setAttribute('title', 'Refreshing…');
    await Promise.resolve();
    expect(byId('a').hasAttribute('title')).toBe(false);
    expect(tip().textContent).toBe('Refreshing…');
    point('pointerout', byId('a'), byId('plain'));
    expect(byId('a').getAttribute('title')).toBe('Refreshing…');
  });

  it('does not show for an element that went before the pause ended', () => {
    point('pointerover', byId('a'));
    byId('a').remove();
    vi.advanceTimersByTime(500);
    expect(tip().hidden).toBe(true);
    expect(tooltips.anchor).toBeNull();
  });
});
