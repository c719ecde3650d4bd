import { afterEach, describe, expect, it, vi } from 'vitest';
import { canvasTextLabel, htmlToPlainText, sanitizeCanvasHtml } from './sanitize';
import { IDEMPOTENCE_INPUTS, SANITIZE_FIXTURES } from './sanitize.fixtures';

describe('sanitizeCanvasHtml in happy-dom', () => {
  it.each(SANITIZE_FIXTURES.map((fixture) => [fixture.name, fixture] as const))('%s', (_name, fixture) => {
    expect(sanitizeCanvasHtml(fixture.input)).toBe(fixture.happyDom ?? fixture.expected);
  });

  it.each(IDEMPOTENCE_INPUTS.map((input, i) => [i, input] as const))('is idempotent (input %i)', (_i, input) => {
    const once = sanitizeCanvasHtml(input);
    expect(sanitizeCanvasHtml(once)).toBe(once);
    expect(once.length).toBeLessThanOrEqual(32_000);
  });

  it('cuts long text by whole nodes so that no tag or entity is split', () => {
    const out = sanitizeCanvasHtml(`<b>${'&amp;'.repeat(10_000)}</b>`);
    expect(out.length).toBeLessThanOrEqual(32_000);
    expect(out.startsWith('<b>')).toBe(true);
    expect(out.endsWith('&amp;</b>')).toBe(true);
  });
});

describe('plain text and labels', () => {
  it.each([
    ['<p>a</p>  <b>b\n c</b>', 'a b c'],
    ['<p>a</p><p>b</p>', 'ab'],
    ['  <br> ', ''],
    ['x &amp; y', 'x & y'],
  ])('plain text of %j is %j', (html, expected) => {
    expect(htmlToPlainText(html)).toBe(expected);
  });

  it('labels a text block by its first 80 characters, or Untitled text', () => {
    expect(canvasTextLabel({ html: `<b>${'w'.repeat(100)}</b>` })).toBe('w'.repeat(80));
    expect(canvasTextLabel({ html: '<br>' })).toBe('Untitled text');
  });
});

describe('without an HTML parser', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('escapes the text, idempotently, and labels without parsing', () => {
    vi.stubGlobal('DOMParser', undefined);
    const once = sanitizeCanvasHtml(`<b a="1">it's & &amp;</b>`);
    expect(once).toBe('&lt;b a=&quot;1&quot;&gt;it&#039;s &amp; &amp;&lt;/b&gt;');
    expect(sanitizeCanvasHtml(once)).toBe(once);
    expect(htmlToPlainText('<p>a</p><p>b</p>')).toBe('a b');
    expect(canvasTextLabel({ html: `<p>${'w'.repeat(100)}</p>` })).toBe('w'.repeat(100));
  });
});
