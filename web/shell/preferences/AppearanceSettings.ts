import { roundToStep } from './storage';

export type Theme = 'light' | 'dark';

export interface AppearanceSettings {
  scale: number;
  textScale: number;
  theme: Theme;
}

export const SCALES = [1, 1.1, 1.2, 1.3, 1.4] as const;
export const DEFAULT_APPEARANCE: Readonly<AppearanceSettings> = Object.freeze({ scale: 1, textScale: 1, theme: 'light' });

/** Clamped to 0.9 … 1.5 on a 0.05 grid (a half goes up); anything but a finite number is 1. */
export function normaliseTextScale(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 1;
  return roundToStep(Math.min(1.5, Math.max(0.9, value)), 0.05);
}

export function isScale(value: unknown): value is number {
  return typeof value === 'number' && (SCALES as readonly number[]).includes(value);
}

/** The allowed scale a value stands for, tolerating binary noise; null when it is none. */
export function snapScale(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  return SCALES.find((scale) => Math.abs(scale - value) < 1e-9) ?? null;
}

export function sameAppearance(a: AppearanceSettings, b: AppearanceSettings): boolean {
  return a.scale === b.scale && a.textScale === b.textScale && a.theme === b.theme;
}
