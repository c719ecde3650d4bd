// Phrases inside text blocks that arrows start from: finding them again after edits and
// measuring their lines in block-local canvas units.

import type { TextRangeAnchor, TextRangeWord } from '../model';
import { currentAppScale } from '../../shell/styles/appScale';

export const TEXT_LAYOUT_CHANGED = 'trelvo:text-layout-changed';
export const MAX_ANCHOR_WORDS = 128;
const MAX_WORD_TEXT = 160;

export type AnchorWord = TextRangeWord;
/** The phrase stored with an arrow end. */
export type PhraseAnchor = TextRangeAnchor;

export interface TextRange {
  startOffset: number;
  endOffset: number;
}

export interface LocalRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

const EVERY_BLOCK = '*';

interface LayoutSubscription {
  callback: (elementId: string) => void;
  active: boolean;
}

// Who waits for which block's layout. One window listener serves every subscription and is there
// only while there is one; a notification for one block reaches that block's subscriptions and
// those for every block, one for all blocks reaches each subscription once.
const subscriptionsByBlock = new Map<string, Set<LayoutSubscription>>();
let windowListener: ((event: Event) => void) | null = null;

function deliverLayoutChange(elementId: string): void {
  const reached = new Set<LayoutSubscription>();
  if (elementId === EVERY_BLOCK) {
    for (const subscriptions of subscriptionsByBlock.values()) for (const subscription of subscriptions) reached.add(subscription);
  } else {
    for (const subscription of subscriptionsByBlock.get(elementId) ?? []) reached.add(subscription);
    for (const subscription of subscriptionsByBlock.get(EVERY_BLOCK) ?? []) reached.add(subscription);
  }
  // One that was stopped by an earlier callback of this round is not called.
  for (const subscription of reached) if (subscription.active) subscription.callback(elementId);
}

function subscribe(keys: readonly string[], callback: (elementId: string) => void): () => void {
  if (typeof window === 'undefined' || keys.length === 0) return () => {};
  const subscription: LayoutSubscription = { callback, active: true };
  for (const key of keys) {
    let subscriptions = subscriptionsByBlock.get(key);
    if (!subscriptions) subscriptionsByBlock.set(key, (subscriptions = new Set()));
    subscriptions.add(subscription);
  }
  if (!windowListener) {
    windowListener = (event: Event) => {
      const detail = (event as CustomEvent<{ elementId?: unknown } | null>).detail;
      if (detail && typeof detail.elementId === 'string') deliverLayoutChange(detail.elementId);
    };
    window.addEventListener(TEXT_LAYOUT_CHANGED, windowListener);
  }
  return () => {
    if (!subscription.active) return;
    subscription.active = false;
    for (const key of keys) {
      const subscriptions = subscriptionsByBlock.get(key);
      if (!subscriptions) continue;
      subscriptions.delete(subscription);
      if (subscriptions.size === 0) subscriptionsByBlock.delete(key);
    }
    if (subscriptionsByBlock.size === 0 && windowListener) {
      window.removeEventListener(TEXT_LAYOUT_CHANGED, windowListener);
      windowListener = null;
    }
  };
}

export function notifyTextLayoutChanged(elementId: string): void {
  if (typeof window === 'undefined' || typeof CustomEvent === 'undefined') return;
  refreshMeasures(elementId);
  window.dispatchEvent(new CustomEvent(TEXT_LAYOUT_CHANGED, { detail: { elementId } }));
}

export function notifyAllTextLayoutChanged(): void {
  notifyTextLayoutChanged(EVERY_BLOCK);
}

/** Every layout notification, with the block's id or `*` for all blocks. */
export function onTextLayoutChanged(callback: (elementId: string) => void): () => void {
  return subscribe([EVERY_BLOCK], callback);
}

/** Layout notifications for these blocks and those for all blocks. */
export function onTextLayoutChangedOf(elementIds: readonly string[], callback: (elementId: string) => void): () => void {
  const keys = [...new Set(elementIds.filter((id) => id !== EVERY_BLOCK))];
  return keys.length === 0 ? () => {} : subscribe(keys, callback);
}

/** 32-bit FNV-1a over code points, one XOR per code point. */
function fnv1a(text: string): number {
  let hash = 2166136261;
  for (const ch of text) {
    hash ^= ch.codePointAt(0)!;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

const WHITESPACE = /\s/;

export function wordsOfRange(text: string, start: number, end: number, elementId: string): AnchorWord[] {
  const length = text.length;
  const from = Math.min(Math.max(Math.floor(start), 0), length);
  const to = Math.min(Math.max(Math.floor(end), 0), length);
  if (!(to > from)) return [];
  const words: AnchorWord[] = [];
  const pattern = /\S+/g;
  let match: RegExpExecArray | null;
  while ((match = pattern.exec(text)) && words.length < MAX_ANCHOR_WORDS) {
    const wordStart = match.index;
    const wordEnd = wordStart + match[0].length;
    if (wordStart >= to) break;
    if (wordEnd <= from) continue;
    const hash = fnv1a(`${elementId}:${wordStart}:${wordEnd}:${match[0]}`).toString(36);
    words.push({
      id: `word-${wordStart}-${wordEnd}-${hash}`,
      text: match[0].slice(0, MAX_WORD_TEXT),
      startOffset: wordStart,
      endOffset: wordEnd,
    });
  }
  return words;
}

function textNodes(root: Node): Text[] {
  const nodes: Text[] = [];
  const walk = (node: Node) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 3) nodes.push(child as Text);
      else walk(child);
    }
  };
  walk(root);
  return nodes;
}

/** Character offset of a DOM position inside root's text content, or null when outside root. */
export function textOffsetOf(root: Node, node: Node, offset: number): number | null {
  if (node !== root && !root.contains(node)) return null;
  let total = 0;
  let found = false;
  const lengthOf = (n: Node): number => {
    if (n.nodeType === 3) return (n as Text).data.length;
    let sum = 0;
    for (let c = n.firstChild; c; c = c.nextSibling) sum += lengthOf(c);
    return sum;
  };
  const walk = (current: Node): void => {
    if (found) return;
    if (current === node) {
      found = true;
      if (current.nodeType === 3) {
        total += Math.min(Math.max(0, offset), (current as Text).data.length);
      } else {
        let index = 0;
        for (let c = current.firstChild; c && index < offset; c = c.nextSibling, index++) total += lengthOf(c);
      }
      return;
    }
    if (current.nodeType === 3) {
      total += (current as Text).data.length;
      return;
    }
    for (let c = current.firstChild; c && !found; c = c.nextSibling) walk(c);
  };
  walk(root);
  return found ? total : null;
}

export function domPositionOf(root: Node, offset: number): { node: Node; offset: number } {
  const nodes = textNodes(root);
  if (nodes.length === 0) return { node: root, offset: 0 };
  let remaining = Math.max(0, Math.floor(offset));
  for (const node of nodes) {
    if (node.data.length >= remaining) return { node, offset: remaining };
    remaining -= node.data.length;
  }
  const last = nodes[nodes.length - 1];
  return { node: last, offset: last.data.length };
}

function nearestOccurrence(haystack: string, needle: string, reference: number, wholeWord = false): number {
  if (!needle) return -1;
  let best = -1;
  let bestDistance = Infinity;
  for (let index = haystack.indexOf(needle); index >= 0; index = haystack.indexOf(needle, index + 1)) {
    if (wholeWord) {
      const before = index === 0 || WHITESPACE.test(haystack[index - 1]);
      const afterIndex = index + needle.length;
      const after = afterIndex >= haystack.length || WHITESPACE.test(haystack[afterIndex]);
      if (!before || !after) continue;
    }
    const distance = Math.abs(index - reference);
    if (distance < bestDistance) {
      best = index;
      bestDistance = distance;
      if (distance === 0) break;
    }
  }
  return best;
}

function collapse(text: string): { collapsed: string; map: number[] } {
  let collapsed = '';
  const map: number[] = [];
  let pendingSpace = -1;
  for (let i = 0; i < text.length; i++) {
    if (WHITESPACE.test(text[i])) {
      if (pendingSpace < 0) pendingSpace = i;
      continue;
    }
    if (pendingSpace >= 0 && collapsed.length > 0) {
      collapsed += ' ';
      map.push(pendingSpace);
    }
    pendingSpace = -1;
    collapsed += text[i];
    map.push(i);
  }
  return { collapsed, map };
}

export function findAnchorRange(text: string, anchor: Pick<PhraseAnchor, 'quote' | 'startOffset' | 'words'>): TextRange | null {
  const quote = (anchor.quote ?? '').trim();
  if (!quote) return null;
  const start = Number.isFinite(anchor.startOffset) ? Math.floor(anchor.startOffset) : 0;
  const reference = Math.min(Math.max(start, 0), text.length);

  const exact = nearestOccurrence(text, quote, reference);
  if (exact >= 0) return { startOffset: exact, endOffset: exact + quote.length };

  let from = Infinity;
  let to = -Infinity;
  for (const word of anchor.words ?? []) {
    if (!word.text) continue;
    const own = Number.isFinite(word.startOffset) ? Math.max(0, Math.floor(word.startOffset)) : reference;
    let at = nearestOccurrence(text, word.text, own, true);
    if (at < 0) at = nearestOccurrence(text, word.text, reference);
    if (at < 0) continue;
    from = Math.min(from, at);
    to = Math.max(to, at + word.text.length);
  }
  if (to > from) return { startOffset: from, endOffset: to };

  const { collapsed, map } = collapse(text);
  const needle = collapse(quote).collapsed;
  const at = nearestOccurrence(collapsed, needle, Math.min(reference, collapsed.length));
  if (at < 0) return null;
  const first = map[at];
  const last = map[at + needle.length - 1];
  return { startOffset: first, endOffset: Math.max(first + 1, last + 1) };
}

// Surfaces are looked up by element id; the cache is re-checked on every use.
const surfaceCache = new Map<string, HTMLElement>();

function surfaceFor(elementId: string): HTMLElement | null {
  if (typeof document === 'undefined') return null;
  const cached = surfaceCache.get(elementId);
  if (cached && cached.isConnected) {
    const owner = cached.closest('[data-canvas-element-id]');
    if (owner && owner.getAttribute('data-canvas-element-id') === elementId) return cached;
  }
  surfaceCache.delete(elementId);
  const escaped = typeof CSS !== 'undefined' && CSS.escape ? CSS.escape(elementId) : elementId.replace(/["\\]/g, '\\$&');
  const host = document.querySelector<HTMLElement>(`[data-canvas-element-id="${escaped}"]`);
  if (!host) return null;
  const surface = host.classList.contains('canvas-text-surface') ? host : host.querySelector<HTMLElement>('.canvas-text-surface');
  if (!surface) return null;
  surfaceCache.set(elementId, surface);
  return surface;
}

function validRect(rect: { left: number; top: number; width: number; height: number }): boolean {
  return (
    Number.isFinite(rect.left) &&
    Number.isFinite(rect.top) &&
    Number.isFinite(rect.width) &&
    Number.isFinite(rect.height) &&
    rect.width > 0 &&
    rect.height > 0
  );
}

function blockOf(surface: HTMLElement): HTMLElement {
  return surface.closest<HTMLElement>('.canvas-text-block') ?? surface;
}

function safeScale(scale: number): number {
  return Number.isFinite(scale) && scale > 0 ? Math.max(scale, 0.0001) : 1;
}

/** Converts client rectangles relative to a block into block-local units, dropping duplicates. */
export function toBlockLocalRects(
  rects: Array<{ left: number; top: number; width: number; height: number }>,
  bounding: { left: number; top: number; width: number; height: number },
  block: { left: number; top: number; width: number; height: number },
  scale: number,
): LocalRect[] | null {
  if (!validRect(bounding) || !validRect(block)) return null;
  const s = safeScale(scale);
  const w = Math.max(1, block.width / s);
  const h = Math.max(1, block.height / s);
  const convert = (rect: { left: number; top: number; width: number; height: number }): LocalRect => {
    const x = Math.min(Math.max((rect.left - block.left) / s, 0), w);
    const y = Math.min(Math.max((rect.top - block.top) / s, 0), h);
    return {
      x,
      y,
      width: Math.min(Math.max(1, rect.width / s), Math.max(1, w - x)),
      height: Math.min(Math.max(1, rect.height / s), Math.max(1, h - y)),
    };
  };
  const seen = new Set<string>();
  const lines: LocalRect[] = [];
  for (const rect of rects) {
    if (!validRect(rect)) continue;
    const local = convert(rect);
    const key = [local.x, local.y, local.width, local.height].map((v) => v.toFixed(3)).join(',');
    if (seen.has(key)) continue;
    seen.add(key);
    lines.push(local);
  }
  return lines.length > 0 ? lines : [convert(bounding)];
}

type ClientBox = { left: number; top: number; width: number; height: number };

interface Measured {
  /** The block's rendered attributes and text when measured; any difference measures again. */
  signature: string;
  /** The canvas zoom the boxes were measured at; a zoom since then only scales them. */
  zoom: number;
  /** The application scale when measured; the page's own layout changes with it, so a new scale
   *  measures again (whoever announced the change). */
  appScale: number;
  /** Client boxes relative to the block's top-left corner. */
  rects: ClientBox[];
  bounding: ClientBox;
  block: ClientBox;
  /** Read since the last layout change; what nobody reads is dropped then, not measured again. */
  used: boolean;
  /** The phrase measured; none for a block's own size. */
  anchor?: PhraseAnchor;
}

// Measurements of phrases (by block, then phrase) and of block sizes. A layout notification
// measures what is still in use again at once, in one pass of reads before anyone draws from
// them, so that arrows and outlines redrawn afterwards do not read layout between their writes.
const phraseMeasures = new Map<string, Map<string, Measured>>();
const blockMeasures = new Map<string, Measured>();
let canvasZoom = 1;

/** The scale the canvas surface is drawn at now, live zoom included. */
export function setCanvasRenderZoom(zoom: number): void {
  if (Number.isFinite(zoom) && zoom > 0) canvasZoom = zoom;
}

function phraseKey(anchor: PhraseAnchor): string {
  const words = (anchor.words ?? []).map((word) => [word.text, word.startOffset]);
  return JSON.stringify([anchor.quote ?? '', anchor.startOffset, words]);
}

function signatureOf(block: HTMLElement, surface: HTMLElement, text: string): string {
  return `${block.getAttribute('style') ?? ''}\u0000${block.className}\u0000${surface.className}\u0000${text}`;
}

function relativeTo(origin: ClientBox, rect: ClientBox): ClientBox {
  return { left: rect.left - origin.left, top: rect.top - origin.top, width: rect.width, height: rect.height };
}

function measurePhrase(surface: HTMLElement, anchor: PhraseAnchor): Measured | null {
  const text = surface.textContent ?? '';
  const range = findAnchorRange(text, anchor);
  if (!range) return null;
  const start = domPositionOf(surface, range.startOffset);
  const end = domPositionOf(surface, range.endOffset);
  const domRange = document.createRange();
  domRange.setStart(start.node, start.offset);
  domRange.setEnd(end.node, end.offset);
  const rects = Array.from(domRange.getClientRects());
  const bounding = domRange.getBoundingClientRect();
  const blockNode = blockOf(surface);
  const block = blockNode.getBoundingClientRect();
  // A block that is not laid out (hidden, or skipped offscreen) is measured again when asked next.
  if (!validRect(block) || !validRect(bounding)) return null;
  return {
    signature: signatureOf(blockNode, surface, text),
    zoom: canvasZoom,
    appScale: currentAppScale(),
    rects: rects.map((rect) => relativeTo(block, rect)),
    bounding: relativeTo(block, bounding),
    block: relativeTo(block, block),
    used: true,
    anchor: { quote: anchor.quote, startOffset: anchor.startOffset, words: anchor.words } as PhraseAnchor,
  };
}

function measureBlock(surface: HTMLElement): Measured | null {
  const blockNode = blockOf(surface);
  const block = blockNode.getBoundingClientRect();
  if (!validRect(block)) return null;
  const box = relativeTo(block, block);
  return { signature: signatureOf(blockNode, surface, surface.textContent ?? ''), zoom: canvasZoom, appScale: currentAppScale(), rects: [], bounding: box, block: box, used: true };
}

function current(measured: Measured | undefined, surface: HTMLElement): measured is Measured {
  return (
    measured !== undefined &&
    measured.appScale === currentAppScale() &&
    measured.signature === signatureOf(blockOf(surface), surface, surface.textContent ?? '')
  );
}

function scaledBox(box: ClientBox, k: number): ClientBox {
  return k === 1 ? box : { left: box.left * k, top: box.top * k, width: box.width * k, height: box.height * k };
}

function remeasure(elementId: string): void {
  const phrases = phraseMeasures.get(elementId);
  const size = blockMeasures.get(elementId);
  if (!phrases && !size) return;
  const surface = surfaceFor(elementId);
  if (phrases) {
    for (const [key, measured] of phrases) {
      if (!measured.used || !surface) {
        phrases.delete(key);
        continue;
      }
      try {
        const fresh = measurePhrase(surface, measured.anchor!);
        if (fresh) {
          fresh.used = false;
          phrases.set(key, fresh);
        } else phrases.delete(key);
      } catch {
        phrases.delete(key);
      }
    }
    if (phrases.size === 0) phraseMeasures.delete(elementId);
  }
  if (size) {
    if (!size.used || !surface) blockMeasures.delete(elementId);
    else {
      const fresh = measureBlock(surface);
      if (fresh) {
        fresh.used = false;
        blockMeasures.set(elementId, fresh);
      } else blockMeasures.delete(elementId);
    }
  }
}

/** Measures again, in one pass, what the blocks' readers still use. */
function refreshMeasures(elementId: string): void {
  if (typeof document === 'undefined') return;
  if (elementId !== EVERY_BLOCK) {
    remeasure(elementId);
    return;
  }
  for (const id of new Set([...phraseMeasures.keys(), ...blockMeasures.keys()])) remeasure(id);
}

export function anchorLineRects(elementId: string, anchor: PhraseAnchor, scale: number): LocalRect[] | null {
  try {
    const surface = surfaceFor(elementId);
    if (!surface || typeof document.createRange !== 'function') return null;
    const key = phraseKey(anchor);
    let phrases = phraseMeasures.get(elementId);
    let measured = phrases?.get(key);
    if (!current(measured, surface)) {
      measured = measurePhrase(surface, anchor) ?? undefined;
      if (!measured) {
        phrases?.delete(key);
        return null;
      }
      if (!phrases) phraseMeasures.set(elementId, (phrases = new Map()));
      phrases.set(key, measured);
    }
    measured.used = true;
    const k = measured.zoom === canvasZoom ? 1 : canvasZoom / measured.zoom;
    return toBlockLocalRects(
      measured.rects.map((rect) => scaledBox(rect, k)),
      scaledBox(measured.bounding, k),
      scaledBox(measured.block, k),
      scale,
    );
  } catch {
    return null;
  }
}

export function unionRect(lines: LocalRect[]): LocalRect | null {
  if (lines.length === 0) return null;
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const line of lines) {
    left = Math.min(left, line.x);
    top = Math.min(top, line.y);
    right = Math.max(right, line.x + line.width);
    bottom = Math.max(bottom, line.y + line.height);
  }
  return { x: left, y: top, width: Math.max(1, right - left), height: Math.max(1, bottom - top) };
}

export function anchorBoundingRect(elementId: string, anchor: PhraseAnchor, scale: number): LocalRect | null {
  const lines = anchorLineRects(elementId, anchor, scale);
  return lines ? unionRect(lines) : null;
}

/**
 * Lets go of every cached text surface and measurement: called when the canvas they belong to
 * goes. A surface held here would keep its whole detached canvas tree in memory until the same
 * element id was looked up again, which for a closed workspace may be never.
 */
export function forgetTextBlocks(): void {
  surfaceCache.clear();
  phraseMeasures.clear();
  blockMeasures.clear();
}

/** How many surfaces and measurements are held (for tests). */
export function heldTextBlocks(): { surfaces: number; phrases: number; blocks: number } {
  return { surfaces: surfaceCache.size, phrases: phraseMeasures.size, blocks: blockMeasures.size };
}

export function textBlockSize(elementId: string, scale: number): { width: number; height: number } | null {
  try {
    const surface = surfaceFor(elementId);
    if (!surface) return null;
    let measured = blockMeasures.get(elementId);
    if (!current(measured, surface)) {
      measured = measureBlock(surface) ?? undefined;
      if (!measured) {
        blockMeasures.delete(elementId);
        return null;
      }
      blockMeasures.set(elementId, measured);
    }
    measured.used = true;
    const k = measured.zoom === canvasZoom ? 1 : canvasZoom / measured.zoom;
    const rect = scaledBox(measured.block, k);
    if (!validRect(rect)) return null;
    const s = safeScale(scale);
    return { width: Math.max(1, rect.width / s), height: Math.max(1, rect.height / s) };
  } catch {
    return null;
  }
}
