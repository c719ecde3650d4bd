import { describe, expect, it } from 'vitest';
import { card, flush, mutationAnswer, oxuReady as ready } from './testing';

describe('card pages', () => {
  it.each([
    ['the same trimmed search', '  haus ', ' food', false, 0],
    ['the same search forced', 'haus', 'food', true, 1],
    ['another query', 'maus', 'food', false, 1],
  ])('%s sends %#', async (_name, q, theme, force, expected) => {
    const t = await ready();
    void t.state.searchCards('haus', 'food');
    t.fake.last('listCards').resolve({ cards: [card('11111111')], nextOffset: null });
    await flush();
    void t.state.searchCards(q, theme, force);
    expect(t.fake.of('listCards').length - 1).toBe(expected);
  });

  it.each([
    ['nextOffset 50', 50, true, 50],
    ['nextOffset null', null, false, 2],
  ])('a page with %s', async (_name, nextOffset, hasMore, expectedNext) => {
    const t = await ready();
    void t.state.searchCards('', '');
    expect(t.fake.last('listCards').args[0]).toEqual({ q: '', theme: '', limit: 50, offset: 0 });
    t.fake.last('listCards').resolve({ cards: [card('11111111'), card('22222222')], nextOffset });
    await flush();
    expect(t.state.snapshot.cardsHasMore).toBe(hasMore);
    expect(t.state.snapshot.cardsLoaded).toBe(true);
    if (hasMore) {
      void t.state.loadMoreCards();
      expect((t.fake.last('listCards').args[0] as { offset: number }).offset).toBe(expectedNext);
      t.fake.last('listCards').resolve({ cards: [card('33333333')], nextOffset: null });
      await flush();
      expect(t.state.snapshot.cards.map((c) => c.id)).toEqual(['11111111', '22222222', '33333333']);
    } else {
      void t.state.loadMoreCards();
      expect(t.fake.of('listCards')).toHaveLength(1);
    }
  });

  it('keeps 8 pages, least recently used out, and asks again for a page older than 60 s', async () => {
    const t = await ready();
    for (let i = 0; i < 9; i += 1) {
      void t.state.searchCards(`q${i}`, '');
      t.fake.last('listCards').resolve({ cards: [card(`0000000${i}`)], nextOffset: null });
      await flush();
    }
    const sent = t.fake.of('listCards').length;
    void t.state.searchCards('q8', '');
    void t.state.searchCards('q1', '');
    expect(t.fake.of('listCards')).toHaveLength(sent);
    expect(t.state.snapshot.cards[0].id).toBe('00000001');
    void t.state.searchCards('q0', '');
    expect(t.fake.of('listCards')).toHaveLength(sent + 1);
    t.fake.last('listCards').resolve({ cards: [], nextOffset: null });
    await flush();

    t.clock.now += 61_000;
    void t.state.searchCards('q8', '');
    expect(t.fake.of('listCards')).toHaveLength(sent + 2);
  });

  it('drops a running page when a card is created, puts the card first and empties the cache', async () => {
    const t = await ready();
    void t.state.searchCards('a', '');
    t.fake.last('listCards').resolve({ cards: [card('11111111')], nextOffset: null });
    await flush();
    void t.state.searchCards('b', '');
    const page = t.fake.last('listCards');
    const created = t.state.createCard({ article: '', example: '', german: 'neu', note: '', plural: '', theme: 'other', translation: 'new' });
    expect(t.state.snapshot.cardsLoading).toBe(false);
    page.resolve({ cards: [card('22222222')], nextOffset: null });
    t.fake.last('createCard').resolve(mutationAnswer({ card: card('99999999') }));
    expect(await created).toBe(true);
    expect(t.state.snapshot.cards.map((c) => c.id)).toEqual(['99999999', '11111111']);
    expect(t.state.snapshot.cardsLoading).toBe(false);
    // 'a' was cached before the change; now it is asked again.
    void t.state.searchCards('a', '');
    expect(t.fake.of('listCards')).toHaveLength(3);
  });

  it('a page of another search replaces the running one, whose late answer is dropped', async () => {
    const t = await ready();
    void t.state.searchCards('a', '');
    const first = t.fake.last('listCards');
    void t.state.searchCards('b', '');
    void t.state.searchCards('a', '');
    expect(t.fake.of('listCards')).toHaveLength(3);
    first.resolve({ cards: [card('11111111')], nextOffset: null });
    await flush();
    expect(t.state.snapshot.cardsLoaded).toBe(false);
    t.fake.last('listCards').resolve({ cards: [card('22222222')], nextOffset: null });
    await flush();
    expect(t.state.snapshot.cards.map((c) => c.id)).toEqual(['22222222']);
    expect(t.state.search).toEqual({ q: 'a', theme: '' });
  });
});
