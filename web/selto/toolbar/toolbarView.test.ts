import { describe, expect, it } from 'vitest';
import type { CanvasElement } from '../model';
import type { CanvasTool } from '../stage/ports';
import {
  ALIGNMENTS,
  CARD_FILLS,
  FONT_SIZES,
  HEAD_MODES,
  LEFT_BARS,
  LINE_STYLES,
  OUTLINES,
  TEXT_COLOURS,
  TEXT_COMMANDS,
  TEXT_HIGHLIGHTS,
  alignmentName,
  arrowHint,
  contextArea,
  currentColours,
  explainTooltip,
  fontSizeTooltip,
  highlightName,
  leftBarsName,
  outlineTitle,
  selectedPanel,
  shortenQuote,
  statusText,
  widthLabel,
  zoomLabel,
} from './toolbarView';

const text = { id: 't', type: 'text' } as CanvasElement;
const media = { id: 'm', type: 'media' } as CanvasElement;
const arrow = { id: 'a', type: 'arrow' } as CanvasElement;
const card = { id: 'c', type: 'rectangle' } as CanvasElement;
const base = {
  activeTool: 'select' as CanvasTool,
  selectedCardId: null as string | null,
  selectedItems: [] as Array<{ kind: 'element' | 'panel'; id: string }>,
  editingTextId: null as string | null,
  textArrowSource: null as never,
};
const armed = (elementId: string) => ({ elementId, anchor: { quote: 'why' } }) as never;
const elementSelected = (id: string) => [{ kind: 'element' as const, id }];

describe('context area', () => {
  it.each([
    ['a selected text, even with the text tool', { ...base, activeTool: 'text' as CanvasTool }, text, 'text'],
    ['a selected text, even with the arrow tool', { ...base, activeTool: 'arrow' as CanvasTool }, text, 'text'],
    ['the text tool, before a selected arrow', { ...base, activeTool: 'text' as CanvasTool }, arrow, 'text-hint'],
    ['the text tool with a selected media', { ...base, activeTool: 'text' as CanvasTool }, media, 'text-hint'],
    ['a selected arrow', base, arrow, 'arrow'],
    ['a selected arrow with the card tool', { ...base, activeTool: 'rectangle' as CanvasTool }, arrow, 'arrow'],
    ['the arrow tool, before a selected card', { ...base, activeTool: 'arrow' as CanvasTool }, card, 'arrow-hint'],
    ['a selected card', { ...base, selectedItems: elementSelected('c') }, card, 'card'],
    ['a selected panel', { ...base, selectedCardId: 'p', selectedItems: [{ kind: 'panel' as const, id: 'p' }] }, null, 'card'],
    ['nothing selected', base, null, 'card'],
    ['nothing selected with the card tool', { ...base, activeTool: 'rectangle' as CanvasTool }, null, 'card'],
    ['a selected media', { ...base, selectedItems: elementSelected('m') }, media, 'none'],
  ])('%s', (_name, snapshot, selected, expected) => {
    expect(contextArea(snapshot, selected)).toBe(expected);
  });
});

describe('status text', () => {
  it.each([
    ['nothing selected', base, null, 3, '3 placed'],
    ['nothing selected, nothing placed', base, null, 0, '0 placed'],
    ['a media', base, media, 0, 'Media selected'],
    ['an arrow', base, arrow, 0, 'Arrow selected'],
    ['a card', base, card, 0, 'Card selected'],
    ['a panel', { ...base, selectedCardId: 'p' }, null, 2, 'Card selected'],
    ['a text', base, text, 0, 'Text selected'],
    ['a text being edited', { ...base, editingTextId: 't' }, text, 0, 'Editing text'],
    ['a text while another block is edited', { ...base, editingTextId: 'other' }, text, 0, 'Editing text'],
    ['a text whose phrase is armed', { ...base, textArrowSource: armed('t') }, text, 0, 'Phrase source armed'],
    ['a text, armed and edited', { ...base, editingTextId: 't', textArrowSource: armed('t') }, text, 0, 'Phrase source armed'],
    ['a text while another block’s phrase is armed', { ...base, textArrowSource: armed('other') }, text, 0, 'Text selected'],
    ['a media while a block is edited', { ...base, editingTextId: 't' }, media, 0, 'Media selected'],
  ])('%s', (_name, snapshot, selected, placed, expected) => {
    expect(statusText(snapshot, selected, placed)).toBe(expected);
  });
});

describe('texts of the controls', () => {
  it.each([
    ['', ''],
    ['x'.repeat(49), 'x'.repeat(49)],
    ['x'.repeat(52), 'x'.repeat(52)],
    ['x'.repeat(53), `${'x'.repeat(49)}…`],
    ['x'.repeat(60), `${'x'.repeat(49)}…`],
  ])('shortens a quote of %#', (quote, shown) => {
    expect(shortenQuote(quote)).toBe(shown);
  });

  it.each([
    [1, '100%'],
    [1.25, '125%'],
    [0.25, '25%'],
    [3, '300%'],
    [1 / 1.2, '83%'],
    [0.9996, '100%'],
  ])('zoom %d reads %s', (zoom, label) => {
    expect(zoomLabel(zoom)).toBe(label);
  });

  it.each([
    [1, '1.0px'],
    [2.5, '2.5px'],
    [12, '12.0px'],
  ])('width %d reads %s', (width, label) => {
    expect(widthLabel(width)).toBe(label);
  });

  it('names the option buttons', () => {
    expect(LEFT_BARS.map(leftBarsName)).toEqual(['No left bars', '1 left bars', '2 left bars']);
    expect(ALIGNMENTS.map(alignmentName)).toEqual(['Align left', 'Align center', 'Align right']);
    expect(FONT_SIZES.map(fontSizeTooltip)).toEqual(['12px', '16px', '20px', '28px']);
    expect(TEXT_HIGHLIGHTS.map(highlightName)).toEqual(['Highlight #fff1a8', 'Highlight #dcece5', 'Highlight #dce8f6', 'Highlight #f3deda', 'Remove highlight']);
    expect([explainTooltip(true), explainTooltip(false)]).toEqual([
      'Select a word or phrase, then drag from it or click an object to explain it',
      'Open this text block and select a word or phrase first',
    ]);
    expect([outlineTitle(true), outlineTitle(false)]).toEqual(['Hide source phrase outline', 'Show source phrase outline']);
  });

  it('hints at the arrow tool, with the armed phrase shortened', () => {
    expect(arrowHint(null)).toBe('Drag between points or elements to draw an arrow');
    expect(arrowHint({ anchor: { quote: 'sleep' } } as never)).toBe('Drag from or click an explanation target for “sleep”');
    expect(arrowHint({ anchor: { quote: 'y'.repeat(60) } } as never)).toBe(`Drag from or click an explanation target for “${'y'.repeat(49)}…”`);
  });

  it('lists the text style commands with their shortcuts and tooltips', () => {
    expect(TEXT_COMMANDS.map((c) => [c.command, c.glyph, c.name, c.shortcuts, c.tooltip])).toEqual([
      ['bold', 'B', 'Bold', 'Control+B Meta+B', 'Bold · Ctrl/⌘+B'],
      ['italic', 'I', 'Italic', 'Control+I Meta+I', 'Italic · Ctrl/⌘+I'],
      ['underline', 'U', 'Underline', 'Control+U Meta+U', 'Underline · Ctrl/⌘+U'],
      ['strikeThrough', 'S', 'Strikethrough', 'Control+Shift+X Meta+Shift+X', 'Strikethrough · Ctrl/⌘+Shift+X'],
    ]);
  });

  it('keeps the value lists in their order', () => {
    expect(CARD_FILLS).toEqual(['#ffffff', '#dcece5', '#dce8f6', '#f8e7bf', '#f3deda', '#ede2f5']);
    expect(OUTLINES).toEqual(['#397565', '#436c9e', '#967033', '#9a5148', '#76528e']);
    expect(TEXT_COLOURS).toEqual(['#25332d', '#376f60', '#3f6591', '#9a5148', '#76528e']);
    expect(TEXT_HIGHLIGHTS).toEqual(['#fff1a8', '#dcece5', '#dce8f6', '#f3deda', 'transparent']);
    expect(FONT_SIZES).toEqual([12, 16, 20, 28]);
    expect(HEAD_MODES.map((h) => [h.mode, h.glyph, h.name])).toEqual([
      ['end', '→', 'End arrow'],
      ['both', '↔', 'Two-sided arrow'],
      ['none', '—', 'Plain line'],
    ]);
    expect(LINE_STYLES.map((l) => [l.style, l.name])).toEqual([
      ['solid', 'Solid'],
      ['dashed', 'Dashed'],
      ['dotted', 'Dotted'],
    ]);
  });
});

describe('card colours', () => {
  const snapshot = { shapeFill: '#dcece5', shapeStroke: '#436c9e' };

  it.each([
    ['no panel: the next card’s colours', null, { fill: '#dcece5', stroke: '#436c9e' }],
    ['a panel with its own colours', { fill: '#f8e7bf', stroke: '#9a5148' }, { fill: '#f8e7bf', stroke: '#9a5148' }],
    ['a panel without colours', {}, { fill: '#ffffff', stroke: '#397565' }],
  ])('%s', (_name, panel, expected) => {
    expect(currentColours(snapshot, panel as never)).toEqual(expected);
  });

  it('finds the selected panel among the workspace’s placements only', () => {
    const placements = { W: [{ id: 'p', fill: '#f8e7bf' }], X: [{ id: 'q' }] } as never;
    expect(selectedPanel({ placements, selectedCardId: 'p' }, 'W')).toMatchObject({ id: 'p' });
    expect(selectedPanel({ placements, selectedCardId: 'q' }, 'W')).toBeNull();
    expect(selectedPanel({ placements, selectedCardId: null }, 'W')).toBeNull();
  });
});
