// The small texts of the trainer screens, apart from drawing.
import type { OxuCard } from '../state';

export const STAGE_NAMES = ['New', 'Notice', 'Recall', 'Connect', 'Use', 'Explain', 'Fluent', 'Keep', 'Maintenance'] as const;

/** A theme identifier as shown: its first letter in upper case. */
export function themeLabel(theme: string): string {
  return theme.length > 0 ? theme[0].toUpperCase() + theme.slice(1) : theme;
}

/** The time to a card's next review, `nextReviewAt` and `nowSeconds` in Unix seconds. */
export function nextReviewText(nextReviewAt: number, nowSeconds: number): string {
  const d = nextReviewAt - Math.floor(nowSeconds);
  if (d <= 0) return 'Due now';
  if (d < 3_600) return `In ${Math.max(1, Math.ceil(d / 60))}m`;
  if (d < 86_400) return `In ${Math.ceil(d / 3_600)}h`;
  return `In ${Math.ceil(d / 86_400)}d`;
}

/** How a delete confirmation names one card: its article and German word. */
export function cardDeletionLabel(card: Pick<OxuCard, 'article' | 'german'>): string {
  return card.article ? `${card.article} ${card.german}` : card.german;
}

export function taskEyebrow(task: string): string {
  if (task === 'de_to_native') return 'German → your language';
  if (task === 'native_to_de') return 'Your language → German';
  return 'Sentence completion';
}
