import type { OxuTrainCard } from './types';

const GERMAN = 'German: ';
const MEANING = 'Meaning: ';

/** The word a grade was given for, read from the prompt's answer lines as the service writes them. */
export function gradedWord(card: OxuTrainCard): { german: string; id: string; stage: number; translation: string } {
  const lines = Array.isArray(card.answerLines) ? card.answerLines.filter((line): line is string => typeof line === 'string') : [];
  const germanLine = lines.find((line) => line.startsWith(GERMAN));
  const german = germanLine !== undefined ? germanLine.slice(GERMAN.length).trim() : String(card.promptText ?? '').trim();
  const meaningLine = lines.find((line) => line.startsWith(MEANING));
  let translation = '';
  if (meaningLine !== undefined) translation = meaningLine.slice(MEANING.length).trim();
  else if (lines.length > 0) translation = lines[0].replace(/^[^:]+:\s*/, '').trim();
  return { german, id: card.id, stage: card.stage, translation };
}
