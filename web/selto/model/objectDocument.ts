// The document of one knowledge object: its frame and the older panel content (rich text and
// cards) that the editor copies into the canvas document.

import { isFiniteNumber, isRecord, normalizeRectangle } from './canvasDocument';
import type { ObjectDocument, ObjectElement } from './types';

export function emptyObjectDocument(): ObjectDocument {
  return { elements: [], version: 1 };
}

function normalizeObjectElement(value: unknown): ObjectElement | undefined {
  if (!isRecord(value)) return undefined;
  if (value.type === 'rich-text') {
    // Kept as stored; it is sanitised when it becomes a canvas text block.
    if (typeof value.html !== 'string' || typeof value.id !== 'string') return undefined;
    return { html: value.html, id: value.id, type: 'rich-text' };
  }
  return normalizeRectangle(value);
}

export function normalizeObjectDocument(value: unknown): ObjectDocument {
  if (!isRecord(value) || value.version !== 1 || !Array.isArray(value.elements)) return emptyObjectDocument();
  const elements: ObjectElement[] = [];
  for (const entry of value.elements) {
    const element = normalizeObjectElement(entry);
    if (element) elements.push(element);
  }
  const out: ObjectDocument = { elements, version: 1 };
  const frame = value.frame;
  if (isRecord(frame) && isFiniteNumber(frame.height) && isFiniteNumber(frame.width)) {
    out.frame = { height: frame.height, width: frame.width };
  }
  return out;
}

export function parseObjectDocument(text: string | null | undefined): ObjectDocument {
  if (typeof text !== 'string' || text.length === 0) return emptyObjectDocument();
  try {
    return normalizeObjectDocument(JSON.parse(text));
  } catch {
    return emptyObjectDocument();
  }
}

export function serializeObjectDocument(document: ObjectDocument): string {
  return JSON.stringify(normalizeObjectDocument(document));
}

export function objectDocumentsEqual(a: ObjectDocument, b: ObjectDocument): boolean {
  return a === b || serializeObjectDocument(a) === serializeObjectDocument(b);
}

/** A working copy, elements one level deep; not normalised. */
export function cloneObjectDocument(document: ObjectDocument): ObjectDocument {
  const out: ObjectDocument = { elements: document.elements.map((element) => ({ ...element })), version: 1 };
  if (document.frame) out.frame = { ...document.frame };
  return out;
}
