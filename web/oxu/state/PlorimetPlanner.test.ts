import { describe, expect, it } from 'vitest';
import { day, event, flush, plannerReady, plannerSetup } from './testing';

describe('planner bootstrap', () => {
  it.each([
    ['an unforced refresh once ready', false, 0],
    ['a forced refresh once ready', true, 1],
  ])('%s sends %#', async (_name, force, expected) => {
    const t = await plannerReady();
    void t.planner.refresh(force);
    expect(t.fake.of('plorimetBootstrap').length - 1).toBe(expected);
  });

  it('answers the running bootstrap to a second caller and shows today and its events', async () => {
    const t = plannerSetup();
    const first = t.planner.refresh(true);
    expect(t.planner.refresh(true)).toBe(first);
    expect(t.host.snapshot).toMatchObject({ phase: 'loading', refreshing: true });
    t.fake.last('plorimetBootstrap').resolve({ events: [event('aaaaaaaa', 100)], timezone: 'UTC', today: day('2026-01-10', 'hi') });
    await first;
    expect(t.fake.of('plorimetBootstrap')).toHaveLength(1);
    expect(t.host.snapshot).toMatchObject({ phase: 'ready', refreshing: false, selectedDate: '2026-01-10', eventsLoaded: true });
    expect(t.planner.days.cached('2026-01-10')?.diary.text).toBe('hi');
  });

  it('a day load running when the bootstrap starts is dropped', async () => {
    const t = await plannerReady();
    void t.planner.days.load('2026-01-11');
    const load = t.fake.last('plorimetDay');
    void t.planner.refresh(true);
    load.resolve(day('2026-01-11', 'late'));
    await flush();
    expect(t.host.snapshot.calendar).toBeNull();
  });

  it('clearing drops the bootstrap answer, the days and the unsaved copies', async () => {
    const t = await plannerReady();
    t.planner.drafts.keep('2026-01-10', { plans: [], diary: { mood: '🙂', planState: {}, text: 'x' } }, { plans: [], diary: day('2026-01-10').diary });
    void t.planner.refresh(true);
    const call = t.fake.last('plorimetBootstrap');
    t.planner.clear();
    call.reject(new Error('late'));
    await flush();
    expect(t.host.snapshot.error).toBeNull();
    expect(t.planner.days.cached('2026-01-10')).toBeNull();
    expect(t.planner.drafts.has('2026-01-10')).toBe(false);
    void t.planner.refresh(true);
    expect(t.fake.of('plorimetBootstrap')).toHaveLength(3);
  });
});
