/** The browser's local storage, or null when it is missing or touching it throws. */
export function defaultStorage(): Storage | null {
  try {
    if (typeof localStorage === 'undefined' || localStorage === null) return null;
    void localStorage.length;
    return localStorage;
  } catch {
    return null;
  }
}

/** A value rounded to a grid without binary artefacts (1.15, never 1.1500000000000001). */
export function roundToStep(value: number, step: number): number {
  const steps = Math.round(Number((value / step).toFixed(9)));
  const decimals = Math.max(0, Math.ceil(-Math.log10(step)) + 1);
  return Number((steps * step).toFixed(decimals));
}
