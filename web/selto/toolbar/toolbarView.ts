// What the canvas toolbar shows for the current tool and selection.
import type { CanvasElement } from '../model';
import { entryOf, type CanvasSnapshot, type PlacedPanel, type TextArrowSource } from '../stage/ports';

export const CARD_FILLS = ['#ffffff', '#dcece5', '#dce8f6', '#f8e7bf', '#f3deda', '#ede2f5'];
export const OUTLINES = ['#397565', '#436c9e', '#967033', '#9a5148', '#76528e'];
export const TEXT_COLOURS = ['#25332d', '#376f60', '#3f6591', '#9a5148', '#76528e'];
export const TEXT_HIGHLIGHTS = ['#fff1a8', '#dcece5', '#dce8f6', '#f3deda', 'transparent'];
export const FONT_SIZES = [12, 16, 20, 28];
export const ALIGNMENTS = ['left', 'center', 'right'] as const;
export const LEFT_BARS = [0, 1, 2] as const;
export const ARROW_WIDTH = { min: 1, max: 12, step: 0.5 } as const;
export const MAX_CONTROL_POINTS = 32;

export const TEXT_COMMANDS = [
  { command: 'bold', glyph: 'B', name: 'Bold', shortcuts: 'Control+B Meta+B', tooltip: 'Bold · Ctrl/⌘+B' },
  { command: 'italic', glyph: 'I', name: 'Italic', shortcuts: 'Control+I Meta+I', tooltip: 'Italic · Ctrl/⌘+I' },
  { command: 'underline', glyph: 'U', name: 'Underline', shortcuts: 'Control+U Meta+U', tooltip: 'Underline · Ctrl/⌘+U' },
  { command: 'strikeThrough', glyph: 'S', name: 'Strikethrough', shortcuts: 'Control+Shift+X Meta+Shift+X', tooltip: 'Strikethrough · Ctrl/⌘+Shift+X' },
] as const;

export const HEAD_MODES = [
  { mode: 'end', glyph: '→', name: 'End arrow' },
  { mode: 'both', glyph: '↔', name: 'Two-sided arrow' },
  { mode: 'none', glyph: '—', name: 'Plain line' },
] as const;

export const LINE_STYLES = [
  { style: 'solid', name: 'Solid', dash: '' },
  { style: 'dashed', name: 'Dashed', dash: '6 3.5' },
  { style: 'dotted', name: 'Dotted', dash: '2.2 2.8' },
] as const;

export type ContextArea = 'text' | 'text-hint' | 'arrow' | 'arrow-hint' | 'card' | 'none';

export function shortenQuote(quote: string): string {
  return quote.length > 52 ? `${quote.slice(0, 49)}…` : quote;
}

export function contextArea(snapshot: Pick<CanvasSnapshot, 'activeTool' | 'selectedCardId' | 'selectedItems'>, selected: CanvasElement | null): ContextArea {
  if (selected?.type === 'text') return 'text';
  if (snapshot.activeTool === 'text') return 'text-hint';
  if (selected?.type === 'arrow') return 'arrow';
  if (snapshot.activeTool === 'arrow') return 'arrow-hint';
  if (selected?.type === 'rectangle' || snapshot.selectedCardId || (!selected && snapshot.selectedItems.length === 0)) return 'card';
  return 'none';
}

export function statusText(
  snapshot: Pick<CanvasSnapshot, 'editingTextId' | 'textArrowSource' | 'selectedItems' | 'selectedCardId'>,
  selected: CanvasElement | null,
  placedCount: number,
): string {
  if (selected?.type === 'text') {
    if (snapshot.textArrowSource?.elementId === selected.id) return 'Phrase source armed';
    return snapshot.editingTextId ? 'Editing text' : 'Text selected';
  }
  if (selected?.type === 'media') return 'Media selected';
  if (selected?.type === 'arrow') return 'Arrow selected';
  if (selected || snapshot.selectedCardId || snapshot.selectedItems.length > 0) return 'Card selected';
  return `${placedCount} placed`;
}

export function selectedPanel(snapshot: Pick<CanvasSnapshot, 'placements' | 'selectedCardId'>, workspaceId: string): PlacedPanel | null {
  if (!snapshot.selectedCardId) return null;
  return (entryOf(snapshot.placements, workspaceId) ?? []).find((p) => p.id === snapshot.selectedCardId) ?? null;
}

export function currentColours(snapshot: Pick<CanvasSnapshot, 'shapeFill' | 'shapeStroke'>, panel: PlacedPanel | null): { fill: string; stroke: string } {
  if (panel) return { fill: panel.fill ?? '#ffffff', stroke: panel.stroke ?? '#397565' };
  return { fill: snapshot.shapeFill, stroke: snapshot.shapeStroke };
}

export function zoomLabel(zoom: number): string {
  return `${Math.round(zoom * 100)}%`;
}

export function leftBarsName(count: (typeof LEFT_BARS)[number]): string {
  return count === 0 ? 'No left bars' : `${count} left bars`;
}

export function alignmentName(alignment: (typeof ALIGNMENTS)[number]): string {
  return `Align ${alignment}`;
}

export function fontSizeTooltip(size: number): string {
  return `${size}px`;
}

export function highlightName(colour: string): string {
  return colour === 'transparent' ? 'Remove highlight' : `Highlight ${colour}`;
}

/** The arrow width beside its slider, with one decimal. */
export function widthLabel(width: number): string {
  return `${width.toFixed(1)}px`;
}

export function explainTooltip(editing: boolean): string {
  return editing
    ? 'Select a word or phrase, then drag from it or click an object to explain it'
    : 'Open this text block and select a word or phrase first';
}

export function outlineTitle(shown: boolean): string {
  return shown ? 'Hide source phrase outline' : 'Show source phrase outline';
}

export function arrowHint(source: Pick<TextArrowSource, 'anchor'> | null | undefined): string {
  return source
    ? `Drag from or click an explanation target for “${shortenQuote(source.anchor.quote)}”`
    : 'Drag between points or elements to draw an arrow';
}
