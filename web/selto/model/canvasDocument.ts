// Reading, repairing and writing the canvas document. Normalising is deterministic and idempotent,
// and builds every record with its keys in written order, so the serialised text is the identity
// of a document.

import { sanitizeCanvasHtml } from './sanitize';
import type {
  ArrowAttachment,
  ArrowElement,
  ArrowHeadMode,
  ArrowLineStyle,
  AttachmentSide,
  CanvasDocument,
  CanvasElement,
  CanvasPlacement,
  CanvasPoint,
  MediaElement,
  MediaKind,
  RectangleElement,
  TextAlign,
  TextElement,
  TextRangeAnchor,
  TextRangeWord,
} from './types';

type Json = Record<string, unknown>;

const MAX_CONTROL_POINTS = 32;
const MAX_QUOTE = 512;
const MAX_WORD_ID = 160;
const MAX_WORD_TEXT = 160;
const MAX_WORD_SPAN = 512;
const MAX_WORDS = 128;
const MAX_MIME = 160;
const MAX_NAME = 240;

const COLOUR = /^#[0-9a-fA-F]{6}$/;
const TEXT_ALIGNS: readonly TextAlign[] = ['left', 'center', 'right'];
const HEAD_MODES: readonly ArrowHeadMode[] = ['both', 'end', 'none'];
const LINE_STYLES: readonly ArrowLineStyle[] = ['dashed', 'dotted', 'solid'];
const SIDES: readonly AttachmentSide[] = ['top', 'right', 'bottom', 'left'];
const MEDIA_KINDS: readonly MediaKind[] = ['audio', 'gif', 'image', 'video'];

export function isRecord(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function isColour(value: unknown): value is string {
  return typeof value === 'string' && COLOUR.test(value);
}

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T | undefined {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value) ? (value as T) : undefined;
}

function hasBox(value: Json): boolean {
  return (
    typeof value.id === 'string' &&
    isFiniteNumber(value.x) &&
    isFiniteNumber(value.y) &&
    isFiniteNumber(value.width) &&
    isFiniteNumber(value.height)
  );
}

export function emptyCanvasDocument(): CanvasDocument {
  return { elements: [], placements: [], version: 1 };
}

export function normalizeRectangle(value: Json): RectangleElement | undefined {
  if (value.type !== 'rectangle' || !hasBox(value)) return undefined;
  if (typeof value.fill !== 'string' || typeof value.stroke !== 'string') return undefined;
  if (!isFiniteNumber(value.radius) || !isFiniteNumber(value.strokeWidth)) return undefined;
  const out: RectangleElement = {
    fill: value.fill,
    height: value.height as number,
    id: value.id as string,
    radius: value.radius,
    stroke: value.stroke,
    strokeWidth: value.strokeWidth,
    type: 'rectangle',
    width: value.width as number,
    x: value.x as number,
    y: value.y as number,
  };
  if (typeof value.parentObjectId === 'string') out.parentObjectId = value.parentObjectId;
  return out;
}

/** The control point of an older arrow that stored only a curvature. */
export function defaultControlPoint(startX: number, startY: number, endX: number, endY: number, curvature: number): CanvasPoint {
  const dx = endX - startX;
  const dy = endY - startY;
  const length = Math.hypot(dx, dy);
  const mid = { x: (startX + endX) / 2, y: (startY + endY) / 2 };
  if (length < 0.001 || Math.abs(curvature) < 0.001) return mid;
  const offset = curvature * length * 0.45;
  return { x: mid.x + offset * (-dy / length), y: mid.y + offset * (dx / length) };
}

function normalizePoint(value: unknown): CanvasPoint | undefined {
  if (!isRecord(value) || !isFiniteNumber(value.x) || !isFiniteNumber(value.y)) return undefined;
  return { x: value.x, y: value.y };
}

function normalizeWords(value: unknown, rangeStart: number, rangeEnd: number): TextRangeWord[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const words: TextRangeWord[] = [];
  for (const entry of value) {
    if (words.length >= MAX_WORDS) break;
    if (!isRecord(entry)) continue;
    if (typeof entry.id !== 'string' || typeof entry.text !== 'string') continue;
    if (!isFiniteNumber(entry.startOffset) || !isFiniteNumber(entry.endOffset)) continue;
    const id = entry.id.trim().slice(0, MAX_WORD_ID);
    if (id.length === 0 || seen.has(id)) continue;
    const startOffset = Math.max(0, Math.floor(entry.startOffset));
    const endOffset = Math.min(Math.floor(entry.endOffset), startOffset + MAX_WORD_SPAN);
    if (endOffset <= startOffset || endOffset <= rangeStart || startOffset >= rangeEnd) continue;
    seen.add(id);
    words.push({ endOffset, id, startOffset, text: entry.text.slice(0, MAX_WORD_TEXT) });
  }
  return words;
}

export function normalizeTextRange(value: unknown): TextRangeAnchor | undefined {
  if (!isRecord(value)) return undefined;
  const { endOffset, height, quote, startOffset, width, x, y } = value;
  if (!isFiniteNumber(endOffset) || !isFiniteNumber(startOffset) || !isFiniteNumber(height)) return undefined;
  if (!isFiniteNumber(width) || !isFiniteNumber(x) || !isFiniteNumber(y) || typeof quote !== 'string') return undefined;
  const start = Math.max(0, Math.floor(startOffset));
  const end = Math.max(Math.floor(endOffset), start);
  // Built key by key: `words` sits between `startOffset` and `width` in the written order.
  const out: Partial<TextRangeAnchor> = { endOffset: end, height: Math.max(1, height), quote: quote.slice(0, MAX_QUOTE), startOffset: start };
  const words = normalizeWords(value.words, start, end);
  if (words.length > 0) out.words = words;
  out.width = Math.max(1, width);
  out.x = x;
  out.y = y;
  return out as TextRangeAnchor;
}

export function normalizeAttachment(value: unknown): ArrowAttachment | undefined {
  if (!isRecord(value) || !isFiniteNumber(value.offset)) return undefined;
  const side = oneOf(value.side, SIDES);
  if (!side) return undefined;
  const hasElement = typeof value.elementId === 'string';
  const hasObject = typeof value.objectId === 'string';
  if (!hasElement && !hasObject) return undefined;
  const out: ArrowAttachment = { offset: clamp(value.offset, 0, 1), side };
  if (hasElement) out.elementId = value.elementId as string;
  if (hasObject) out.objectId = value.objectId as string;
  const point = normalizePoint(value.point);
  if (point) out.point = { x: clamp(point.x, 0, 1), y: clamp(point.y, 0, 1) };
  const textRange = normalizeTextRange(value.textRange);
  if (textRange) out.textRange = textRange;
  return out;
}

function normalizeArrow(value: Json): ArrowElement | undefined {
  if (value.type !== 'arrow' || !hasBox(value)) return undefined;
  const { endX, endY, startX, startY } = value;
  if (!isFiniteNumber(endX) || !isFiniteNumber(endY) || !isFiniteNumber(startX) || !isFiniteNumber(startY)) return undefined;
  if (typeof value.stroke !== 'string' || !isFiniteNumber(value.strokeWidth)) return undefined;
  let controlPoints: CanvasPoint[];
  if (Array.isArray(value.controlPoints)) {
    controlPoints = value.controlPoints
      .map(normalizePoint)
      .filter((point): point is CanvasPoint => point !== undefined)
      .slice(0, MAX_CONTROL_POINTS);
  } else {
    const curvature = isFiniteNumber(value.curvature) ? clamp(value.curvature, -1, 1) : 0;
    controlPoints = [defaultControlPoint(startX, startY, endX, endY, curvature)];
  }
  const out: ArrowElement = {
    controlPoints,
    endX,
    endY,
    headMode: oneOf(value.headMode, HEAD_MODES) ?? 'end',
    height: Math.max(1, value.height as number),
    id: value.id as string,
    startX,
    startY,
    stroke: value.stroke,
    strokeWidth: Math.max(1, value.strokeWidth),
    type: 'arrow',
    lineStyle: oneOf(value.lineStyle, LINE_STYLES) ?? 'solid',
    width: Math.max(1, value.width as number),
    x: value.x as number,
    y: value.y as number,
  };
  if (typeof value.parentObjectId === 'string') out.parentObjectId = value.parentObjectId;
  if (value.showTextOutline === true) out.showTextOutline = true;
  const startAttachment = normalizeAttachment(value.startAttachment);
  if (startAttachment) out.startAttachment = startAttachment;
  const endAttachment = normalizeAttachment(value.endAttachment);
  if (endAttachment) out.endAttachment = endAttachment;
  return out;
}

function normalizeMedia(value: Json): MediaElement | undefined {
  if (value.type !== 'media' || !hasBox(value)) return undefined;
  const kind = oneOf(value.kind, MEDIA_KINDS);
  if (!kind || typeof value.mimeType !== 'string' || typeof value.name !== 'string' || !isFiniteNumber(value.size)) {
    return undefined;
  }
  const out: MediaElement = {
    height: Math.max(1, value.height as number),
    id: value.id as string,
    kind,
    mediaId: typeof value.mediaId === 'string' ? value.mediaId : (value.id as string),
    mimeType: value.mimeType.slice(0, MAX_MIME),
    name: value.name.slice(0, MAX_NAME),
    size: Math.max(0, value.size),
    type: 'media',
    width: Math.max(1, value.width as number),
    x: value.x as number,
    y: value.y as number,
  };
  if (typeof value.parentObjectId === 'string') out.parentObjectId = value.parentObjectId;
  if (typeof value.parentElementId === 'string') out.parentElementId = value.parentElementId;
  return out;
}

function normalizeText(value: Json): TextElement | undefined {
  if (value.type !== 'text' || !hasBox(value)) return undefined;
  const textAlign = oneOf(value.textAlign, TEXT_ALIGNS);
  if (!textAlign || typeof value.color !== 'string' || !isFiniteNumber(value.fontSize) || typeof value.html !== 'string') {
    return undefined;
  }
  const out: TextElement = {
    color: value.color,
    fontSize: value.fontSize,
    height: value.height as number,
    html: sanitizeCanvasHtml(value.html),
    id: value.id as string,
    textAlign,
    type: 'text',
    width: value.width as number,
    x: value.x as number,
    y: value.y as number,
  };
  if (typeof value.parentObjectId === 'string') out.parentObjectId = value.parentObjectId;
  if (typeof value.parentElementId === 'string') out.parentElementId = value.parentElementId;
  if (value.leftBars === 1 || value.leftBars === 2) out.leftBars = value.leftBars;
  return out;
}

/** One canvas element repaired, or undefined when it cannot be. */
export function normalizeCanvasElement(value: unknown): CanvasElement | undefined {
  if (!isRecord(value)) return undefined;
  return normalizeRectangle(value) ?? normalizeArrow(value) ?? normalizeMedia(value) ?? normalizeText(value);
}

export function normalizeCanvasPlacement(value: unknown): CanvasPlacement | undefined {
  if (!isRecord(value)) return undefined;
  const { height, objectId, width, x, y } = value;
  if (!isFiniteNumber(height) || typeof objectId !== 'string' || !isFiniteNumber(width)) return undefined;
  if (!isFiniteNumber(x) || !isFiniteNumber(y)) return undefined;
  const out: CanvasPlacement = { height, objectId, width, x, y };
  if (isColour(value.fill)) out.fill = value.fill;
  if (isColour(value.stroke)) out.stroke = value.stroke;
  return out;
}

/** Whether a value is a canvas document at all; its entries may still need the normaliser's repairs. */
export function isCanvasDocumentValue(value: unknown): value is Json & { elements: unknown[] } {
  return isRecord(value) && value.version === 1 && Array.isArray(value.elements);
}

/**
 * Media blobs named by stored entries that the repairs dropped (an unknown kind, a missing size),
 * by the document read. The entries are not shown, but their blobs are still the user's: the sweep
 * of unused media keeps them.
 */
const droppedMedia = new WeakMap<CanvasDocument, readonly string[]>();

/** The media identifiers named by stored entries that reading the document dropped. */
export function droppedMediaIdsOf(document: CanvasDocument): readonly string[] {
  return droppedMedia.get(document) ?? [];
}

function namedMediaId(entry: unknown): string | undefined {
  if (!isRecord(entry)) return undefined;
  if (typeof entry.mediaId === 'string') return entry.mediaId;
  return entry.type === 'media' && typeof entry.id === 'string' ? entry.id : undefined;
}

export function normalizeCanvasDocument(value: unknown): CanvasDocument {
  if (!isCanvasDocumentValue(value)) return emptyCanvasDocument();
  const elements: CanvasElement[] = [];
  const dropped: string[] = [];
  for (const entry of value.elements) {
    const element = normalizeCanvasElement(entry);
    if (element) elements.push(element);
    else {
      const mediaId = namedMediaId(entry);
      if (mediaId !== undefined) dropped.push(mediaId);
    }
  }
  const placements: CanvasPlacement[] = [];
  if (Array.isArray(value.placements)) {
    for (const entry of value.placements) {
      const placement = normalizeCanvasPlacement(entry);
      if (placement) placements.push(placement);
    }
  }
  const document: CanvasDocument = { elements, placements, version: 1 };
  if (dropped.length > 0) droppedMedia.set(document, dropped);
  return document;
}

export function parseCanvasDocument(text: string | null | undefined): CanvasDocument {
  if (typeof text !== 'string' || text.length === 0) return emptyCanvasDocument();
  try {
    return normalizeCanvasDocument(JSON.parse(text));
  } catch {
    return emptyCanvasDocument();
  }
}

export const UNREADABLE_CANVAS = 'The stored canvas document could not be read.';

/**
 * A stored canvas as the gateways read it: none (or an empty text) is the empty canvas, while a
 * text that is not a canvas document fails, so that it is never taken for an empty canvas and
 * saved over.
 */
export function readStoredCanvasDocument(text: string | null | undefined): CanvasDocument {
  if (typeof text !== 'string' || text.length === 0) return emptyCanvasDocument();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(UNREADABLE_CANVAS);
  }
  if (!isCanvasDocumentValue(value)) throw new Error(UNREADABLE_CANVAS);
  return normalizeCanvasDocument(value);
}

export function serializeCanvasDocument(document: CanvasDocument): string {
  return JSON.stringify(normalizeCanvasDocument(document));
}

/**
 * Whether two lists give the same text once each entry is repaired and the unrepairable ones are
 * dropped. The same entry object repairs alike, so only entries that differ are repaired and
 * written out: edits build new documents that share their unchanged entries.
 */
function sameEntries<T>(a: readonly unknown[], b: readonly unknown[], normalize: (value: unknown) => T | undefined): boolean {
  let i = 0;
  let j = 0;
  for (;;) {
    while (i < a.length && j < b.length && a[i] === b[j]) {
      i++;
      j++;
    }
    let x: T | undefined;
    while (i < a.length && (x = normalize(a[i])) === undefined) i++;
    let y: T | undefined;
    while (j < b.length && (y = normalize(b[j])) === undefined) j++;
    if (x === undefined || y === undefined) return x === undefined && y === undefined;
    if (JSON.stringify(x) !== JSON.stringify(y)) return false;
    i++;
    j++;
  }
}

/**
 * Whether the two documents are stored as the same text, without writing either out whole: a
 * large canvas's text is a few hundred kilobytes, and a comparison at every edit that kept it
 * (for each document the undo history holds) cost that much memory a step.
 */
export function canvasDocumentsEqual(a: CanvasDocument, b: CanvasDocument): boolean {
  if (a === b) return true;
  if (!isCanvasDocumentValue(a) || !isCanvasDocumentValue(b)) return serializeCanvasDocument(a) === serializeCanvasDocument(b);
  const placements = (value: Json): readonly unknown[] => (Array.isArray(value.placements) ? value.placements : []);
  return sameEntries(a.elements, b.elements, normalizeCanvasElement) && sameEntries(placements(a), placements(b), normalizeCanvasPlacement);
}

function cloneElement(element: CanvasElement): CanvasElement {
  if (element.type === 'arrow') {
    return { ...element, controlPoints: (element.controlPoints ?? []).map((point) => ({ ...point })) };
  }
  return { ...element };
}

/** A working copy, elements one level deep; not normalised. */
export function cloneCanvasDocument(document: CanvasDocument): CanvasDocument {
  return {
    elements: document.elements.map(cloneElement),
    placements: document.placements.map((placement) => ({ ...placement })),
    version: 1,
  };
}
