// The shadows of the Pirn timeline's cards and of their quote boxes as images. The desktop engine
// paints with the CPU, and a blurred box shadow is blurred again for every strip of the timeline
// that scrolls into view: the cards' shadows were most of the painting of a scrolling frame. The
// same shadow is blurred here once into a small nine-slice image that each card draws around itself
// (and each quote box inside itself) with `border-image`, which the engine copies instead of
// blurring. The image holds the shadow as `box-shadow` draws it: a Gaussian of half the blur
// radius, left out under the box (an outer shadow) or kept inside it (an inset one).
//
// `node tools/cardShadow.mjs` writes pirn/screens/cardShadow.css; its unit test checks that the
// file is what this writes, and the timeline's browser test that the shadow drawn is the one the
// theme's tokens give the card.
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { crc32, deflateSync } from 'node:zlib';

/**
 * The card's shadow in each theme: the small raised shadow (`--sui-shadow-sm`) of the Pirn page's
 * `sui-offset` set with the theme's `--sui-shadow-color`; and the card's radius (`--sui-radius`).
 */
export const CARD_SHADOWS = { light: '3px 3px 8px #27334333', dark: '3px 4px 9px #0000006b' };
export const CARD_RADIUS = 16;
/** The quote box's sunken shadow (`--sui-inset-sm` of the same sets) and radius (`--sui-radius-sm`). */
export const QUOTE_SHADOWS = { light: 'inset 2px 2px 5px #27334333', dark: 'inset 2px 2px 6px #00000052, inset -2px -2px 5px #ffffff0a' };
export const QUOTE_RADIUS = 10;
export const CARD_SHADOW_CSS = fileURLToPath(new URL('../pirn/screens/cardShadow.css', import.meta.url));

/**
 * Reads shadows without spread (`3px 4px 9px #0000006b`, `inset 2px 2px 6px #00000052, inset …`):
 * one outer shadow, or inset ones only; throws on anything else.
 */
export function parseShadows(text) {
  const shadows = text.split(',').map((part) => {
    const match = /^\s*(inset\s+)?(-?\d+(?:\.\d+)?)px\s+(-?\d+(?:\.\d+)?)px\s+(\d+(?:\.\d+)?)px\s+(#[0-9a-f]{8})\s*$/i.exec(part);
    if (!match) throw new Error(`not a plain shadow: ${part}`);
    return { inset: !!match[1], x: Number(match[2]), y: Number(match[3]), blur: Number(match[4]), color: match[5].toLowerCase() };
  });
  const inset = shadows[0].inset;
  if (shadows.some((shadow) => shadow.inset !== inset) || (!inset && shadows.length > 1)) throw new Error(`not one outer shadow nor inset ones only: ${text}`);
  return shadows;
}

/** The fraction of pixel (px, py) inside the rounded rectangle (x0, y0)–(x1, y1), 16 × 16 samples. */
function coverage(px, py, x0, y0, x1, y1, r) {
  if (px + 1 <= x0 || px >= x1 || py + 1 <= y0 || py >= y1) return 0;
  let inside = 0;
  for (let sy = 0; sy < 16; sy += 1) {
    const y = py + (sy + 0.5) / 16;
    if (y < y0 || y > y1) continue;
    for (let sx = 0; sx < 16; sx += 1) {
      const x = px + (sx + 0.5) / 16;
      if (x < x0 || x > x1) continue;
      const cx = Math.min(Math.max(x, x0 + r), x1 - r);
      const cy = Math.min(Math.max(y, y0 + r), y1 - r);
      if ((x - cx) ** 2 + (y - cy) ** 2 <= r * r) inside += 1;
    }
  }
  return inside / 256;
}

/** The error function, to 1.5e-7. */
export function erf(x) {
  const t = 1 / (1 + 0.3275911 * Math.abs(x));
  const y = 1 - ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t * Math.exp(-x * x);
  return x >= 0 ? y : -y;
}

/** A Gaussian kernel of `sigma`, integrated over each pixel, and its reach. */
function gaussian(sigma) {
  const reach = Math.max(1, Math.ceil(4 * sigma));
  const cdf = (x) => 0.5 * (1 + erf(x / (sigma * Math.SQRT2)));
  const kernel = [];
  for (let k = -reach; k <= reach; k += 1) kernel.push(sigma > 0 ? cdf(k + 0.5) - cdf(k - 0.5) : Number(k === 0));
  return { kernel, reach };
}

/** `field` (w × h) blurred by the separable `kernel`. */
function blurField(field, w, h, { kernel, reach }) {
  for (const horizontal of [true, false]) {
    const out = new Float64Array(w * h);
    for (let y = 0; y < h; y += 1)
      for (let x = 0; x < w; x += 1) {
        let sum = 0;
        for (let k = -reach; k <= reach; k += 1) {
          const [xx, yy] = horizontal ? [x + k, y] : [x, y + k];
          if (xx >= 0 && yy >= 0 && xx < w && yy < h) sum += field[yy * w + xx] * kernel[k + reach];
        }
        out[y * w + x] = sum;
      }
    field = out;
  }
  return field;
}

const rgbaOf = (color) => [...[1, 3, 5].map((at) => parseInt(color.slice(at, at + 2), 16)), parseInt(color.slice(7, 9), 16) / 255];

/**
 * The shadows `shadows` (from `parseShadows`) of a box with corner radius `radius` as a nine-slice
 * image: RGBA rows (not premultiplied), the slice width (image pixels and CSS pixels alike) and how
 * far the image reaches beyond the box (top, right, bottom, left; nothing for inset shadows). An
 * outer shadow's image reaches three standard deviations beyond the shifted shadow; each slice is
 * as wide as the blurred corner, so that the middle of each edge is the same all along it and may
 * be stretched, and the middle of an inset shadow's image is empty.
 */
export function shadowImage(shadows, radius) {
  return shadows[0].inset ? insetImage(shadows, radius) : outerImage(shadows[0], radius);
}

function insetImage(shadows, radius) {
  const reach = Math.max(...shadows.map((shadow) => Math.ceil(3 * (shadow.blur / 2)) + Math.max(Math.abs(shadow.x), Math.abs(shadow.y))));
  const slice = reach + radius;
  const box = 2 * slice + 8;
  const under = new Float64Array(box * box);
  for (let y = 0; y < box; y += 1) for (let x = 0; x < box; x += 1) under[y * box + x] = coverage(x, y, 0, 0, box, box, radius);
  // Premultiplied colour and alpha, the shadows laid from the last (lowest) to the first.
  const paint = new Float64Array(box * box * 4);
  for (const shadow of [...shadows].reverse()) {
    const blur = gaussian(shadow.blur / 2);
    const pad = blur.reach + Math.max(Math.abs(shadow.x), Math.abs(shadow.y));
    const fw = box + 2 * pad;
    // Everything outside the shifted box casts the shadow.
    let field = new Float64Array(fw * fw);
    for (let y = 0; y < fw; y += 1)
      for (let x = 0; x < fw; x += 1) field[y * fw + x] = 1 - coverage(x, y, pad + shadow.x, pad + shadow.y, pad + shadow.x + box, pad + shadow.y + box, radius);
    field = blurField(field, fw, fw, blur);
    const [r, g, b, alpha] = rgbaOf(shadow.color);
    for (let y = 0; y < box; y += 1)
      for (let x = 0; x < box; x += 1) {
        const i = y * box + x;
        // At the box's antialiased edge the engines draw less of an inset shadow than the edge
        // covers; the coverage's square came closest to both engines' pixels there.
        const a = alpha * Math.min(1, field[(y + pad) * fw + x + pad]) * under[i] ** 2;
        const o = i * 4;
        paint[o] = r * a + paint[o] * (1 - a);
        paint[o + 1] = g * a + paint[o + 1] * (1 - a);
        paint[o + 2] = b * a + paint[o + 2] * (1 - a);
        paint[o + 3] = a + paint[o + 3] * (1 - a);
      }
  }
  const pixels = new Uint8Array(box * box * 4);
  for (let i = 0; i < box * box; i += 1) {
    const a = paint[i * 4 + 3];
    const channel = (c) => (a > 0 ? Math.round(Math.min(255, paint[i * 4 + c] / a)) : 0);
    pixels.set([channel(0), channel(1), channel(2), Math.round(a * 255)], i * 4);
  }
  return { pixels, width: box, height: box, slice, outset: [0, 0, 0, 0] };
}

function outerImage(shadow, radius) {
  const sigma = shadow.blur / 2;
  const reach = Math.ceil(3 * sigma);
  const slice = 2 * reach + radius;
  const outset = [reach - shadow.y, reach + shadow.x, reach + shadow.y, reach - shadow.x];
  if (outset.some((o) => o < 0)) throw new Error(`an offset beyond the blur is not drawn this way: ${JSON.stringify(shadow)}`);
  // A box just large enough for a plain middle of 8 pixels between the slices.
  const box = 2 * reach + 2 * radius + 8;
  const width = box + outset[1] + outset[3];
  const height = box + outset[0] + outset[2];
  const [left, top] = [outset[3], outset[0]];
  // The shifted box, with the kernel's reach around the image so that the blur sees all of it.
  const blur = gaussian(sigma);
  const kernelReach = blur.reach;
  const fw = width + 2 * kernelReach;
  const fh = height + 2 * kernelReach;
  let field = new Float64Array(fw * fh);
  for (let y = 0; y < fh; y += 1)
    for (let x = 0; x < fw; x += 1) {
      const x0 = kernelReach + left + shadow.x;
      const y0 = kernelReach + top + shadow.y;
      field[y * fw + x] = coverage(x, y, x0, y0, x0 + box, y0 + box, radius);
    }
  field = blurField(field, fw, fh, blur);
  const [r, g, b, alpha] = rgbaOf(shadow.color);
  const pixels = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y += 1)
    for (let x = 0; x < width; x += 1) {
      // A box shadow is not drawn under its box.
      const under = coverage(x, y, left, top, left + box, top + box, radius);
      const a = alpha * Math.min(1, field[(y + kernelReach) * fw + x + kernelReach]) * (1 - under);
      pixels.set([r, g, b, Math.round(a * 255)], (y * width + x) * 4);
    }
  return { pixels, width, height, slice, outset };
}

/** A PNG of RGBA rows (each row unfiltered). */
export function encodePng(pixels, width, height) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
    return Buffer.concat([head, data, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits a channel
  header[9] = 6; // RGBA
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) rows.set(pixels.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  return Buffer.concat([signature, chunk('IHDR', header), chunk('IDAT', deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

const CARD = '.pirn-list__row > .pirn-card';
const QUOTE = '.pirn-list__row .pirn-quote';

const dataUrl = (image) => `data:image/png;base64,${encodePng(image.pixels, image.width, image.height).toString('base64')}`;

/** The style sheet that draws the timeline cards' and quote boxes' shadows from the images, in both themes. */
export function cardShadowCss() {
  const theme = (scope, name) => {
    const card = shadowImage(parseShadows(CARD_SHADOWS[name]), CARD_RADIUS);
    const quote = shadowImage(parseShadows(QUOTE_SHADOWS[name]), QUOTE_RADIUS);
    return `${scope}${CARD} {
  --pirn-card-shadow-drawn: ${CARD_SHADOWS[name]};
}
${scope}${CARD}::before {
  inset: ${card.outset.map((o) => `${-o}px`).join(' ')};
  border: ${card.slice}px solid transparent;
  border-image: url('${dataUrl(card)}') ${card.slice} stretch;
}
${scope}${QUOTE} {
  --pirn-quote-shadow-drawn: ${QUOTE_SHADOWS[name]};
}
${scope}${QUOTE}::before {
  border: ${quote.slice}px solid transparent;
  border-image: url('${dataUrl(quote)}') ${quote.slice} stretch;
}
`;
  };
  return `/* Written by tools/cardShadow.mjs (\`node tools/cardShadow.mjs\`): the timeline cards' shadow,
 * ${CARD_SHADOWS.light} (light) and ${CARD_SHADOWS.dark} (dark), and their quote boxes' one,
 * ${QUOTE_SHADOWS.light} (light) and ${QUOTE_SHADOWS.dark} (dark), each blurred once into an image. */
${CARD} {
  position: relative;
  box-shadow: none;
}
${CARD}::before {
  content: '';
  position: absolute;
  pointer-events: none;
}
/* Drawn inside the box, over its background and under its content. */
${QUOTE} {
  position: relative;
  isolation: isolate;
  box-shadow: none;
}
${QUOTE}::before {
  content: '';
  position: absolute;
  inset: 0;
  z-index: -1;
  pointer-events: none;
}
${theme('', 'light')}${theme("html[data-theme='dark'] ", 'dark')}`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) writeFileSync(CARD_SHADOW_CSS, cardShadowCss());
