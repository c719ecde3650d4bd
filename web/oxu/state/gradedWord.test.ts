import { describe, expect, it } from 'vitest';
import { gradedWord } from './gradedWord';
import { trainCard } from './testing';

describe('the graded word from the answer lines', () => {
  it.each([
    ['both labelled lines', ['Meaning: house ', 'German: das Haus '], 'Prompt', 'das Haus', 'house'],
    ['no German line: the prompt text', ['Meaning: house'], '  Haus  ', 'Haus', 'house'],
    ['neither line: the first line after its label', ['Bedeutung: house: home', 'x'], 'Haus', 'Haus', 'house: home'],
    ['a first line without a label stays as it is', ['just house'], 'Haus', 'Haus', 'just house'],
    ['no lines at all', [], 'Haus', 'Haus', ''],
    ['an empty German line stays empty', ['German:  ', 'Meaning: x'], 'Haus', '', 'x'],
  ])('%s', (_name, answerLines, promptText, german, translation) => {
    expect(gradedWord(trainCard('abcdef12', { answerLines, promptText, stage: 4 }))).toEqual({ german, translation, id: 'abcdef12', stage: 4 });
  });
});
