// Contrast of words that sit on a veil of their own over a gradient, measured in the page the WCAG
// way: the ground's colour on white, the veil over it, and the words over the veil.
import type { Locator } from 'playwright-core';

/**
 * The contrast ratio of the target's words on their veil over the ground: `ground` is a CSS colour
 * (resolved in the page, so it may name the theme's variables), or null for the last stop of the
 * gradient of the words' parent.
 */
export function veilContrast(words: Locator, ground: string | null): Promise<number> {
  return words.first().evaluate((element, groundCss) => {
    const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true })!;
    const over = (css: string, under: number[]) => {
      probe.clearRect(0, 0, 1, 1);
      probe.fillStyle = `rgb(${under.join(',')})`;
      probe.fillRect(0, 0, 1, 1);
      probe.fillStyle = css;
      probe.fillRect(0, 0, 1, 1);
      return [...probe.getImageData(0, 0, 1, 1).data.slice(0, 3)];
    };
    const lum = (c: number[]) => {
      const l = (v: number) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * l(c[0]) + 0.7152 * l(c[1]) + 0.0722 * l(c[2]);
    };
    let groundColour: string;
    if (groundCss === null) {
      groundColour = getComputedStyle(element.parentElement!).backgroundImage.match(/rgba?\([^)]*\)/g)!.at(-1)!;
    } else {
      const swatch = document.createElement('i');
      element.parentElement!.append(swatch);
      swatch.style.color = groundCss;
      groundColour = getComputedStyle(swatch).color;
      swatch.remove();
    }
    const under = over(getComputedStyle(element).backgroundColor, over(groundColour, [255, 255, 255]));
    const [a, b] = [lum(over(getComputedStyle(element).color, under)), lum(under)].sort((x, y) => y - x);
    return (a + 0.05) / (b + 0.05);
  }, ground);
}
