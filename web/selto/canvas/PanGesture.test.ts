import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PanGesture } from './PanGesture';
import { buildViewport, hostOver } from './viewportTestKit';

describe('PanGesture', () => {
  let element: HTMLElement;
  let frames: Array<() => void>;
  let panning: boolean[];
  let starting: number;
  let ended: number;
  let pan: PanGesture;

  beforeEach(() => {
    element = buildViewport();
    element.scrollLeft = 23_500;
    element.scrollTop = 15_600;
    frames = [];
    panning = [];
    starting = ended = 0;
    pan = new PanGesture(hostOver(element, () => 'W', (run) => frames.push(run)), {
      setPanning: (flag) => panning.push(flag),
      starting: () => starting++,
      ended: () => ended++,
    });
  });

  afterEach(() => {
    element.remove();
    document.documentElement.style.removeProperty('--app-scale');
  });

  it('writes the newest pointer travel once a frame, divided by the interface scale, and ends on release', () => {
    document.documentElement.style.setProperty('--app-scale', '2');
    expect(pan.start({ pointerId: 7, button: 0, clientX: 500, clientY: 500, target: element, preventDefault: vi.fn() }, false)).toBe(true);
    expect([starting, panning, pan.active]).toEqual([1, [true], true]);
    pan.continue({ pointerId: 7, clientX: 480, clientY: 490 });
    pan.continue({ pointerId: 8, clientX: 0, clientY: 0 });
    pan.continue({ pointerId: 7, clientX: 460, clientY: 480, getCoalescedEvents: () => [{ clientX: 470, clientY: 485 }, { clientX: 440, clientY: 470 }] });
    expect(frames).toHaveLength(1);
    expect(element.scrollLeft).toBe(23_500);
    frames.shift()!();
    expect([element.scrollLeft, element.scrollTop]).toEqual([23_530, 15_615]);
    pan.finish({ pointerId: 7, clientX: 400, clientY: 300 });
    expect([element.scrollLeft, element.scrollTop]).toEqual([23_550, 15_700]);
    expect([panning, ended, pan.active]).toEqual([[true, false], 1, false]);
  });

  it('does not pan from a panel card, during a panel drag or with another button', () => {
    const card = document.createElement('div');
    card.className = 'canvas-card';
    element.append(card);
    expect(pan.start({ pointerId: 1, button: 0, clientX: 0, clientY: 0, target: card }, false)).toBe(false);
    expect(pan.start({ pointerId: 1, button: 0, clientX: 0, clientY: 0, target: element }, true)).toBe(false);
    expect(pan.start({ pointerId: 1, button: 2, clientX: 0, clientY: 0, target: element }, false)).toBe(false);
    expect([starting, panning]).toEqual([0, []]);
  });

  it('ends without releasing when the capture is lost, and takes the camera all the same', () => {
    element.releasePointerCapture = vi.fn();
    pan.start({ pointerId: 3, button: 0, clientX: 10, clientY: 10, target: element }, false);
    pan.captureLost({ pointerId: 3, clientX: 0, clientY: 0 });
    expect(element.releasePointerCapture).not.toHaveBeenCalled();
    expect([panning, ended]).toEqual([[true, false], 1]);
  });
});
