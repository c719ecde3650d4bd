export interface Shadow {
  inset: boolean;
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
export const QUOTE_SHADOWS: { light: string; dark: string };
export const QUOTE_RADIUS: number;
export const CARD_SHADOW_CSS: string;
export function parseShadows(text: string): Shadow[];
export function erf(x: number): number;
export function shadowImage(shadows: Shadow[], radius: number): ShadowImage;
export function encodePng(pixels: Uint8Array, width: number, height: number): Buffer;
export function cardShadowCss(): string;
