import { afterEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import { gameStorageKey } from '../game';
import { activityLogKey } from './activityLog';
import { OxuBrowserGateway } from './OxuBrowserGateway';
import { OxuController } from './OxuController';
import { initialOxuSnapshot, OxuState } from './OxuState';
import { bootstrapAnswer, day, DeferredGateway, flush, mutationAnswer, oxuReady as ready, oxuSetup as setup, TEST_USER as USER, trainCard } from './testing';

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

describe('the game record across tabs and late answers', () => {
  // Two tabs of one user over one storage; `storage` events go to the other tab's window.
  async function tabs() {
    const storage = new MemoryStorage();
    const make = async () => {
      const fake = new DeferredGateway();
      const events = new EventTarget();
      const controller = new OxuController(fake.gateway, { storage, now: () => 1_700_000_000_000, events });
      controller.state.configure(USER);
      controller.start();
      fake.last('bootstrap').resolve(bootstrapAnswer());
      await flush();
      return { fake, events, controller, state: controller.state };
    };
    return { storage, a: await make(), b: await make() };
  }
  async function remember(tab: { fake: DeferredGateway; state: OxuState }) {
    tab.state.publish({ ...tab.state.snapshot, train: { active: 3, due: 1, card: trainCard('aaaaaaaa') } });
    const graded = tab.state.grade('aaaaaaaa', 'remember');
    tab.fake.last('grade').resolve(mutationAnswer());
    return (await graded).reward;
  }
  const storedGame = (storage: Storage) => JSON.parse(storage.getItem(gameStorageKey(USER))!);

  it('five grades in each of two tabs make one pulse, counted once, and the other tab is told', async () => {
    const { storage, a, b } = await tabs();
    const rewards = [];
    for (let i = 0; i < 5; i += 1) rewards.push(await remember(a), await remember(b));
    expect(rewards.filter((r) => r !== null)).toHaveLength(1);
    expect(rewards[9]).toMatchObject({ source: 'remembered' });
    const game = storedGame(storage);
    expect(game.learning.rememberedAnswers).toBe(10);
    expect(game.actionCount).toBe(1);
    a.events.dispatchEvent(Object.assign(new Event('storage'), { key: gameStorageKey(USER) }));
    expect(a.state.snapshot.quesmaltorin).toEqual(game);
  });

  it('a grade answered after leaving the section still counts toward the pulse', async () => {
    const { storage, a } = await tabs();
    for (let i = 0; i < 9; i += 1) await remember(a);
    a.state.publish({ ...a.state.snapshot, train: { active: 3, due: 1, card: trainCard('aaaaaaaa') } });
    const graded = a.state.grade('aaaaaaaa', 'remember');
    a.controller.stop();
    a.fake.last('grade').resolve(mutationAnswer());
    expect(await graded).toEqual({ changed: false, reward: null });
    expect(storedGame(storage)).toMatchObject({ actionCount: 1, learning: { rememberedAnswers: 10 } });
    expect(a.state.snapshot.quesmaltorin.actionCount).toBe(1);
  });

  it('a grade answered after sign-out counts for the user who graded, not the next one', async () => {
    const { storage, a } = await tabs();
    a.state.publish({ ...a.state.snapshot, train: { active: 3, due: 1, card: trainCard('aaaaaaaa') } });
    const graded = a.state.grade('aaaaaaaa', 'remember');
    a.state.configure('user-2');
    a.fake.last('grade').resolve(mutationAnswer());
    await graded;
    expect(storedGame(storage).learning.rememberedAnswers).toBe(1);
    expect(a.state.snapshot.quesmaltorin.learning.rememberedAnswers).toBe(0);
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

describe('leaving the section', () => {
  it('ends the events list loading, and its late answer is dropped', async () => {
    const t = await ready();
    void t.state.loadPlorimetEvents(true, true);
    expect(t.state.snapshot.plorimet.eventsLoading).toBe(true);
    t.controller.stop();
    expect(t.state.snapshot.plorimet.eventsLoading).toBe(false);
    t.fake.last('plorimetListEvents').resolve({ events: [] });
    await flush();
    expect(t.state.snapshot.plorimet.eventsLoading).toBe(false);
    expect(t.state.snapshot.plorimet.eventsIncludePast).toBe(false);
  });

  it('ends the planner opening, and opens it again on return', async () => {
    const t = await ready();
    void t.state.refreshPlorimet(false);
    expect(t.state.snapshot.plorimet.phase).toBe('loading');
    t.controller.stop();
    expect(t.state.snapshot.plorimet).toMatchObject({ phase: 'idle', refreshing: false });
    t.fake.last('plorimetBootstrap').resolve({ events: [], timezone: 'UTC', today: day('2026-01-10') });
    await flush();
    expect(t.state.snapshot.plorimet.phase).toBe('idle');
    t.controller.start();
    expect(t.fake.of('plorimetBootstrap')).toHaveLength(2);
    t.fake.last('plorimetBootstrap').resolve({ events: [], timezone: 'UTC', today: day('2026-01-10') });
    await flush();
    expect(t.state.snapshot.plorimet.phase).toBe('ready');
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
