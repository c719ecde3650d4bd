// Keeps a text block's selection across toolbar clicks and formatting commands, and turns the
// selected phrase into an anchor for explanation arrows.
import type { TextRangeAnchor } from '../model';
import { domPositionOf, textOffsetOf, wordsOfRange } from '../canvas/TextAnchors';

export interface Offsets {
  start: number;
  end: number;
}

export class TextSelection {
  #saved: Range | null = null;
  version = 0;

  constructor(private readonly area: () => HTMLElement | null) {}

  #doc(): Document | null {
    return this.area()?.ownerDocument ?? null;
  }

  #inside(range: Range | null): range is Range {
    const area = this.area();
    return Boolean(area && range && area.contains(range.startContainer) && area.contains(range.endContainer));
  }

  /** The browser's current selection when it lies inside the area. */
  current(): Range | null {
    const selection = this.#doc()?.getSelection();
    if (!selection || selection.rangeCount === 0) return null;
    const range = selection.getRangeAt(0);
    return this.#inside(range) ? range : null;
  }

  save(): void {
    const range = this.current();
    if (!range) return;
    this.#saved = range.cloneRange();
    this.version += 1;
  }

  forget(): void {
    this.#saved = null;
  }

  /** The saved range when it still lies inside the area, else the current one. */
  range(): Range | null {
    if (this.#inside(this.#saved)) return this.#saved;
    return this.current();
  }

  offsetsOf(range: Range | null): Offsets | null {
    const area = this.area();
    if (!area || !range) return null;
    const start = textOffsetOf(area, range.startContainer, range.startOffset);
    const end = textOffsetOf(area, range.endContainer, range.endOffset);
    if (start === null || end === null) return null;
    return { start, end };
  }

  put(range: Range | null): boolean {
    const selection = this.#doc()?.getSelection();
    if (!selection || !range || !this.#inside(range)) return false;
    try {
      selection.removeAllRanges();
      selection.addRange(range);
      return true;
    } catch {
      return false;
    }
  }

  restoreOffsets(offsets: Offsets | null): boolean {
    const area = this.area();
    const doc = this.#doc();
    if (!area || !doc || !offsets) return false;
    try {
      const start = domPositionOf(area, offsets.start);
      const end = domPositionOf(area, offsets.end);
      const range = doc.createRange();
      range.setStart(start.node, start.offset);
      range.setEnd(end.node, end.offset);
      return this.put(range);
    } catch {
      return false;
    }
  }

  selectAll(): void {
    const area = this.area();
    const doc = this.#doc();
    if (!area || !doc) return;
    const range = doc.createRange();
    range.selectNodeContents(area);
    this.put(range);
    this.save();
  }
}

export interface AnchorGeometry {
  scale: number;
  width: number;
  height: number;
  fontSize: number;
  blockRect: { left: number; top: number };
  rangeRect: { left: number; top: number; width: number; height: number } | null;
  scrollHeight: number;
}

/** The trimmed phrase of a selection as character offsets and its collapsed quote. */
export function trimmedPhrase(text: string, start: number, end: number): { start: number; end: number; quote: string } | null {
  if (end <= start) return null;
  const piece = text.slice(start, end);
  const leading = piece.length - piece.replace(/^\s+/, '').length;
  const trailing = piece.length - piece.replace(/\s+$/, '').length;
  const s = start + leading;
  const e = Math.max(s, end - trailing);
  const quote = text.slice(s, e).replace(/\s+/g, ' ').trim();
  if (!quote) return null;
  return { start: s, end: e, quote };
}

export function buildAnchor(text: string, offsets: Offsets, geometry: AnchorGeometry, elementId: string): TextRangeAnchor | null {
  const phrase = trimmedPhrase(text, offsets.start, offsets.end);
  if (!phrase) return null;
  const k = Math.max(0.0001, geometry.scale);
  const B = geometry.blockRect;
  const R = geometry.rangeRect ?? { left: B.left, top: B.top, width: 0, height: 0 };
  const H = Math.max(geometry.height, geometry.scrollHeight);
  const estimate = Math.max(1, Math.min(geometry.width, phrase.quote.length * geometry.fontSize * 0.56));
  const clampTo = (v: number, hi: number) => Math.min(Math.max(v, 0), Math.max(0, hi));
  const x = clampTo((R.left - B.left) / k, geometry.width);
  const y = clampTo((R.top - B.top) / k, H);
  const width = Math.max(1, Math.min(Math.max(1, geometry.width - x), R.width > 0 ? R.width / k : estimate));
  const height = Math.max(1, Math.min(Math.max(1, H - y), R.height > 0 ? R.height / k : geometry.fontSize * 1.42));
  return {
    endOffset: phrase.end,
    height,
    quote: phrase.quote,
    startOffset: phrase.start,
    words: wordsOfRange(text, phrase.start, phrase.end, elementId),
    width,
    x,
    y,
  };
}
