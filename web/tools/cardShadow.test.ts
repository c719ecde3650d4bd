// @vitest-environment node
import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { CARD_RADIUS, CARD_SHADOWS, CARD_SHADOW_CSS, cardShadowCss, erf, parseShadow, shadowImage, type ShadowImage } from './cardShadow.mjs';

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
const images = Object.entries(CARD_SHADOWS).map(([theme, text]) => ({ theme, shadow: parseShadow(text), image: shadowImage(parseShadow(text), CARD_RADIUS) }));

describe('the card shadow image', () => {
  it.each(images)('in the $theme theme stretches evenly: the middle of every edge is the same all along it', ({ image }) => {
    const { width, height, slice } = image;
    for (let y = 0; y < height; y += 1)
      for (let x = slice; x < width - slice; x += 1) {
        if (y >= slice && y < height - slice) continue;
        expect(alphaAt(image, x, y), `column ${x}, row ${y}`).toBe(alphaAt(image, slice, y));
      }
    for (let x = 0; x < width; x += 1)
      for (let y = slice; y < height - slice; y += 1) {
        if (x >= slice && x < width - slice) continue;
        expect(alphaAt(image, x, y), `column ${x}, row ${y}`).toBe(alphaAt(image, x, slice));
      }
  });

  it.each(images)('in the $theme theme is the Gaussian edge of the shadow outside the card and nothing under it', ({ shadow, image }) => {
    const sigma = shadow.blur / 2;
    const alpha = parseInt(shadow.color.slice(7), 16);
    const [top, , , left] = image.outset;
    const middle = Math.floor(image.width / 2);
    // Below the card, in the middle of its bottom edge: the shadow's edge (shifted down by its
    // offset) blurred, 1 − Φ(d / σ) of the shadow's alpha at distance d past that edge.
    const bottom = image.height - image.outset[2];
    for (let y = bottom; y < image.height; y += 1) {
      const d = y + 0.5 - (bottom + shadow.y);
      const expected = alpha * 0.5 * (1 - erf(d / (sigma * Math.SQRT2)));
      expect(Math.abs(alphaAt(image, middle, y) - expected), `row ${y}`).toBeLessThanOrEqual(1);
    }
    // Under the card, away from its rounded edge, nothing is drawn.
    for (let y = top + 2; y < bottom - 2; y += 1) expect(alphaAt(image, middle, y)).toBe(0);
    for (let x = left + 2; x < image.width - image.outset[1] - 2; x += 1) expect(alphaAt(image, x, Math.floor(image.height / 2))).toBe(0);
    // It fades out before the image ends.
    expect(alphaAt(image, middle, image.height - 1)).toBeLessThanOrEqual(1);
    expect(alphaAt(image, 0, 0)).toBe(0);
  });

  it('takes one plain outer shadow and refuses the rest', () => {
    expect(parseShadow('3px 4px 9px #0000006B')).toEqual({ x: 3, y: 4, blur: 9, color: '#0000006b' });
    for (const text of ['3px 4px 9px 2px #0000006b', 'inset 2px 2px 6px #00000052', '0 4px 10px #2733432b, -3px -3px 8px #ffffff80', '3px 4px 9px black', ''])
      expect(() => parseShadow(text), text).toThrow();
    expect(() => shadowImage(parseShadow('20px 0px 8px #00000080'), CARD_RADIUS)).toThrow();
  });

  it('is what the style sheet holds, for the shadows written beside it', () => {
    const written = readFileSync(CARD_SHADOW_CSS, 'utf8');
    const expected = cardShadowCss();
    const urls = (css: string) => [...css.matchAll(/url\('data:image\/png;base64,([^']+)'\)/g)].map((m) => decodePng(Buffer.from(m[1], 'base64')));
    // The same rules; the images compared by their pixels, since compressors differ in their bytes.
    const shape = (css: string) => css.replace(/base64,[^']+/g, 'base64,…');
    expect(shape(written), 'run `node tools/cardShadow.mjs` in web/').toBe(shape(expected));
    const [had, made] = [urls(written), urls(expected)];
    expect(had).toHaveLength(2);
    expect(had.map((p) => [p.width, p.height])).toEqual(images.map(({ image }) => [image.width, image.height]));
    for (let i = 0; i < made.length; i += 1) expect(Buffer.from(had[i].pixels).equals(Buffer.from(made[i].pixels))).toBe(true);
  });
});
