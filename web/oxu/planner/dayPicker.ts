// The planner's own day picker apart from drawing: dates as YYYY-MM-DD texts in the device's
// calendar, the weeks of a month and the keys that move through them. The system's date popup is
// not used: in the desktop web view it stayed open after a pick and left a stray rectangle behind.

const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

function parts(date: string): [number, number, number] | null {
  const match = ISO_DATE.exec(date);
  if (!match) return null;
  const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const at = new Date(y, m - 1, d);
  if (at.getFullYear() !== y || at.getMonth() !== m - 1 || at.getDate() !== d) return null;
  return [y, m, d];
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');
const write = (at: Date) => `${pad(at.getFullYear(), 4)}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;

/** A real calendar day written YYYY-MM-DD (no 2026-02-30). */
export function isIsoDate(text: string): boolean {
  return parts(text) !== null;
}

export function addDays(date: string, days: number): string {
  const p = parts(date);
  if (!p) return date;
  return write(new Date(p[0], p[1] - 1, p[2] + days));
}

/** The same day of another month, or that month's last day when it is shorter. */
export function addMonths(date: string, months: number): string {
  const p = parts(date);
  if (!p) return date;
  const first = new Date(p[0], p[1] - 1 + months, 1);
  const last = new Date(first.getFullYear(), first.getMonth() + 1, 0).getDate();
  return write(new Date(first.getFullYear(), first.getMonth(), Math.min(p[2], last)));
}

export interface DayCell {
  date: string;
  day: number;
  inMonth: boolean;
}

/** The weeks, Monday first, that hold the month of `date`, with the neighbouring days that fill them. */
export function monthWeeks(date: string): DayCell[][] {
  const p = parts(date);
  if (!p) return [];
  const first = new Date(p[0], p[1] - 1, 1);
  const lead = (first.getDay() + 6) % 7;
  const daysInMonth = new Date(p[0], p[1], 0).getDate();
  const weeks: DayCell[][] = [];
  const count = Math.ceil((lead + daysInMonth) / 7) * 7;
  for (let i = 0; i < count; i += 1) {
    const at = new Date(p[0], p[1] - 1, 1 - lead + i);
    if (i % 7 === 0) weeks.push([]);
    weeks[weeks.length - 1].push({ date: write(at), day: at.getDate(), inMonth: at.getMonth() === p[1] - 1 });
  }
  return weeks;
}

/** Where a key moves the focused day of the grid, or null for a key the grid leaves alone. */
export function dayAfterKey(date: string, key: string): string | null {
  const p = parts(date);
  if (!p) return null;
  const weekday = (new Date(p[0], p[1] - 1, p[2]).getDay() + 6) % 7;
  switch (key) {
    case 'ArrowLeft':
      return addDays(date, -1);
    case 'ArrowRight':
      return addDays(date, 1);
    case 'ArrowUp':
      return addDays(date, -7);
    case 'ArrowDown':
      return addDays(date, 7);
    case 'Home':
      return addDays(date, -weekday);
    case 'End':
      return addDays(date, 6 - weekday);
    case 'PageUp':
      return addMonths(date, -1);
    case 'PageDown':
      return addMonths(date, 1);
    default:
      return null;
  }
}

export function monthTitle(date: string, locale?: string): string {
  const p = parts(date);
  if (!p) return '';
  return new Date(p[0], p[1] - 1, 1).toLocaleDateString(locale, { month: 'long', year: 'numeric' });
}

export function dayLabel(date: string, locale?: string): string {
  const p = parts(date);
  if (!p) return date;
  return new Date(p[0], p[1] - 1, p[2]).toLocaleDateString(locale, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
}

/** Short weekday names, Monday first. */
export function weekdayNames(locale?: string): string[] {
  // 2024-01-01 was a Monday.
  return Array.from({ length: 7 }, (_, i) => new Date(2024, 0, 1 + i).toLocaleDateString(locale, { weekday: 'short' }));
}
