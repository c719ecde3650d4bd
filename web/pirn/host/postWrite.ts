// A post write whose answer did not come back as a plain yes or no may still have been stored.
// Before the uploads are deleted or the post is sent again, the node's newest posts are read back
// and the write is looked for there.
import { DovnHttpError } from '../../shell/dataPlane/errors';
import type { PirnAttachment, PirnQuote, PirnSpace } from '../types';
import { readPostPage, type PageConnection } from './feedSession';
import type { PostRecord } from './postRecords';

/** Posts read back: a write of ours lands first in its space, so one page is plenty. */
const READ_BACK_LIMIT = 50;
/** How far a node's clock may lag ours and still date the post we wrote. */
const CLOCK_SLACK_MS = 10 * 60_000;

/** The write may or may not have been stored, and reading back could not tell: nothing is removed. */
export class UnsettledPostError extends Error {
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : 'The post could not be confirmed.');
    this.name = 'UnsettledPostError';
  }
}

/** A 4xx answer is the node's plain no: nothing was stored. */
export function refusedOutright(error: unknown): boolean {
  return error instanceof DovnHttpError && error.status >= 400 && error.status < 500;
}

export interface WrittenPost {
  body: string;
  attachments: readonly Pick<PirnAttachment, 'id'>[];
  quote?: PirnQuote;
  /** Our clock when the write was sent. */
  sentAt: number;
}

const sameQuote = (a: PirnQuote | undefined, b: PirnQuote | undefined) => (a ? b !== undefined && a.id === b.id && a.nodeId === b.nodeId && a.space === b.space : b === undefined);

function isOurs(post: PostRecord, written: WrittenPost): boolean {
  if (post.body !== written.body || !sameQuote(written.quote, post.quote)) return false;
  if (post.attachments.length !== written.attachments.length) return false;
  if (!post.attachments.every((a, i) => a.id === written.attachments[i].id)) return false;
  // Upload ids name this write alone; a post without media is ours only when it is recent.
  return written.attachments.length > 0 || post.createdAt >= written.sentAt - CLOCK_SLACK_MS;
}

/** The post as stored, or null when the node surely does not hold it; throws when it cannot tell. */
export async function readBackPost(conn: PageConnection, space: PirnSpace, written: WrittenPost): Promise<PostRecord | null> {
  let page;
  try {
    page = await readPostPage(conn, space, READ_BACK_LIMIT, null, null);
  } catch (error) {
    throw new UnsettledPostError(error);
  }
  return page.posts.find((post) => isOurs(post, written)) ?? null;
}
