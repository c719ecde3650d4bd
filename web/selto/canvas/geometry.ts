// The canvas plane and the pure arithmetic of placing things on it. Canvas units: one unit is one
// CSS pixel at zoom 1.

import type { CanvasPoint } from '../model';

export const CANVAS_WIDTH = 48_000;
export const CANVAS_HEIGHT = 32_000;
export const CANVAS_CENTER = Object.freeze({ x: 24_000, y: 16_000 });
export const DEFAULT_PANEL_SIZE = Object.freeze({ width: 360, height: 286 });
export const PANEL_SIDE_MARGIN = 40;
export const PANEL_TOP_MARGIN = 72;
export const PANEL_HEADER_HEIGHT = 48;
export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 3;
export const OVERVIEW_ZOOM = 0.6;
export const SPIRAL_STEP = 54;
export const TEXT_BLOCK_MAX_WIDTH = 1_800;

/** A point on the plane, in canvas units. */
export type Point = CanvasPoint;

export interface Size {
  width: number;
  height: number;
}

export interface CanvasCamera {
  centerX: number;
  centerY: number;
}

export interface ViewportMetrics {
  width: number;
  height: number;
  scrollLeft: number;
  scrollTop: number;
}

export interface ClientRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface VisualScroll {
  scrollLeft: number;
  scrollTop: number;
}

export const ZERO_METRICS: ViewportMetrics = Object.freeze({ width: 0, height: 0, scrollLeft: 0, scrollTop: 0 });

function positiveFinite(value: number): number | null {
  return Number.isFinite(value) && value > 0 ? value : null;
}

/** The interface scale of the appearance setting; anything unusable counts as 1. */
export function readApplicationScale(): number {
  if (typeof document === 'undefined' || !document.documentElement) return 1;
  const root = document.documentElement;
  let text = root.style.getPropertyValue('--app-scale').trim();
  if (!text && typeof getComputedStyle === 'function') {
    try {
      text = getComputedStyle(root).getPropertyValue('--app-scale').trim();
    } catch {
      text = '';
    }
  }
  if (!text) return 1;
  return positiveFinite(Number(text)) ?? 1;
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(Math.max(value, min), Math.max(min, max));
}

export function clampPanelPoint(point: Point, size: Size = DEFAULT_PANEL_SIZE): Point {
  return {
    x: clamp(point.x, PANEL_SIDE_MARGIN, CANVAS_WIDTH - size.width - PANEL_SIDE_MARGIN),
    y: clamp(point.y, PANEL_TOP_MARGIN, CANVAS_HEIGHT - size.height - PANEL_SIDE_MARGIN),
  };
}

export function snapPanelPosition(point: Point, size: Size = DEFAULT_PANEL_SIZE): Point {
  const clamped = clampPanelPoint(point, size);
  return { x: Math.round(clamped.x), y: Math.round(clamped.y) };
}

/**
 * Client pixels to canvas units: the offset inside the viewport is divided by the interface scale
 * (layout pixels), shifted by the visual scroll and divided by the zoom.
 */
export function clientToCanvasPoint(
  client: Point,
  bounds: ClientRect,
  scroll: VisualScroll,
  grab: Point,
  size: Size,
  zoom: number,
  applicationScale: number,
): Point | null {
  if (client.x < bounds.left || client.x > bounds.right || client.y < bounds.top || client.y > bounds.bottom) {
    return null;
  }
  const scale = positiveFinite(applicationScale) ?? 1;
  const z = positiveFinite(zoom) ?? 1;
  return clampPanelPoint(
    {
      x: ((client.x - bounds.left - grab.x) / scale + scroll.scrollLeft) / z,
      y: ((client.y - bounds.top - grab.y) / scale + scroll.scrollTop) / z,
    },
    size,
  );
}

export function clampZoom(zoom: number): number {
  if (!Number.isFinite(zoom)) return 1;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

const GOLDEN_ANGLE = Math.PI * (3 - Math.sqrt(5));

export function spiralPlacement(metrics: ViewportMetrics, index: number, size: Size = DEFAULT_PANEL_SIZE): Point {
  const n = Math.max(0, index);
  const r = n === 0 ? 0 : SPIRAL_STEP * Math.sqrt(n);
  const a = n * GOLDEN_ANGLE;
  const cx = metrics.scrollLeft + metrics.width / 2 - size.width / 2;
  const cy = metrics.scrollTop + metrics.height / 2 - size.height / 2;
  return snapPanelPosition({ x: cx + Math.cos(a) * r, y: cy + Math.sin(a) * r }, size);
}

export function cameraScrollOrigin(camera: CanvasCamera | null | undefined, metrics: ViewportMetrics): Point {
  const centerX = camera ? camera.centerX : CANVAS_CENTER.x;
  const centerY = camera ? camera.centerY : CANVAS_CENTER.y;
  return {
    x: clamp(Math.round(centerX - metrics.width / 2), 0, CANVAS_WIDTH - metrics.width),
    y: clamp(Math.round(centerY - metrics.height / 2), 0, CANVAS_HEIGHT - metrics.height),
  };
}

export function cameraFromOrigin(origin: Point, metrics: ViewportMetrics): CanvasCamera {
  return { centerX: origin.x + metrics.width / 2, centerY: origin.y + metrics.height / 2 };
}

const NUDGES: Record<string, Point> = {
  ArrowLeft: { x: -1, y: 0 },
  ArrowRight: { x: 1, y: 0 },
  ArrowUp: { x: 0, y: -1 },
  ArrowDown: { x: 0, y: 1 },
};

export function nudgePanelPosition(placement: Point, key: string, step: number, size: Size = DEFAULT_PANEL_SIZE): Point | null {
  const direction = Object.hasOwn(NUDGES, key) ? NUDGES[key] : undefined;
  if (!direction) return null;
  return snapPanelPosition({ x: placement.x + direction.x * step, y: placement.y + direction.y * step }, size);
}
