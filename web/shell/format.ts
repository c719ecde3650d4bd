// How every area writes counts and sizes, so one screen never says "1 words" or shows the same
// amount as 1.00 GB beside another's 1.0 GB.

/** The word for `count` things: the singular for exactly 1, else the plural (the singular plus "s" unless given). */
export function plural(count: number, singular: string, pluralForm = `${singular}s`): string {
  return count === 1 ? singular : pluralForm;
}

/** The count with its word: "1 word", "2 words", "3 entries". */
export function countText(count: number, singular: string, pluralForm?: string): string {
  const shown = Number.isFinite(count) ? count : 0;
  return `${shown} ${plural(shown, singular, pluralForm)}`;
}

// Made once: the engine builds a new formatter for every toLocale…String call.
let clockFormat: Intl.DateTimeFormat | null = null;

/**
 * The local time of day as every section writes it: hour and minute, two digits each, in the
 * user's locale (08:25 PM, 20:25), so that a chat and a feed side by side read the same clock.
 */
export function clockText(at: number | Date): string {
  return (clockFormat ??= new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' })).format(at);
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'] as const;

export interface SizeOptions {
  /** Add "/s" for a speed. */
  perSecond?: boolean;
  /** Steps of 1,000 instead of 1,024, for figures a provider bills in decimal units. */
  decimal?: boolean;
}

/**
 * A byte amount in the largest unit it reaches: whole bytes, otherwise one decimal that is dropped
 * when it is 0 and from 100 upward (512 B, 1.5 KB, 24 MB, 1 GB, 1.25 GiB as 1.3 GB, 512 MB).
 * Negative or unknown amounts count as 0.
 */
export function sizeText(bytes: number, options: SizeOptions = {}): string {
  const step = options.decimal ? 1000 : 1024;
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= step && unit < UNITS.length - 1) {
    value /= step;
    unit += 1;
  }
  let shown = unit === 0 || value >= 100 ? Math.round(value) : Math.round(value * 10) / 10;
  // 1,023.97 KB would round to "1024 KB"; the next unit says it better.
  if (shown >= step && unit < UNITS.length - 1) {
    shown = 1;
    unit += 1;
  }
  const number = Number.isInteger(shown) ? String(shown) : shown.toFixed(1);
  return `${number} ${UNITS[unit]}${options.perSecond ? '/s' : ''}`;
}
