import { describe, expect, it } from 'vitest';
import type { CanvasElement } from '../model';
import { contextArea, currentColours, leftBarsName, shortenQuote, statusText, zoomLabel } from './toolbarView';

const text = { id: 't', type: 'text' } as CanvasElement;
const media = { id: 'm', type: 'media' } as CanvasElement;
const arrow = { id: 'a', type: 'arrow' } as CanvasElement;
const base = { activeTool: 'select' as const, selectedCardId: null, selectedItems: [], editingTextId: null, textArrowSource: null };

describe('toolbar context', () => {
  it.each([
    ['a selected text, even with the text tool', { ...base, activeTool: 'text' as const }, text, 'text'],
    ['the text tool', { ...base, activeTool: 'text' as const }, null, 'text-hint'],
    ['a selected arrow', base, arrow, 'arrow'],
    ['the arrow tool', { ...base, activeTool: 'arrow' as const }, null, 'arrow-hint'],
    ['nothing selected', base, null, 'card'],
    ['a selected media', { ...base, selectedItems: [{ kind: 'element' as const, id: 'm' }] }, media, 'none'],
  ])('%s', (_name, snapshot, selected, expected) => {
    expect(contextArea(snapshot, selected)).toBe(expected);
  });

  it.each([
    [base, null, '0 placed'],
    [base, media, 'Media selected'],
    [{ ...base, editingTextId: 't' }, text, 'Editing text'],
    [{ ...base, textArrowSource: { elementId: 't' } as never }, text, 'Phrase source armed'],
    [{ ...base, selectedCardId: 'p' }, null, 'Card selected'],
  ])('status %#', (snapshot, selected, expected) => {
    expect(statusText(snapshot, selected, 0)).toBe(expected);
  });

  it('shortens long quotes, labels the zoom and names the bars', () => {
    expect(shortenQuote('x'.repeat(60))).toBe(`${'x'.repeat(49)}…`);
    expect(shortenQuote('x'.repeat(52))).toBe('x'.repeat(52));
    expect([zoomLabel(1), zoomLabel(1.25)]).toEqual(['100%', '125%']);
    expect([leftBarsName(0), leftBarsName(1)]).toEqual(['No left bars', '1 left bars']);
  });

  it('takes the colours of a selected panel, else those of the next card', () => {
    const snapshot = { shapeFill: '#dcece5', shapeStroke: '#436c9e' };
    expect(currentColours(snapshot, null)).toEqual({ fill: '#dcece5', stroke: '#436c9e' });
    expect(currentColours(snapshot, { fill: '#f8e7bf' } as never)).toEqual({ fill: '#f8e7bf', stroke: '#397565' });
  });
});
