// @vitest-environment node
import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { CARD_RADIUS, CARD_SHADOWS, CARD_SHADOW_CSS, QUOTE_RADIUS, QUOTE_SHADOWS, cardShadowCss, erf, parseShadows, shadowImage, type ShadowImage } from './cardShadow.mjs';

/** The RGBA rows of a PNG this tool wrote (one IDAT, unfiltered rows). */
function decodePng(png: Buffer): { width: number; height: number; pixels: Uint8Array } {
  expect(png.subarray(1, 4).toString('ascii')).toBe('PNG');
  let at = 8;
  let width = 0;
  let height = 0;
  const data: Buffer[] = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.subarray(at + 4, at + 8).toString('ascii');
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') [width, height] = [body.readUInt32BE(0), body.readUInt32BE(4)];
    if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const rows = inflateSync(Buffer.concat(data));
  const pixels = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y += 1) {
    expect(rows[y * (width * 4 + 1)]).toBe(0);
    pixels.set(rows.subarray(y * (width * 4 + 1) + 1, (y + 1) * (width * 4 + 1)), y * width * 4);
  }
  return { width, height, pixels };
}

const alphaAt = (image: ShadowImage, x: number, y: number) => image.pixels[(y * image.width + x) * 4 + 3];
const Φ = (x: number) => 0.5 * (1 + erf(x / Math.SQRT2));
const themes = ['light', 'dark'] as const;
const images = [
  ...themes.map((theme) => ({ what: `the card's shadow, ${theme}`, text: CARD_SHADOWS[theme], image: shadowImage(parseShadows(CARD_SHADOWS[theme]), CARD_RADIUS) })),
  ...themes.map((theme) => ({ what: `the quote's shadow, ${theme}`, text: QUOTE_SHADOWS[theme], image: shadowImage(parseShadows(QUOTE_SHADOWS[theme]), QUOTE_RADIUS) })),
];

describe('the shadow images', () => {
  it.each(images)('$what stretches evenly: the middle of every edge is the same all along it, and the middle is empty', ({ image }) => {
    const { width, height, slice } = image;
    for (let y = 0; y < height; y += 1)
      for (let x = slice; x < width - slice; x += 1) {
        if (y >= slice && y < height - slice) expect(alphaAt(image, x, y), `column ${x}, row ${y}`).toBe(0);
        else expect(alphaAt(image, x, y), `column ${x}, row ${y}`).toBe(alphaAt(image, slice, y));
      }
    for (let x = 0; x < width; x += 1)
      for (let y = slice; y < height - slice; y += 1) {
        if (x >= slice && x < width - slice) continue;
        expect(alphaAt(image, x, y), `column ${x}, row ${y}`).toBe(alphaAt(image, x, slice));
      }
  });

  it.each(images.filter(({ text }) => !text.includes(',')))('$what is the Gaussian edge of the shadow, where the box shadow draws it', ({ text, image }) => {
    const [shadow] = parseShadows(text);
    const sigma = shadow.blur / 2;
    const alpha = parseInt(shadow.color.slice(7), 16);
    const middle = Math.floor(image.width / 2);
    if (shadow.inset) {
      // Down the middle of the top edge, inside the box: everything outside the shifted box blurred,
      // Φ((y offset − d) / σ) of its alpha at distance d below the edge.
      for (let y = 0; y < image.slice; y += 1)
        expect(Math.abs(alphaAt(image, middle, y) - alpha * Φ((shadow.y - (y + 0.5)) / sigma)), `row ${y}`).toBeLessThanOrEqual(1);
    } else {
      // Below the middle of the bottom edge: the shifted edge blurred, 1 − Φ(d / σ) of its alpha at
      // distance d past it; nothing under the box away from its rounded edge.
      const bottom = image.height - image.outset[2];
      for (let y = bottom; y < image.height; y += 1)
        expect(Math.abs(alphaAt(image, middle, y) - alpha * Φ((bottom + shadow.y - (y + 0.5)) / sigma)), `row ${y}`).toBeLessThanOrEqual(1);
      for (let y = image.outset[0] + 2; y < bottom - 2; y += 1) expect(alphaAt(image, middle, y)).toBe(0);
    }
    expect(alphaAt(image, 0, 0)).toBe(0);
  });

  it('lays the two inset shadows of the dark theme together, each where it falls', () => {
    const [first, second] = parseShadows(QUOTE_SHADOWS.dark);
    const both = shadowImage([first, second], QUOTE_RADIUS);
    const top = shadowImage([first], QUOTE_RADIUS);
    const under = shadowImage([second], QUOTE_RADIUS);
    // Each image alone is as large as its own shadow needs; near the top left corner they agree.
    const near = Math.min(top.width, under.width) / 2;
    for (let y = 0; y < near; y += 1)
      for (let x = 0; x < near; x += 1) {
      const at = (image: ShadowImage) => (y * image.width + x) * 4;
      const i = at(both);
      const [a, b] = [top.pixels[at(top) + 3] / 255, under.pixels[at(under) + 3] / 255];
      const alpha = a + b * (1 - a);
      expect(Math.abs(both.pixels[i + 3] - alpha * 255), `column ${x}, row ${y}`).toBeLessThanOrEqual(1);
      for (let c = 0; c < 3 && alpha > 0.05; c += 1) {
        const colour = (top.pixels[at(top) + c] * a + under.pixels[at(under) + c] * b * (1 - a)) / alpha;
        expect(Math.abs(both.pixels[i + c] - colour), `column ${x}, row ${y}, channel ${c}`).toBeLessThanOrEqual(6);
      }
      }
  });

  it('takes one outer shadow or inset ones only, each plain, and refuses the rest', () => {
    expect(parseShadows('3px 4px 9px #0000006B')).toEqual([{ inset: false, x: 3, y: 4, blur: 9, color: '#0000006b' }]);
    expect(parseShadows('inset 2px 2px 6px #00000052, inset -2px -2px 5px #ffffff0a').map((s) => [s.inset, s.x])).toEqual([
      [true, 2],
      [true, -2],
    ]);
    for (const text of ['3px 4px 9px 2px #0000006b', '0 4px 10px #2733432b, -3px -3px 8px #ffffff80', 'inset 2px 2px 6px #00000052, 3px 4px 9px #0000006b', '3px 4px 9px black', ''])
      expect(() => parseShadows(text), text).toThrow();
    expect(() => shadowImage(parseShadows('20px 0px 8px #00000080'), CARD_RADIUS)).toThrow();
  });

  it('is what the style sheet holds, for the shadows written beside it', () => {
    const written = readFileSync(CARD_SHADOW_CSS, 'utf8');
    const expected = cardShadowCss();
    const urls = (css: string) => [...css.matchAll(/url\('data:image\/png;base64,([^']+)'\)/g)].map((m) => decodePng(Buffer.from(m[1], 'base64')));
    // The same rules; the images compared by their pixels, since compressors differ in their bytes.
    const shape = (css: string) => css.replace(/base64,[^']+/g, 'base64,…');
    expect(shape(written), 'run `node tools/cardShadow.mjs` in web/').toBe(shape(expected));
    const [had, made] = [urls(written), urls(expected)];
    expect(had).toHaveLength(4);
    expect(had.map((p) => [p.width, p.height])).toEqual(made.map((p) => [p.width, p.height]));
    for (let i = 0; i < made.length; i += 1) expect(Buffer.from(had[i].pixels).equals(Buffer.from(made[i].pixels))).toBe(true);
  });
});
