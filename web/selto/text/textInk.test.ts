import { describe, expect, it } from 'vitest';
import { contrastRatio, colourChannels, inkClass, inkOn, isDefaultInk, textColour } from './textInk';

describe('the colour a text block is drawn in', () => {
  it.each([
    // The stored default, in each spelling, follows the surface's ink.
    { stored: '#25332d', drawn: 'var(--canvas-ink, #25332d)' },
    { stored: '#25332D', drawn: 'var(--canvas-ink, #25332d)' },
    { stored: 'rgb(37, 51, 45)', drawn: 'var(--canvas-ink, #25332d)' },
    // A colour that cannot be drawn falls back to the ink too.
    { stored: 'no colour', valid: null, drawn: 'var(--canvas-ink, #25332d)' },
    // The toolbar's other text colours go through their own properties; anything else as stored.
    { stored: '#376f60', drawn: 'var(--canvas-text-376f60, #376f60)' },
    { stored: '#76528E', drawn: 'var(--canvas-text-76528e, #76528e)' },
    { stored: '#ff0000', drawn: '#ff0000' },
    { stored: '#25332e', drawn: '#25332e' },
  ])('$stored is drawn as $drawn', ({ stored, valid, drawn }) => {
    expect(textColour(stored, valid === undefined ? stored : valid)).toBe(drawn);
  });

  it.each([
    { fill: '#dcece5', kind: 'dark' },
    { fill: '#ffffff', kind: 'dark' },
    { fill: '#fff', kind: 'dark' },
    { fill: 'rgb(248, 231, 191)', kind: 'dark' },
    { fill: '#23262d', kind: 'light' },
    { fill: '#397565', kind: 'light' },
    { fill: 'rebeccapurple', kind: 'dark' },
    { fill: 'transparent', kind: null },
    { fill: '', kind: null },
    { fill: null, kind: null },
  ])('on a fill of $fill the ink is $kind', ({ fill, kind }) => {
    expect(inkOn(fill)).toBe(kind);
    expect(inkClass(fill)).toBe(kind === null ? null : `canvas-ink--${kind}`);
  });

  it('gives every card fill the toolbar offers a dark ink that passes the contrast rule', () => {
    for (const fill of ['#ffffff', '#dcece5', '#dce8f6', '#f8e7bf', '#f3deda', '#ede2f5']) {
      expect(inkOn(fill)).toBe('dark');
      expect(contrastRatio(colourChannels(fill)!, colourChannels('#25332d')!)).toBeGreaterThanOrEqual(4.5);
    }
  });

  it('knows the default colour only when every channel matches', () => {
    expect([isDefaultInk('#25332d'), isDefaultInk('#25332c'), isDefaultInk(7), isDefaultInk(undefined)]).toEqual([true, false, false, false]);
  });
});
