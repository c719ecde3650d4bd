// Text rules shared by every area: lengths count Unicode scalar values, not UTF-16 units, and
// trimming follows the Unicode White_Space property, so that what a field allows and what a state
// sends agree with the backend, which counts and trims the same way.
export { codePointLength } from './auth/checks';

const EDGE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

/** The text without White_Space characters at either end. */
export function trimWhiteSpace(text: string): string {
  return text.replace(EDGE_SPACE, '');
}

/** The first `limit` Unicode scalar values of the text. */
export function limitScalars(text: string, limit: number): string {
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === limit) break;
    count += 1;
    end += ch.length;
  }
  return text.slice(0, end);
}
