// The part of the canvas view that nothing lies over. The side panels float over the view's edges
// and the toolbar's extra rows over its top; the view states how much of each edge they cover as
// its scroll padding, which the layout keeps up to date. New panels go around the centre of this
// part, and a panel or element brought into view is brought into this part.
import type { ClientRect, ViewportMetrics } from './geometry';

export interface EdgeCover {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export const NO_COVER: EdgeCover = Object.freeze({ left: 0, right: 0, top: 0, bottom: 0 });

/** Below this many units across or down, the covers are ignored and the whole view counts. */
export const MIN_UNCOVERED = 120;

function length(text: string): number {
  const value = parseFloat(text);
  return Number.isFinite(value) && value > 0 ? value : 0;
}

/** The covered edges of a scroll container, in its layout pixels, read off its scroll padding. */
export function edgeCover(element: Element | null): EdgeCover {
  if (!element || typeof getComputedStyle !== 'function') return NO_COVER;
  const style = getComputedStyle(element);
  return {
    left: length(style.scrollPaddingLeft),
    right: length(style.scrollPaddingRight),
    top: length(style.scrollPaddingTop),
    bottom: length(style.scrollPaddingBottom),
  };
}

/**
 * The metrics of the uncovered part of the view, in canvas units; `cover` is in layout pixels and
 * divided by the zoom. The whole view when the covers would leave too little of it.
 */
export function uncoveredMetrics(metrics: ViewportMetrics, cover: EdgeCover, zoom: number): ViewportMetrics {
  const z = Number.isFinite(zoom) && zoom > 0 ? zoom : 1;
  const left = cover.left / z;
  const top = cover.top / z;
  const width = metrics.width - left - cover.right / z;
  const height = metrics.height - top - cover.bottom / z;
  if (width < MIN_UNCOVERED / z || height < MIN_UNCOVERED / z) return metrics;
  return { width, height, scrollLeft: metrics.scrollLeft + left, scrollTop: metrics.scrollTop + top };
}

/** The uncovered part of a view whose scrollport is `port`, in client pixels (`scale`: client pixels per layout pixel). */
export function uncoveredRect(port: ClientRect, cover: EdgeCover, scale: number): ClientRect {
  const inner = {
    left: port.left + cover.left * scale,
    right: port.right - cover.right * scale,
    top: port.top + cover.top * scale,
    bottom: port.bottom - cover.bottom * scale,
  };
  if (inner.right - inner.left < MIN_UNCOVERED * scale || inner.bottom - inner.top < MIN_UNCOVERED * scale) return port;
  return inner;
}

/** The rectangle drawn in by `by` on every side, or as it is when that would leave too little of it. */
export function insetRect(rect: ClientRect, by: number): ClientRect {
  const inner = { left: rect.left + by, right: rect.right - by, top: rect.top + by, bottom: rect.bottom - by };
  return inner.right - inner.left < MIN_UNCOVERED || inner.bottom - inner.top < MIN_UNCOVERED ? rect : inner;
}

function axisShift(start: number, end: number, areaStart: number, areaEnd: number, block: ScrollLogicalPosition): number {
  if (block === 'center') return (start + end) / 2 - (areaStart + areaEnd) / 2;
  if (block === 'start') return start - areaStart;
  if (block === 'end') return end - areaEnd;
  // nearest: nothing when it lies inside; else the least move that brings it in, its start first
  // when it is larger than the area.
  if (start >= areaStart && end <= areaEnd) return 0;
  if (end - start > areaEnd - areaStart || start < areaStart) return start - areaStart;
  return end - areaEnd;
}

/** How far, in client pixels, the view scrolls to bring `item` into `area` at `block`. */
export function revealShift(item: ClientRect, area: ClientRect, block: ScrollLogicalPosition): { x: number; y: number } {
  return {
    x: axisShift(item.left, item.right, area.left, area.right, block),
    y: axisShift(item.top, item.bottom, area.top, area.bottom, block),
  };
}
