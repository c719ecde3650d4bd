import { describe, expect, it } from 'vitest';
import { decodeOr, tryDecode } from '../../shell/decode/decode';
import { attachmentRecord, nodeStateOf, postPage, postRecord, storedPostAnswer } from './postRecords';

const T = Date.UTC(2026, 5, 1);
const image = { id: 'f1', kind: 'image', mimeType: 'image/png', name: 'a.png', size: 10, width: 4, height: 3 };
const good = { id: 'p1', createdAt: T, body: 'hello', author: 'ann', attachments: [image] };
const quote = { attachments: [], author: 'bob', body: 'quoted', createdAt: T - 1, id: 'q1', nodeId: 'n1', space: 'public' };

describe('a post record from a node', () => {
  it.each([
    ['an empty quote', { ...good, quote: {} }],
    ['a quote of the wrong type', { ...good, quote: 'x' }],
    ['a body that is not text', { ...good, body: 42 }],
    ['a missing body', { id: 'p1', createdAt: T, author: 'ann', attachments: [] }],
    ['a body over 5,000 characters', { ...good, body: 'x'.repeat(5001) }],
    ['a body of ten million characters', { ...good, body: 'x'.repeat(10_000_000) }],
    ['a time in the year 318,857', { ...good, createdAt: 1e16 }],
    ['a time given as text', { ...good, createdAt: String(T) }],
    ['an empty id', { ...good, id: ' ' }],
    ['an author that is not text', { ...good, author: { name: 'ann' } }],
    ['attachments that are not a list', { ...good, attachments: {} }],
    ['an HLS manifest', { ...good, attachments: [{ ...image, kind: 'video', mimeType: 'application/vnd.apple.mpegurl' }] }],
    ['a DASH manifest', { ...good, attachments: [{ ...image, kind: 'video', mimeType: 'application/dash+xml' }] }],
    ['an audio playlist', { ...good, attachments: [{ ...image, kind: 'audio', mimeType: 'audio/x-mpegurl' }] }],
    ['a video typed as text', { ...good, attachments: [{ ...image, kind: 'video', mimeType: 'text/html' }] }],
    ['an unknown kind', { ...good, attachments: [{ ...image, kind: 'pdf' }] }],
    ['a negative size', { ...good, attachments: [{ ...image, size: -1 }] }],
    ['five images', { ...good, attachments: [1, 2, 3, 4, 5].map((n) => ({ ...image, id: `f${n}` })) }],
    ['six audio files', { ...good, attachments: [1, 2, 3, 4, 5, 6].map((n) => ({ ...image, id: `f${n}`, kind: 'audio', mimeType: 'audio/mpeg' })) }],
    ['one file twice', { ...good, attachments: [image, image] }],
    ['a quote over 64 KiB', { ...good, quote: { ...quote, attachments: [1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => ({ ...image, id: `f${n}`, name: '\u0001'.repeat(1000), ...(n > 4 ? { kind: 'audio', mimeType: 'audio/mpeg' } : {}) })), body: '\u0001'.repeat(5000) } }],
    ['a quote in an unknown space', { ...good, quote: { ...quote, space: 'shared' } }],
  ])('refuses %s', (_name, record) => {
    expect(tryDecode(postRecord, record)).toBeUndefined();
  });

  it('keeps a sound post, drops what it does not name and never nests quotes', () => {
    const decoded = decodeOr(postRecord, { ...good, nodeId: 'forged', space: 'x', likeCount: 3, quote: { ...quote, quote: { ...quote } }, extra: 1 }, 'bad');
    expect(decoded).toEqual({ ...good, likeCount: 3, quote });
  });

  it('keeps 4 visual and 5 audio files, 5,000 emoji, and reads an odd size hint or count as none', () => {
    const media = [
      ...[1, 2, 3, 4].map((n) => ({ ...image, id: `v${n}`, kind: n === 1 ? 'gif' : n === 2 ? 'video' : 'image', mimeType: n === 1 ? 'image/gif' : n === 2 ? 'video/webm' : 'image/jpeg' })),
      ...[1, 2, 3, 4, 5].map((n) => ({ ...image, id: `a${n}`, kind: 'audio', mimeType: 'audio/ogg; codecs=opus', width: undefined, height: undefined })),
    ];
    const decoded = decodeOr(postRecord, { ...good, body: '\u{1F600}'.repeat(5000), attachments: media, likeCount: -4 }, 'bad');
    expect(decoded.attachments).toHaveLength(9);
    expect(decoded.likeCount).toBeUndefined();
    expect(decodeOr(attachmentRecord, { ...image, width: 0, height: 'x' }, 'bad')).toEqual({ id: 'f1', kind: 'image', mimeType: 'image/png', name: 'a.png', size: 10 });
  });
});

describe('a page from a node', () => {
  it('keeps its good posts, drops bad and repeated ones and counts them', () => {
    const page = decodeOr(postPage, { posts: [good, { ...good, quote: {} }, { ...good, id: 'p2' }, good, null], nextCursor: 7 }, 'bad page');
    expect(page.posts.items.map((p) => p.id)).toEqual(['p1', 'p2']);
    expect(page.posts.dropped).toBe(3);
    expect(page.nextCursor).toBeNull();
  });

  it.each([[{ posts: {} }], [{ posts: Array(201).fill(good) }], [null], ['posts']])('refuses a page that is not one: %#', (answer) => {
    expect(() => decodeOr(postPage, answer, 'Dovn returned an invalid Pirn post page.')).toThrow('Dovn returned an invalid Pirn post page.');
  });

  it('refuses a stored-post answer without a sound post', () => {
    expect(tryDecode(storedPostAnswer, { post: { ...good, createdAt: 'now' } })).toBeUndefined();
    expect(tryDecode(storedPostAnswer, { ok: true })).toBeUndefined();
  });
});

describe('a node state', () => {
  it.each([
    [{ spaces: { private: { postCount: 3, stateHash: 'h' }, public: { postCount: -2, stateHash: '' } } }, [3, 'h', 0, null]],
    [{ spaces: { private: { postCount: 1.5, stateHash: 7 }, public: 'x' } }, [0, null, 0, null]],
    [{ spaces: [] }, [0, null, 0, null]],
    ['garbage', [0, null, 0, null]],
    [{ spaces: { private: { postCount: 2, stateHash: 'x'.repeat(300) } } }, [2, null, 0, null]],
  ])('reads %j as counts and hashes', (answer, [pc, ph, uc, uh]) => {
    const state = nodeStateOf('n', answer);
    expect(state).toEqual({ nodeId: 'n', spaces: { private: { postCount: pc, stateHash: ph }, public: { postCount: uc, stateHash: uh } } });
  });
});
