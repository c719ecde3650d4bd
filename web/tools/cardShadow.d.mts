export interface OuterShadow {
  x: number;
  y: number;
  blur: number;
  color: string;
}
export interface ShadowImage {
  pixels: Uint8Array;
  width: number;
  height: number;
  slice: number;
  outset: [number, number, number, number];
}
export const CARD_SHADOWS: { light: string; dark: string };
export const CARD_RADIUS: number;
export const CARD_SHADOW_CSS: string;
export function parseShadow(text: string): OuterShadow;
export function erf(x: number): number;
export function shadowImage(shadow: OuterShadow, radius: number): ShadowImage;
export function encodePng(pixels: Uint8Array, width: number, height: number): Buffer;
export function cardShadowCss(): string;
