import { describe, expect, it } from 'vitest';
import { day, flush, plannerReady, plannerSetup } from './testing';

describe('planner days', () => {
  it('day A then day B shows only B', async () => {
    const t = await plannerReady();
    void t.planner.days.load('2026-01-01');
    const a = t.fake.last('plorimetDay');
    void t.planner.days.load('2026-01-02');
    t.fake.last('plorimetDay').resolve(day('2026-01-02', 'B'));
    a.resolve(day('2026-01-01', 'A'));
    await flush();
    expect(t.host.snapshot.calendar?.diary.text).toBe('B');
    expect(t.host.snapshot.selectedDate).toBe('2026-01-02');
  });

  it('keeps 62 days: after 63 the first is asked again', async () => {
    const t = await plannerReady();
    const date = (i: number) => `2025-${String(1 + Math.floor(i / 28)).padStart(2, '0')}-${String(1 + (i % 28)).padStart(2, '0')}`;
    for (let i = 0; i < 63; i += 1) {
      void t.planner.days.load(date(i));
      t.fake.last('plorimetDay').resolve(day(date(i)));
      await flush();
    }
    const sent = t.fake.of('plorimetDay').length;
    void t.planner.days.load(date(62));
    expect(t.fake.of('plorimetDay')).toHaveLength(sent);
    void t.planner.days.load(date(0));
    expect(t.fake.of('plorimetDay')).toHaveLength(sent + 1);
  });

  it.each([
    ['a diary save during the planner bootstrap', 'bootstrap'],
    ['a diary save during another save', 'save'],
  ])('refuses %s', async (_name, during) => {
    const t = plannerSetup();
    if (during === 'bootstrap') void t.planner.refresh(true);
    else {
      void t.planner.days.savePlans('2026-01-10', []);
    }
    expect(await t.planner.days.saveDiary('2026-01-10', day('2026-01-10').diary)).toBe(false);
    expect(t.fake.of('plorimetSaveDiary')).toHaveLength(0);
  });

  it('a save answer updates the day shown and today', async () => {
    const t = await plannerReady();
    const saved = t.planner.days.saveDiary('2026-01-10', { mood: '😎', planState: {}, text: 'done' });
    t.fake.last('plorimetSaveDiary').resolve({ ...day('2026-01-10', 'done') });
    expect(await saved).toBe(true);
    expect(t.host.snapshot.bootstrap?.today.diary.text).toBe('done');
    expect(t.host.snapshot.busy).toBeNull();
  });

  it.each([
    ['unforced shows the cached day', false, 0, ''],
    ['forced asks again', true, 1, 'fresh'],
  ])('loading a cached day %s', async (_name, force, sent, text) => {
    const t = await plannerReady();
    void t.planner.days.load('2026-01-10', force);
    expect(t.fake.of('plorimetDay')).toHaveLength(sent);
    if (sent) t.fake.last('plorimetDay').resolve(day('2026-01-10', 'fresh'));
    await flush();
    expect(t.host.snapshot.calendar?.diary.text).toBe(text);
  });

  it('a save drops the load running for a day and the unsaved copy kept for the saved one', async () => {
    const t = await plannerReady();
    const working = { plans: [], diary: { mood: '🙂', planState: {}, text: 'unsaved' } };
    t.planner.drafts.keep('2026-01-10', working, { plans: [], diary: day('2026-01-10').diary });
    void t.planner.days.load('2026-01-11');
    const load = t.fake.last('plorimetDay');
    const saved = t.planner.days.saveDiary('2026-01-10', working.diary);
    load.resolve(day('2026-01-11', 'late'));
    t.fake.last('plorimetSaveDiary').resolve(day('2026-01-10', 'unsaved'));
    expect(await saved).toBe(true);
    expect(t.host.snapshot.calendar?.date).toBe('2026-01-10');
    expect(t.planner.drafts.has('2026-01-10')).toBe(false);
    expect(t.planner.days.cached('2026-01-11')).toBeNull();
  });

  it('an answer after a change of user is dropped', async () => {
    const t = await plannerReady();
    void t.planner.days.load('2026-01-11');
    t.host.userId = 'user-2';
    t.fake.last('plorimetDay').reject(new Error('gone'));
    await flush();
    expect(t.host.snapshot.error).toBeNull();
    expect(t.host.snapshot.selectedDate).toBe('2026-01-11');
  });
});
