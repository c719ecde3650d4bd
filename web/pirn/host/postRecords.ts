// What a node sends the feed, checked once here: posts and their quotes and media, post pages,
// node states and the answer to a stored post. Behind this file every field has its type and its
// bounds; one bad post is dropped from its page, a page that is not a page ends its source.
import {
  DecodeError,
  array,
  epochMs,
  integer,
  list,
  map,
  nullable,
  object,
  oneOf,
  optional,
  orElse,
  refine,
  size,
  text,
  type Decoded,
  type Decoder,
} from '../../shell/decode/decode';
import type { PirnAttachment, PirnAttachmentKind, PirnNodeState, PirnPost, PirnQuote, PirnSpaceState } from '../types';

export const INVALID_POST = 'Dovn returned an invalid Pirn post.';
export const MAX_BODY_CHARS = 5000;
export const MAX_QUOTE_BYTES = 64 * 1024;
export const MAX_VISUAL_ATTACHMENTS = 4;
export const MAX_AUDIO_ATTACHMENTS = 5;
/** Posts read from one page answer; a longer list is not a page of ours. */
export const MAX_PAGE_POSTS = 200;
/** A page answer is at most this large (50 posts of 5,000 characters with 64 KiB quotes fit). */
export const MAX_PAGE_BYTES = 8 * 1024 * 1024;
/** A state or post answer is small. */
export const MAX_RECORD_BYTES = 256 * 1024;
const MAX_FILE_BYTES = 2 ** 40;
const MAX_DIMENSION = 100_000;

const identifier = text({ max: 256, nonBlank: true });
const author = text({ max: 64 });
const mediaName = text({ max: 1024 });

const codePoints = (value: string) => {
  let n = 0;
  for (const _ of value) n++;
  return n;
};

// Up to 5,000 characters counted as the node counts them, in code points.
const body = refine(text({ max: MAX_BODY_CHARS * 2 }), (value) => (codePoints(value) > MAX_BODY_CHARS ? 'too long' : null));

// A streaming manifest names hosts of its own choosing, so a player given one would fetch from
// wherever the poster said; the feed plays only files the serving node holds itself.
const MANIFEST_TYPES = new Set([
  'application/x-mpegurl',
  'application/vnd.apple.mpegurl',
  'audio/mpegurl',
  'audio/x-mpegurl',
  'application/dash+xml',
  'video/vnd.mpeg.dash.mpd',
]);

const FAMILY: Record<PirnAttachmentKind, (base: string) => boolean> = {
  audio: (base) => base.startsWith('audio/'),
  gif: (base) => base === 'image/gif',
  image: (base) => base.startsWith('image/'),
  video: (base) => base.startsWith('video/'),
};

const baseType = (mimeType: string) => mimeType.split(';')[0].trim().toLowerCase();

/** A media type of the kind's family that the player reads as one file from the serving node. */
export function playableType(kind: PirnAttachmentKind, mimeType: string): boolean {
  const base = baseType(mimeType);
  return !MANIFEST_TYPES.has(base) && FAMILY[kind](base);
}

const dimension = optional(orElse<number | undefined>(integer(1, MAX_DIMENSION), undefined));

export const attachmentRecord: Decoder<PirnAttachment> = refine(
  map(
    object({
      id: identifier,
      kind: oneOf(['audio', 'gif', 'image', 'video'] as const),
      mimeType: text({ max: 120, nonBlank: true }),
      name: mediaName,
      size: size(MAX_FILE_BYTES),
      width: dimension,
      height: dimension,
    }),
    (a): PirnAttachment => {
      const out: PirnAttachment = { id: a.id, kind: a.kind, mimeType: a.mimeType, name: a.name, size: a.size };
      if (a.width !== undefined && a.height !== undefined) {
        out.width = a.width;
        out.height = a.height;
      }
      return out;
    },
  ),
  (a) => (playableType(a.kind, a.mimeType) ? null : 'media type does not fit its kind'),
);

/** Media in display order: at most 4 images, GIFs or videos and 5 audio files, no file twice. */
export const attachmentList: Decoder<PirnAttachment[]> = refine(
  array(attachmentRecord, MAX_VISUAL_ATTACHMENTS + MAX_AUDIO_ATTACHMENTS),
  (items) => {
    const audio = items.filter((a) => a.kind === 'audio').length;
    if (audio > MAX_AUDIO_ATTACHMENTS || items.length - audio > MAX_VISUAL_ATTACHMENTS) return 'too many media';
    return new Set(items.map((a) => a.id)).size === items.length ? null : 'a file listed twice';
  },
);

const space = oneOf(['private', 'public'] as const);

// A quote is a snapshot of one post; whatever it carried inside is not read, so quotes never nest.
export const quoteRecord: Decoder<PirnQuote> = refine(
  object({
    attachments: attachmentList,
    author,
    body,
    createdAt: epochMs,
    id: identifier,
    nodeId: identifier,
    space,
  }),
  (quote) => (new TextEncoder().encode(JSON.stringify(quote)).byteLength > MAX_QUOTE_BYTES ? 'quote too large' : null),
);

const likeCount = optional(orElse<number | undefined>(integer(0, Number.MAX_SAFE_INTEGER), undefined));

/** A post as a node keeps it; the node and space are set by the reader, never taken from it. */
export const postRecord: Decoder<Omit<PirnPost, 'nodeId' | 'space'>> = map(
  object({
    id: identifier,
    createdAt: epochMs,
    body,
    author,
    attachments: attachmentList,
    quote: optional(quoteRecord),
    likeCount,
  }),
  (p) => {
    const out: Omit<PirnPost, 'nodeId' | 'space'> = { id: p.id, createdAt: p.createdAt, body: p.body, author: p.author, attachments: p.attachments };
    if (p.quote) out.quote = p.quote;
    if (p.likeCount !== undefined) out.likeCount = p.likeCount;
    return out;
  },
);

export type PostRecord = Decoded<typeof postRecord>;

/** A page: its good posts (a repeated id counts as bad), how many were dropped, and the cursor. */
export const postPage = object({
  posts: list(postRecord, { max: MAX_PAGE_POSTS, key: (post) => post.id }),
  nextCursor: orElse<string | null>(nullable(text({ max: 4096 })), null),
});

const spaceState: Decoder<PirnSpaceState> = orElse(
  object({
    postCount: orElse(map(integer(Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER), (n) => Math.max(0, n)), 0),
    stateHash: orElse<string | null>(text({ min: 1, max: 256 }), null),
  }),
  { postCount: 0, stateHash: null },
);

const stateAnswer = object({
  spaces: orElse(object({ private: spaceState, public: spaceState }), {
    private: { postCount: 0, stateHash: null },
    public: { postCount: 0, stateHash: null },
  }),
});

/** A node's state answer; fields that do not fit count as unknown, so the node is read again. */
export function nodeStateOf(nodeId: string, answer: unknown): PirnNodeState {
  try {
    return { nodeId, spaces: stateAnswer(answer, '').spaces };
  } catch (error) {
    if (!(error instanceof DecodeError)) throw error;
    return { nodeId, spaces: { private: { postCount: 0, stateHash: null }, public: { postCount: 0, stateHash: null } } };
  }
}

/** The answer to a stored post. */
export const storedPostAnswer = object({ post: postRecord });
