import { afterEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import { gameStorageKey } from '../game';
import { activityLogKey } from './activityLog';
import { OxuBrowserGateway } from './OxuBrowserGateway';
import { OxuController } from './OxuController';
import { initialOxuSnapshot, OxuState } from './OxuState';
import { bootstrapAnswer, card, day, DeferredGateway, event, flush, mutationAnswer, trainCard } from './testing';

const USER = 'user-1';

function setup(options: { enter?: boolean; user?: string | null } = {}) {
  const fake = new DeferredGateway();
  const storage = new MemoryStorage();
  const clock = { now: 1_700_000_000_000 };
  const controller = new OxuController(fake.gateway, { storage, now: () => clock.now });
  const state = controller.state;
  if (options.user !== null) state.configure(options.user ?? USER);
  if (options.enter) controller.start();
  return { fake, storage, clock, controller, state };
}

/** A store that has finished its first bootstrap. */
async function ready() {
  const t = setup({ enter: true });
  t.fake.last('bootstrap').resolve(bootstrapAnswer());
  await flush();
  return t;
}

describe('bootstrap freshness', () => {
  it.each([
    ['a second unforced refresh within 30 s', 29_999, false, 0],
    ['an unforced refresh after 30 s', 30_000, false, 1],
    ['a forced refresh within 30 s', 1_000, true, 1],
  ])('%s sends %#', async (_name, later, force, expected) => {
    const t = await ready();
    t.clock.now += later;
    void t.state.refresh(force);
    expect(t.fake.of('bootstrap').length - 1).toBe(expected);
  });

  it('sends nothing while a change runs', async () => {
    const t = await ready();
    void t.state.deleteCard('abcdef12');
    void t.state.refresh(true);
    expect(t.fake.of('bootstrap')).toHaveLength(1);
  });

  it('answers the running bootstrap to a second caller', () => {
    const t = setup({ enter: true });
    void t.state.refresh(true);
    expect(t.fake.of('bootstrap')).toHaveLength(1);
    expect(t.state.snapshot.phase).toBe('loading');
  });
});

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
});

describe('trainer changes', () => {
  it.each([
    ['one id three times', ['abcdef12', 'abcdef12', 'abcdef12'], [['abcdef12']]],
    ['none', [], []],
  ])('deleteCards with %s', async (_name, ids, sent) => {
    const t = await ready();
    const done = t.state.deleteCards(ids);
    expect(t.fake.of('deleteCards').map((c) => c.args[0])).toEqual(sent);
    if (sent.length) t.fake.last('deleteCards').resolve(mutationAnswer());
    expect(await done).toBe(sent.length > 0);
  });

  it.each([
    ['while another change runs', (s: OxuState) => void s.deleteCard('abcdef12')],
    ['while a bootstrap runs', (s: OxuState) => void s.refresh(true)],
  ])('is refused %s', async (_name, before) => {
    const t = await ready();
    before(t.state);
    const input = { article: '', example: '', german: 'a', note: '', plural: '', theme: 'other', translation: 'b' };
    expect(await t.state.createCard(input)).toBe(false);
    expect(t.fake.of('createCard')).toHaveLength(0);
  });

  it('grading a card that is not the training card changes the service, not the game', async () => {
    const t = await ready();
    const before = t.state.snapshot.quesmaltorin;
    const graded = t.state.grade('bbbbbbbb', 'remember');
    t.fake.last('grade').resolve(mutationAnswer());
    expect(await graded).toEqual({ changed: true, reward: null });
    expect(t.state.snapshot.quesmaltorin.learning.rememberedAnswers).toBe(before.learning.rememberedAnswers);
    expect(t.state.snapshot.quesmaltorin.journey).toEqual(before.journey);
  });

  it('the tenth remembered training card completes a pulse and stores the game', async () => {
    const t = await ready();
    let reward = null;
    for (let i = 0; i < 10; i += 1) {
      t.state.publish({ ...t.state.snapshot, train: { active: 3, due: 1, card: trainCard('aaaaaaaa') } });
      const graded = t.state.grade('aaaaaaaa', 'remember');
      t.fake.last('grade').resolve(mutationAnswer());
      ({ reward } = await graded);
      if (i < 9) expect(reward).toBeNull();
    }
    expect(reward).toMatchObject({ source: 'remembered' });
    expect(JSON.parse(t.storage.getItem(gameStorageKey(USER))!).actionCount).toBe(1);
  });
});

describe('failures and the activity log', () => {
  it('keeps 20 of 21 failures, newest first, stored under the raw user id', async () => {
    const t = await ready();
    for (let i = 0; i < 21; i += 1) {
      const done = t.state.deleteCard('abcdef12');
      t.fake.last('deleteCard').reject(`  failure ${i}  `);
      await done;
    }
    expect(t.state.snapshot.logs).toHaveLength(20);
    expect(t.state.snapshot.logs[0]).toMatchObject({ operation: 'delete card', message: 'failure 20' });
    expect(t.state.snapshot.error).toBe('failure 20');
    expect(JSON.parse(t.storage.getItem(activityLogKey(USER))!)).toHaveLength(20);
  });

  it.each([
    ['an entry whose at is text', [{ at: '1', message: 'm', operation: 'o' }], []],
    ['an operation of 150 characters', [{ at: 1, message: ' m ', operation: 'x'.repeat(150) }], [{ at: 1, message: 'm', operation: 'x'.repeat(120) }]],
    ['something not a list', { at: 1 }, []],
  ])('loading %s', (_name, stored, expected) => {
    const storage = new MemoryStorage();
    storage.setItem(activityLogKey('u/2'), JSON.stringify(stored));
    const state = new OxuState(new DeferredGateway().gateway, { storage });
    state.configure('u/2');
    expect(state.snapshot.logs).toEqual(expected);
  });

  it('a failure without text falls back to the trainer sentence', async () => {
    const t = await ready();
    const done = t.state.deleteCard('abcdef12');
    t.fake.last('deleteCard').reject(new Error('   '));
    await done;
    expect(t.state.snapshot.error).toBe('Quesmaltori is unavailable.');
  });
});

describe('users', () => {
  it('signing out during a bootstrap leaves the initial snapshot', async () => {
    const t = setup({ enter: true });
    const call = t.fake.last('bootstrap');
    t.controller.stop();
    t.state.configure(null);
    call.resolve(bootstrapAnswer());
    await flush();
    expect(t.state.snapshot).toEqual(initialOxuSnapshot());
  });

  it('configure twice with the same id does nothing the second time', () => {
    const t = setup({ enter: true });
    const snapshot = t.state.snapshot;
    t.state.configure(USER);
    expect(t.state.snapshot).toBe(snapshot);
    expect(t.fake.of('bootstrap')).toHaveLength(1);
  });

  it('another user finds a fresh game and the first finds theirs again', async () => {
    const t = await ready();
    t.state.renameQuesmaltorinPet('Mira');
    t.state.configure('user-2');
    expect(t.state.snapshot.quesmaltorin.pet.name).not.toBe('Mira');
    t.state.configure(USER);
    expect(t.state.snapshot.quesmaltorin.pet.name).toBe('Mira');
  });
});

describe('planner', () => {
  async function plannerReady() {
    const t = await ready();
    void t.state.refreshPlorimet(false);
    t.fake.last('plorimetBootstrap').resolve({ events: [], timezone: 'UTC', today: day('2026-01-10') });
    await flush();
    return t;
  }

  it('day A then day B shows only B', async () => {
    const t = await plannerReady();
    void t.state.loadPlorimetDay('2026-01-01');
    const a = t.fake.last('plorimetDay');
    void t.state.loadPlorimetDay('2026-01-02');
    t.fake.last('plorimetDay').resolve(day('2026-01-02', 'B'));
    a.resolve(day('2026-01-01', 'A'));
    await flush();
    expect(t.state.snapshot.plorimet.calendar?.diary.text).toBe('B');
    expect(t.state.snapshot.plorimet.selectedDate).toBe('2026-01-02');
  });

  it('keeps 62 days: after 63 the first is asked again', async () => {
    const t = await plannerReady();
    const date = (i: number) => `2025-${String(1 + Math.floor(i / 28)).padStart(2, '0')}-${String(1 + (i % 28)).padStart(2, '0')}`;
    for (let i = 0; i < 63; i += 1) {
      void t.state.loadPlorimetDay(date(i));
      t.fake.last('plorimetDay').resolve(day(date(i)));
      await flush();
    }
    const sent = t.fake.of('plorimetDay').length;
    void t.state.loadPlorimetDay(date(62));
    expect(t.fake.of('plorimetDay')).toHaveLength(sent);
    void t.state.loadPlorimetDay(date(0));
    expect(t.fake.of('plorimetDay')).toHaveLength(sent + 1);
  });

  it.each([
    ['a diary save during the planner bootstrap', 'bootstrap'],
    ['a diary save during another save', 'save'],
  ])('refuses %s', async (_name, during) => {
    const t = await ready();
    if (during === 'bootstrap') void t.state.refreshPlorimet(true);
    else {
      void t.state.savePlorimetPlans('2026-01-10', []);
    }
    expect(await t.state.savePlorimetDiary('2026-01-10', day('2026-01-10').diary)).toBe(false);
    expect(t.fake.of('plorimetSaveDiary')).toHaveLength(0);
  });

  it('refuses an event created during a save', async () => {
    const t = await plannerReady();
    void t.state.savePlorimetPlans('2026-01-10', []);
    const input = { description: '', eventAt: '2026-01-11T10:00:00.000Z', notifyAtEventTime: false, remindOffsetMin: null, reminderEnabled: false, title: 'x' };
    expect(await t.state.createPlorimetEvent(input)).toBe(false);
    expect(t.fake.of('plorimetCreateEvent')).toHaveLength(0);
  });

  it('orders events by eventAt, then id', async () => {
    const t = await plannerReady();
    t.state.publish({ ...t.state.snapshot, plorimet: { ...t.state.snapshot.plorimet, events: [event('bbbbbbbb', 200), event('cccccccc', 300)] } });
    const input = { description: '', eventAt: 'x', notifyAtEventTime: false, remindOffsetMin: null, reminderEnabled: false, title: 'x' };
    let done = t.state.createPlorimetEvent(input);
    t.fake.last('plorimetCreateEvent').resolve(event('aaaaaaaa', 100));
    await done;
    done = t.state.createPlorimetEvent(input);
    t.fake.last('plorimetCreateEvent').resolve(event('abababab', 200));
    await done;
    expect(t.state.snapshot.plorimet.events.map((e) => e.id)).toEqual(['aaaaaaaa', 'abababab', 'bbbbbbbb', 'cccccccc']);
  });

  it('a save answer updates the day shown and today', async () => {
    const t = await plannerReady();
    const saved = t.state.savePlorimetDiary('2026-01-10', { mood: '😎', planState: {}, text: 'done' });
    t.fake.last('plorimetSaveDiary').resolve({ ...day('2026-01-10', 'done') });
    expect(await saved).toBe(true);
    expect(t.state.snapshot.plorimet.bootstrap?.today.diary.text).toBe('done');
    expect(t.state.snapshot.plorimet.busy).toBeNull();
  });
});

describe('browser gateway time-out', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('ends a hung request after 30 s, and the trainer is not left refreshing', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('fetch', (_path: string, init: RequestInit) =>
      new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
    );
    const storage = new MemoryStorage();
    const state = new OxuState(new OxuBrowserGateway(), { storage });
    state.configure(USER);
    const done = state.refresh(true);
    expect(state.snapshot.refreshing).toBe(true);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(state.snapshot.refreshing).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(state.snapshot.refreshing).toBe(false);
    expect(state.snapshot.error).toBe('Request timed out after 30000 ms.');
    expect(state.snapshot.logs[0].operation).toBe('bootstrap');
  });
});
