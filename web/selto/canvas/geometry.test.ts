import { afterEach, describe, expect, it } from 'vitest';
import {
  cameraFromOrigin,
  cameraScrollOrigin,
  clampPanelPoint,
  clampZoom,
  clientToCanvasPoint,
  nudgePanelPosition,
  readApplicationScale,
  snapPanelPosition,
  spiralPlacement,
} from './geometry';

const metrics = { width: 1000, height: 800, scrollLeft: 23_500, scrollTop: 15_600 };

describe('panel clamping', () => {
  it.each([
    [{ x: 0, y: 0 }, { x: 40, y: 72 }],
    [{ x: 50_000, y: 40_000 }, { x: 48_000 - 360 - 40, y: 32_000 - 286 - 40 }],
    [{ x: 100.4, y: 200.6 }, { x: 100.4, y: 200.6 }],
  ])('clamps %o into the margins', (point, expected) => {
    expect(clampPanelPoint(point)).toEqual(expected);
  });

  it('snaps to whole units after clamping', () => {
    expect(snapPanelPosition({ x: 100.4, y: 200.6 })).toEqual({ x: 100, y: 201 });
    expect(snapPanelPosition({ x: 47_900, y: 10 }, { width: 500, height: 300 })).toEqual({ x: 47_460, y: 72 });
  });
});

describe('client to canvas', () => {
  const bounds = { left: 100, top: 50, right: 1100, bottom: 850 };
  const scroll = { scrollLeft: 2000, scrollTop: 1000 };

  it.each([
    // client, grab, zoom, scale, expected
    [{ x: 600, y: 450 }, { x: 0, y: 0 }, 1, 1, { x: 2500, y: 1400 }],
    [{ x: 600, y: 450 }, { x: 0, y: 0 }, 2, 1, { x: 1250, y: 700 }],
    [{ x: 600, y: 450 }, { x: 0, y: 0 }, 1, 1.25, { x: 2400, y: 1320 }],
    [{ x: 600, y: 450 }, { x: 100, y: 50 }, 0.5, 1.25, { x: 4640, y: 2560 }],
    [{ x: 100, y: 50 }, { x: 0, y: 0 }, 1, 1, { x: 2000, y: 1000 }],
  ])('maps %o (grab %o, zoom %d, scale %d)', (client, grab, zoom, scale, expected) => {
    const point = clientToCanvasPoint(client, bounds, scroll, grab, { width: 360, height: 286 }, zoom, scale);
    expect(point?.x).toBeCloseTo(expected.x, 6);
    expect(point?.y).toBeCloseTo(expected.y, 6);
  });

  it.each([
    { x: 99, y: 400 },
    { x: 1101, y: 400 },
    { x: 400, y: 851 },
  ])('gives null outside the rectangle (%o)', (client) => {
    expect(clientToCanvasPoint(client, bounds, scroll, { x: 0, y: 0 }, { width: 360, height: 286 }, 1, 1)).toBeNull();
  });
});

describe('zoom clamp', () => {
  it.each([
    [0.1, 0.25],
    [5, 3],
    [1.5, 1.5],
    [Number.NaN, 1],
  ])('%d becomes %d', (zoom, expected) => expect(clampZoom(zoom)).toBe(expected));
});

describe('spiral placement', () => {
  const centred = { x: 24_000 - 180, y: 16_000 - 143 };

  it.each([
    [0, 0, 0],
    [1, 54, 137.508],
    [2, 76.37, 275.016],
  ])('index %d lies %d units from the centred position at %d°', (n, distance, degrees) => {
    const p = spiralPlacement(metrics, n);
    const dx = p.x - centred.x;
    const dy = p.y - centred.y;
    expect(Math.hypot(dx, dy)).toBeCloseTo(distance, 0);
    if (n > 0) {
      const angle = ((Math.atan2(dy, dx) * 180) / Math.PI + 360) % 360;
      expect(angle).toBeCloseTo(degrees % 360, -0.5);
    }
  });

  it('uses the object frame size', () => {
    expect(spiralPlacement(metrics, 0, { width: 500, height: 300 })).toEqual({ x: 23_750, y: 15_850 });
  });
});

describe('camera arithmetic', () => {
  const view = { width: 1200, height: 700, scrollLeft: 0, scrollTop: 0 };

  it.each([
    [null, { x: 23_400, y: 15_650 }],
    [{ centerX: 100, centerY: 100 }, { x: 0, y: 0 }],
    [{ centerX: 47_990, centerY: 31_990 }, { x: 46_800, y: 31_300 }],
    [{ centerX: 5000.4, centerY: 4000.6 }, { x: 4400, y: 3651 }],
  ])('origin of camera %o', (camera, expected) => {
    expect(cameraScrollOrigin(camera, view)).toEqual(expected);
  });

  it('round-trips the centre', () => {
    expect(cameraFromOrigin({ x: 23_400, y: 15_650 }, view)).toEqual({ centerX: 24_000, centerY: 16_000 });
  });
});

describe('keyboard nudges', () => {
  it.each([
    ['ArrowLeft', { x: 476, y: 500 }],
    ['ArrowRight', { x: 524, y: 500 }],
    ['ArrowUp', { x: 500, y: 476 }],
    ['ArrowDown', { x: 500, y: 524 }],
  ])('%s moves by the step', (key, expected) => {
    expect(nudgePanelPosition({ x: 500, y: 500 }, key, 24)).toEqual(expected);
  });

  it('ignores other keys and stops at the margin', () => {
    expect(nudgePanelPosition({ x: 500, y: 500 }, 'Enter', 24)).toBeNull();
    expect(nudgePanelPosition({ x: 47_600, y: 500 }, 'ArrowRight', 24)).toEqual({ x: 47_600, y: 500 });
  });
});

describe('application scale', () => {
  afterEach(() => document.documentElement.style.removeProperty('--app-scale'));

  it.each([
    ['1.25', 1.25],
    ['0', 1],
    ['abc', 1],
    ['', 1],
  ])('reads %s as %d', (value, expected) => {
    if (value) document.documentElement.style.setProperty('--app-scale', value);
    expect(readApplicationScale()).toBe(expected);
  });
});
