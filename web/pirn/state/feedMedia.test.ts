import { describe, expect, it } from 'vitest';
import { FeedMedia } from './feedMedia';
import { feedPostOf, postKey, type FeedPost } from './feedPost';
import { feedPost } from './fakeFeedHost';

const image = { id: 'i1', kind: 'image' as const, mimeType: 'image/png', name: 'a.png', size: 10, width: 40, height: 30 };

function media() {
  const shown = new Map<string, FeedPost>();
  const post = feedPostOf(feedPost('a', 'p1', 1, { attachments: [image] }));
  shown.set(postKey(post), post);
  const answers: Array<(url: string) => void> = [];
  let loads = 0;
  const m = new FeedMedia(
    {
      loadMedia: () => {
        loads += 1;
        return new Promise((resolve) => answers.push((streamUrl) => resolve({ streamUrl })));
      },
    },
    (key) => shown.get(key) ?? null,
  );
  return { m, post, shown, answers, loads: () => loads };
}

describe('the feed media', () => {
  it('fetches an attachment once while it loads, and keeps its address', async () => {
    const { m, post, answers, loads } = media();
    const first = m.load(post, post.attachments[0], true, false);
    expect(m.load(post, post.attachments[0], true, false)).toBe(first);
    answers[0]('http://n/1');
    expect(await first).toBe('http://n/1');
    expect(await m.load(post, post.attachments[0], true, false)).toBe('http://n/1');
    expect(loads()).toBe(1);
    m.forgetUrl(postKey(post), image.id);
    void m.load(post, post.attachments[0], true, false);
    expect(loads()).toBe(2);
  });

  it.each([
    ['the post is no longer shown', (s: Map<string, FeedPost>, key: string) => s.delete(key), true],
    ['the attachment changed', (s: Map<string, FeedPost>, key: string) => s.set(key, { ...s.get(key)!, attachments: [{ ...image, size: 11, loadState: 'idle' }] }), true],
    ['the post is gone but the load was not the timeline\'s', (s: Map<string, FeedPost>, key: string) => s.delete(key), false],
  ])('an answer after %s', async (_name, change, timeline) => {
    const { m, post, shown, answers } = media();
    const load = m.load(post, post.attachments[0], timeline, false);
    change(shown, postKey(post));
    answers[0]('http://n/1');
    expect(await load).toBe(timeline ? null : 'http://n/1');
  });

  it('drops an answer that comes after a reset', async () => {
    const { m, post, answers } = media();
    const load = m.load(post, post.attachments[0], false, false);
    m.reset();
    answers[0]('http://n/1');
    expect(await load).toBeNull();
  });

  it.each([
    ['the attachment\'s own size', 40, 30, undefined],
    ['a zero width', 0, 30, undefined],
    ['a measured size', 800.4, 599.6, { width: 800, height: 600 }],
  ])('keeps %s as %o', (_name, width, height, kept) => {
    const { m, post } = media();
    m.setDimensions(post, undefined, image.id, width, height);
    expect(m.dimensions(postKey(post), image.id)).toEqual(kept);
    m.forget(`${postKey(post)}:`);
    expect(m.dimensions(postKey(post), image.id)).toBeUndefined();
  });
});
