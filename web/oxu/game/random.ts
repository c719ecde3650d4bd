/**
 * The game's only source of chance. It is a fixed function of its input so that the same state and
 * inputs always give the same pulse, on every device and after every reload.
 */
export function pseudoRandom(x: number): number {
  if (typeof x !== 'number' || !Number.isFinite(x)) return 0;
  const v = Math.abs(Math.sin(x * 12.9898 + 78.233) * 43758.5453);
  return v - Math.floor(v);
}

/** An index in 0..count-1 drawn from `pseudoRandom`; 0 when there is nothing to choose from. */
export function pseudoRandomIndex(x: number, count: number): number {
  if (!(count > 0)) return 0;
  return Math.floor(pseudoRandom(x) * count) % count;
}
