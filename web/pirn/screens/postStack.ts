// The stack of opened posts: the post opened from a list first, then the quoted posts opened from
// it. Keys only; the posts themselves stay in the feed.
import { directoryName } from '../../shell/profile/profileDocument';

export type PostStack = readonly string[];

export function pushQuoted(stack: PostStack, key: string, inFeed: (key: string) => boolean): PostStack {
  if (!inFeed(key)) return stack;
  return stack[stack.length - 1] === key ? stack : [...stack, key];
}

export const popStack = (stack: PostStack): PostStack => (stack.length > 1 ? stack.slice(0, -1) : []);

/** When the open post leaves the feed: back to the latest entry still there, or closed. */
export function keepShown(stack: PostStack, inFeed: (key: string) => boolean): PostStack {
  for (let i = stack.length - 1; i >= 0; i -= 1) if (inFeed(stack[i])) return i === stack.length - 1 ? stack : stack.slice(0, i + 1);
  return stack.length === 0 ? stack : [];
}

export const backLabel = (stack: PostStack, root: string) => (stack.length > 1 ? 'Back to quoted post' : root);

/** The author a chip or link names, as the directory spells it; null opens nothing. */
export const authorToOpen = (name: string): string | null => (typeof name === 'string' ? directoryName(name) : null);
