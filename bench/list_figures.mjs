// Figures the benchmarks share: a median, a ratio to a baseline, and the median and 95th percentile
// of frame intervals.
export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** `value` over `base` to two places; null when either is missing or the base is zero. */
export const ratio = (value, base) => (value === null || base === null || !base ? null : +(value / base).toFixed(2));

export function frameStats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  return { medianMs: +at(0.5).toFixed(1), p95Ms: +at(0.95).toFixed(1) };
}

/** The number at the end of a seeded message id ("long-000123" is 123). */
export const seededIndex = (id) => Number(id.slice(id.lastIndexOf('-') + 1));
