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
    card.scrollIntoView = vi.fn();
    await focus.focusCard('W', 'p1', 'nearest');
    expect(document.activeElement?.textContent).toBe('Header');
    expect(card.scrollIntoView).toHaveBeenCalledWith(expect.objectContaining({ block: 'nearest', inline: 'nearest' }));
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
