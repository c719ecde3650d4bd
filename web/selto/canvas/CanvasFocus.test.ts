import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CanvasFocus } from './CanvasFocus';
import { buildViewport, hostOver } from './viewportTestKit';

describe('CanvasFocus', () => {
  let element: HTMLElement;
  let open: string | null;
  let focus: CanvasFocus;

  beforeEach(() => {
    element = buildViewport();
    open = 'W';
    element.querySelector('.canvas-surface')!.innerHTML = `
      <div data-canvas-positioner-id='p1' class="canvas-card-positioner canvas-canvas-item--offscreen">
        <div data-canvas-object-id='p1' class="canvas-card"><button class="canvas-card-drag-handle">Header</button></div>
      </div>
      <div data-canvas-element-id="e1" tabindex="-1"></div>`;
    focus = new CanvasFocus(hostOver(element, () => open));
  });

  afterEach(() => element.remove());

  it('finds a panel by its id and focuses its header once shown', async () => {
    expect(focus.findPositioner('p1')?.classList.contains('canvas-card-positioner')).toBe(true);
    const card = focus.findCard('p1')!;
    // A view of 800 × 500 whose left 300 pixels a side panel covers; the panel lies under it.
    for (const [name, value] of Object.entries({ offsetWidth: 800, clientWidth: 800, clientHeight: 500 })) Object.defineProperty(element, name, { configurable: true, value });
    element.getBoundingClientRect = () => ({ left: 0, top: 0, right: 800, bottom: 500, width: 800, height: 500 }) as DOMRect;
    element.style.scrollPaddingLeft = '300px';
    card.getBoundingClientRect = () => ({ left: 100, top: 100, right: 460, bottom: 386, width: 360, height: 286 }) as DOMRect;
    element.scrollBy = vi.fn();
    await focus.focusCard('W', 'p1', 'nearest');
    expect(document.activeElement?.textContent).toBe('Header');
    expect(element.scrollBy).toHaveBeenCalledWith(expect.objectContaining({ left: -200, top: 0 }));
    expect(focus.findPositioner('p1')!.classList.contains('canvas-canvas-item--offscreen')).toBe(false);
  });

  it('does nothing once another workspace is open or the element is gone', async () => {
    const target = element.querySelector<HTMLElement>('[data-canvas-element-id="e1"]')!;
    open = 'X';
    await focus.focusCanvasElement('W', 'e1');
    expect(document.activeElement).not.toBe(target);
    open = 'W';
    await focus.focusCanvasElement('W', 'missing');
    await focus.focusCanvasElement('W', 'e1');
    expect(document.activeElement).toBe(target);
  });
});
