// The geometry of the progress view's bars: a bar with something to show is never thinner than
// its minimum, and nothing is drawn for nothing.
import type { OxuProgress } from '../state';

export function pointsBarPercent(points: number, history: readonly { points: number }[]): number {
  const largest = Math.max(1, ...history.map((entry) => Number(entry.points) || 0));
  return Math.max(points > 0 ? 7 : 0, (points / largest) * 100);
}

export function stageBarPercent(count: number, active: number): number {
  if (!(active > 0)) return 0;
  return Math.max(count > 0 ? 4 : 0, (count / active) * 100);
}

export function weekSum(progress: Pick<OxuProgress, 'pointsHistory'>): number {
  return (progress.pointsHistory ?? []).reduce((sum, entry) => sum + (Number(entry.points) || 0), 0);
}

/** The short English weekday of a calendar date, taken at noon UTC so that no zone shifts it. */
export function weekdayOf(date: string): string {
  const at = new Date(`${date}T12:00:00Z`);
  return Number.isNaN(at.getTime()) ? '' : at.toLocaleDateString('en-US', { weekday: 'short', timeZone: 'UTC' });
}
