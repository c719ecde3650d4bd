// Where a canvas search query lies in a text block's text.

export interface TextMatch {
  start: number;
  end: number;
}

export function normaliseQuery(query: string): string {
  return query.trim().replace(/\s+/g, ' ');
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** First as a substring ignoring letter case, then as the query's words across any whitespace. */
export function findTextMatch(text: string, query: string): TextMatch | null {
  const q = normaliseQuery(query);
  if (!q) return null;
  const lowerText = text.toLocaleLowerCase();
  const lowerQuery = q.toLocaleLowerCase();
  // Locale lower-casing keeps the length of almost every text; use the hit only when it does.
  if (lowerText.length === text.length) {
    const index = lowerText.indexOf(lowerQuery);
    if (index >= 0) return { start: index, end: index + q.length };
  }
  const words = q.split(' ').filter(Boolean).map(escapeRegExp);
  if (words.length === 0) return null;
  const match = new RegExp(words.join('\\s+'), 'iu').exec(text);
  return match ? { start: match.index, end: match.index + match[0].length } : null;
}
