import { describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import { DecodedOxuGateway } from './DecodedOxuGateway';
import { createOfflineOxuGateway } from './offlineOxuGateway';
import { OxuController } from './OxuController';
import type { OxuGateway } from './OxuGateway';
import { bootstrapAnswer, card, day, event, flush, mutationAnswer, TEST_USER } from './testing';

vi.spyOn(console, 'warn').mockImplementation(() => {});

/** The decoding gateway over a raw one whose every method answers `answer`. */
function over(answer: unknown): OxuGateway {
  const raw = new Proxy({}, { get: () => async () => answer }) as OxuGateway;
  return new DecodedOxuGateway(raw);
}

const plan = (id: string, text: string) => ({ id, text, accent: false, createdDate: null });
const NOW_S = 1_767_000_000;

describe('decoded answers', () => {
  it.each([
    ['the trainer bootstrap', (g: OxuGateway) => g.bootstrap(), 'Quesmaltori is unavailable.'],
    ['a grade', (g: OxuGateway) => g.grade('aaaaaaaa', 'remember'), 'Quesmaltori is unavailable.'],
    ['the planner bootstrap', (g: OxuGateway) => g.plorimetBootstrap(), 'Plorimetvanta is unavailable.'],
    ['a day', (g: OxuGateway) => g.plorimetDay('2026-01-01'), 'Plorimetvanta is unavailable.'],
    ['the events', (g: OxuGateway) => g.plorimetListEvents(), 'Plorimetvanta is unavailable.'],
  ])('a null answer to %s is refused with the section sentence', async (_name, call, sentence) => {
    await expect(call(over(null))).rejects.toThrow(sentence);
  });

  it.each([
    ['a stage past the top', { stage: 9 }],
    ['a review time in the year 318,857', { nextReviewAt: 1e13 }],
    ['a German word of 600 characters', { german: 'x'.repeat(600) }],
    ['an id that is no id', { id: '<img>' }],
  ])('a card page keeps its good cards and drops one with %s', async (_name, patch) => {
    const page = await over({ cards: [card('aaaaaaaa', { nextReviewAt: NOW_S }), card('bbbbbbbb', { nextReviewAt: NOW_S, ...patch })], nextOffset: null }).listCards();
    expect(page.cards.map((c) => c.id)).toEqual(['aaaaaaaa']);
  });

  it('a day keeps its good plans, repeats dropped, and the null creation date as it came', async () => {
    const answer = { ...day('2026-01-01', 'note'), plans: [plan('aaaaaaaa', 'one'), { id: 'bbbbbbbb', text: 5 }, plan('aaaaaaaa', 'again'), plan('cccccccc', 'three')] };
    const got = await over(answer).plorimetDay('2026-01-01');
    expect(got.plans).toEqual([plan('aaaaaaaa', 'one'), plan('cccccccc', 'three')]);
    expect(got.diary.text).toBe('note');
  });

  it('the events list drops an event at an impossible time and keeps the rest', async () => {
    const got = await over({ events: [event('aaaaaaaa', NOW_S), event('bbbbbbbb', NOW_S), { ...event('cccccccc', NOW_S), eventAt: 1e16 }] }).plorimetListEvents();
    expect(got.events.map((e) => e.id)).toEqual(['aaaaaaaa', 'bbbbbbbb']);
  });

  it('a whole answer that fits passes unchanged', async () => {
    const answer = { ...mutationAnswer(), card: card('aaaaaaaa', { nextReviewAt: NOW_S }) };
    expect(await over(answer).grade('aaaaaaaa', 'remember')).toEqual(answer);
    expect(await over(bootstrapAnswer()).bootstrap()).toEqual(bootstrapAnswer());
  });
});

describe('the section over answers it cannot use', () => {
  it('a planner answering null shows the planner sentence, not a page error', async () => {
    const controller = new OxuController(over(null), { storage: new MemoryStorage(), events: null });
    controller.state.configure(TEST_USER);
    controller.start();
    await controller.state.refreshPlorimet(true);
    await flush();
    expect(controller.state.snapshot.plorimet).toMatchObject({ error: 'Plorimetvanta is unavailable.', phase: 'ready', refreshing: false });
    expect(controller.state.snapshot.error).toBe('Quesmaltori is unavailable.');
  });
});

describe('the offline gateway', () => {
  it('answers an empty trainer and planner and refuses every change with the section sentence', async () => {
    const g = createOfflineOxuGateway();
    expect((await g.bootstrap()).train).toEqual({ active: 0, card: null, due: 0 });
    expect(await g.listCards()).toEqual({ cards: [], nextOffset: null });
    expect((await g.plorimetBootstrap()).events).toEqual([]);
    expect(await g.plorimetDay('2026-01-01')).toMatchObject({ date: '2026-01-01', plans: [] });
    await expect(g.createCard({} as never)).rejects.toThrow('Quesmaltori is unavailable.');
    await expect(g.grade('aaaaaaaa', 'remember')).rejects.toThrow('Quesmaltori is unavailable.');
    await expect(g.plorimetSaveDay('2026-01-01', {} as never)).rejects.toThrow('Plorimetvanta is unavailable.');
    await expect(g.plorimetCreateEvent({} as never)).rejects.toThrow('Plorimetvanta is unavailable.');
  });
});
