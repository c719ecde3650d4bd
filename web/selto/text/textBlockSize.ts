// The sizes a text block saves: its measured height when editing ends and its resize bounds.
import { clamp } from '../canvas/geometry';

export const COMMIT_DELAY_MS = 350;
export const TEXT_MIN_WIDTH = 100;
export const TEXT_MIN_HEIGHT = 48;

export interface MeasuredBlock {
  /** The block's on-screen height in client pixels, 0 when not laid out. */
  clientHeight: number;
  scrollHeight: number;
  scale: number;
}

export function measuredTextHeight(storedHeight: number, block: MeasuredBlock, cardHeight?: number): number {
  if (cardHeight !== undefined) return cardHeight;
  const scroll = block.scrollHeight + 4;
  if (block.clientHeight > 0) {
    const onScreen = block.clientHeight / Math.max(0.0001, block.scale);
    return Math.max(TEXT_MIN_HEIGHT, Math.ceil(Math.max(onScreen, scroll)));
  }
  return Math.max(TEXT_MIN_HEIGHT, Math.ceil(Math.max(storedHeight, scroll)));
}

export function clampTextSize(width: number, height: number, maxWidth: number, maxHeight: number): { width: number; height: number } {
  return {
    width: clamp(width, TEXT_MIN_WIDTH, Math.max(TEXT_MIN_WIDTH, maxWidth)),
    height: clamp(height, TEXT_MIN_HEIGHT, Math.max(TEXT_MIN_HEIGHT, maxHeight)),
  };
}

export function textKeySize(
  key: string,
  shift: boolean,
  size: { width: number; height: number },
  maxWidth: number,
  maxHeight: number,
): { width: number; height: number } | null {
  const step = shift ? 40 : 12;
  const d: Record<string, [number, number]> = { ArrowRight: [step, 0], ArrowLeft: [-step, 0], ArrowDown: [0, step], ArrowUp: [0, -step] };
  const delta = d[key];
  if (!delta) return null;
  const next = clampTextSize(size.width + delta[0], size.height + delta[1], maxWidth, maxHeight);
  return { width: Math.round(next.width), height: Math.round(next.height) };
}

/** The formatting shortcut of a key press while editing, or null. */
export function formatShortcut(event: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean; isComposing?: boolean }): string | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.isComposing) return null;
  const key = event.key.toLowerCase();
  if (!event.shiftKey) {
    if (key === 'b') return 'bold';
    if (key === 'i') return 'italic';
    if (key === 'u') return 'underline';
    return null;
  }
  return key === 'x' ? 'strikeThrough' : null;
}
