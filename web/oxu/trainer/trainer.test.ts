import { describe, expect, it } from 'vitest';
import { nextReviewText } from './cardText';
import { applyTemplate, editorInput, emptyEditorFields } from './template';

const THEMES = ['food', 'house', 'other'];

describe('the quick template', () => {
  it.each([
    ['six blocks are refused', 'Haus||house||house||yes||das||Häuser', { ok: false, message: 'The template needs 7 blocks separated by ||.' }],
    ['a blank translation is refused', 'Haus|| ||house||yes||das||Häuser||x', { ok: false, message: 'The template needs a German word and translation.' }],
    ['"||" inside the example is kept', ' Haus || house ||food||no||das||Häuser|| a || b ', { german: 'Haus', translation: 'house', example: 'a || b', nounDetails: false, article: '', plural: '' }],
    ['a capitalised listed theme is chosen', 'Haus||house||HOUSE||no||||||x', { theme: 'house' }],
    ['an unlisted theme gives other', 'Haus||house||garden||no||||||x', { theme: 'other' }],
    ['Yes with N/A gives noun details and an empty article', 'Haus||house||house||Yes||N/A||Häuser||x', { nounDetails: true, article: '', plural: 'Häuser' }],
    ['the placeholder\'s own word noun keeps article and plural', 'Haus||house||house||noun||das||Häuser||x', { nounDetails: true, article: 'das', plural: 'Häuser' }],
    ['Noun in capitals keeps them too', 'Haus||house||house||Noun||der||-||x', { nounDetails: true, article: 'der', plural: '' }],
    ['an empty noun block with an article keeps it', 'Haus||house||house||||die||Häuser||x', { nounDetails: true, article: 'die', plural: 'Häuser' }],
    ['an unknown word with a plural keeps it', 'laufen||run||other||verb? maybe||none||Läufe||x', { nounDetails: true, article: '', plural: 'Läufe' }],
    ['a plain no drops them', 'Haus||house||house||n||das||Häuser||x', { nounDetails: false, article: '', plural: '' }],
    ['nothing in any noun block leaves noun details off', 'gehen||go||other||||-||none||x', { nounDetails: false, article: '', plural: '' }],
  ])('%s', (_name, text, expected) => {
    const current = { ...emptyEditorFields(), note: 'kept' };
    const result = applyTemplate(text, THEMES, current);
    if ('message' in expected) expect(result).toEqual(expected);
    else {
      expect(result.ok).toBe(true);
      if (result.ok) expect(result.fields).toMatchObject({ ...expected, note: 'kept' });
    }
  });

  it('the form refuses a blank German word and trims what it sends', () => {
    expect(editorInput({ ...emptyEditorFields(), german: ' ', translation: 'x' })).toEqual({ ok: false, message: 'German and translation are required.' });
    expect(editorInput({ ...emptyEditorFields(), german: ' Haus ', translation: ' house ', article: 'das', plural: 'Häuser' })).toEqual({
      ok: true,
      input: { article: '', example: '', german: 'Haus', note: '', plural: '', theme: 'other', translation: 'house' },
    });
  });
});

describe('next review', () => {
  it.each([
    [30, 'In 1m'],
    [2 * 3600 + 1, 'In 3h'],
    [86_400, 'In 1d'],
    [0, 'Due now'],
    [-5, 'Due now'],
    [3_599, 'In 60m'],
  ])('%s s away reads %s', (d, text) => {
    expect(nextReviewText(1_000_000 + d, 1_000_000.4)).toBe(text);
  });
});
