import { describe, expect, it } from 'vitest';
import { imageProblem, normaliseTexts } from './profileInput';

const base = { nickname: ' Ann ', description: ' Hello ' };

describe('the texts and images a save takes', () => {
  it.each([
    ['trims every text and drops an unknown accent', { ...base, accentColor: 'red', headline: ' h ' }, { nickname: 'Ann', description: 'Hello', headline: 'h', accentColor: null, website: '' }],
    ['writes a bare host with its trailing slash', { ...base, website: ' http://example.org ' }, { website: 'http://example.org/' }],
    ['counts missing optional texts as empty', base, { headline: '', location: '', pronouns: '', status: '' }],
  ])('%s', (_name, input, expected) => {
    expect(normaliseTexts(input)).toMatchObject(expected);
  });

  it('gives the first sentence in the order of the fields', () => {
    expect(() => normaliseTexts({ ...base, description: 'd'.repeat(281), nickname: '' })).toThrow('Description must be 280 characters or less.');
    expect(() => normaliseTexts({ ...base, nickname: '', pronouns: 'p'.repeat(49) })).toThrow('Nickname must be 1–64 characters.');
    expect(() => normaliseTexts({ ...base, website: 'javascript:alert(1)' })).toThrow('Website must start with https:// or http://.');
  });

  it.each([
    [new Blob([new Uint8Array(8_388_609)], { type: 'image/png' }), 'Banner', 'Banner must be 8 MB or smaller.'],
    [new Blob(['x'], { type: 'application/pdf' }), 'Avatar', 'Avatar must be an image.'],
    [new Blob(['x'], { type: 'image/png' }), 'Avatar', null],
  ] as const)('judges an image: %#', (file, label, problem) => {
    expect(imageProblem(file, label)).toBe(problem);
  });
});
