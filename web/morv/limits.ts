// Every text limit of the Morv web side, and the one cut that applies them. Limits count UTF-16
// units, and a cut never ends inside a surrogate pair: a lone surrogate makes `JSON.stringify`
// write an escape that the shell's bridge refuses, so the call would arrive without arguments.

export const PREVIEW_LIMIT = 160;
export const BODY_LIMIT = 16_000;
/**
 * What the draft holds at most: more than a message may carry, so a long paste stays whole on
 * screen, is counted and refused at sending instead of being cut without a word.
 */
export const DRAFT_HOLD_LIMIT = 20 * BODY_LIMIT;
/** From this length on the composer shows its count. */
export const BODY_COUNT_FROM = 15_000;
export const FILE_NAME_LIMIT = 180;
export const SEARCH_LIMIT = 32;
export const MAX_ATTACHMENTS = 12;

/** The text cut to at most `limit` UTF-16 units, never between the halves of a pair. */
export function cutText(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let end = Math.max(0, limit);
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}
