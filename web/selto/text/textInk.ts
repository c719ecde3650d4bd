// Which colour text is drawn in. The default text colour is stored in every new block, so a file
// holds it whatever the theme was; drawn literally it is near-black on the dark canvas. It is drawn
// as the ink of the surface under the text instead: the theme's on the bare canvas or on a panel
// without a fill of its own, dark on a light card or panel fill, light on a dark one. Any other
// colour is the user's choice and is drawn as stored. Nothing here changes the stored document.
import { TEXT_COLOR } from './textEditing';

/**
 * The text colours the toolbar offers. On the theme's own surfaces each is drawn through a custom
 * property of its own (named by its digits), which the dark theme sets to a lighter tone of it.
 */
export const PALETTE_INKS = ['#376f60', '#3f6591', '#9a5148', '#76528e'] as const;

export const INK = 'var(--canvas-ink, #25332d)';
export const DARK_INK = TEXT_COLOR;
export const LIGHT_INK = '#e6ece9';

/** The red, green and blue (0 to 255) of a hexadecimal or rgb() colour, else null. */
export function colourChannels(value: string): [number, number, number] | null {
  const text = value.trim().toLowerCase();
  const hex = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/.exec(text);
  if (hex) {
    const digits = hex[1].length <= 4 ? [...hex[1].slice(0, 3)].map((d) => d + d).join('') : hex[1].slice(0, 6);
    return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16)) as [number, number, number];
  }
  const rgb = /^rgba?\(\s*(\d{1,3})[\s,]+(\d{1,3})[\s,]+(\d{1,3})\s*(?:[,/]\s*[\d.]+%?\s*)?\)$/.exec(text);
  if (rgb) {
    const channels = [rgb[1], rgb[2], rgb[3]].map(Number);
    if (channels.every((c) => c <= 255)) return channels as [number, number, number];
  }
  return null;
}

/** Relative luminance in the sense of the contrast guidelines (0 black to 1 white). */
export function luminance([r, g, b]: readonly [number, number, number]): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrastRatio(a: readonly [number, number, number], b: readonly [number, number, number]): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** Whether the stored colour is the default text colour (in any spelling of it). */
export function isDefaultInk(colour: unknown): boolean {
  if (typeof colour !== 'string') return false;
  const channels = colourChannels(colour);
  const base = colourChannels(TEXT_COLOR)!;
  return channels !== null && channels.every((c, i) => c === base[i]);
}

export type InkKind = 'dark' | 'light';

/**
 * Which ink reads on a surface of the given fill; null when the surface has no fill of its own, so
 * its text follows the theme. A fill in a notation not read here counts as light, as every fill the
 * toolbar offers is.
 */
export function inkOn(fill: string | null | undefined): InkKind | null {
  if (typeof fill !== 'string' || fill.trim() === '' || fill.trim().toLowerCase() === 'transparent') return null;
  const channels = colourChannels(fill);
  if (channels === null) return 'dark';
  // Dark ink wins where both reach the same contrast.
  return contrastRatio(channels, colourChannels(DARK_INK)!) >= contrastRatio(channels, colourChannels(LIGHT_INK)!) ? 'dark' : 'light';
}

/** The class that gives a surface of that fill its ink (see canvas.css). */
export function inkClass(fill: string | null | undefined): string | null {
  const kind = inkOn(fill);
  return kind === null ? null : `canvas-ink--${kind}`;
}

/**
 * The CSS colour a text block is drawn in: the surface's ink for the default colour (and for one
 * that cannot be drawn), a palette colour through its own property, any other as stored.
 */
export function textColour(stored: unknown, valid: string | null): string {
  if (valid === null || isDefaultInk(stored)) return INK;
  const channels = colourChannels(valid);
  const palette = channels && PALETTE_INKS.find((p) => colourChannels(p)!.every((c, i) => c === channels[i]));
  return palette ? `var(--canvas-text-${palette.slice(1)}, ${palette})` : valid;
}
