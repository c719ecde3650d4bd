import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PlorimetDrafts } from '../state';
import { day, event } from '../state/testing';
import {
  eventFormOf,
  eventInputOf,
  isClockTime,
  isoToLocalInput,
  localInputToIso,
  momentDay,
  momentOf,
  momentTime,
  newPlanId,
  nextMood,
  PlannerWorkingCopies,
  remainingText,
  saveDateOf,
  savedSentence,
  saveStateLabel,
  unsavedParts,
  withStatus,
  withTick,
} from './plannerModel';

const plan = (id: string, text: string) => ({ id, text, accent: false, createdDate: '2026-03-01' });
const dayWith = (date: string, text: string) => ({ ...day(date), plans: [plan('aaaaaaaaaaaa', text)] });

describe('unsaved edits and the save confirmation', () => {
  const today = dayWith('2026-03-01', 'saved');

  it('finds which part of the shown day was edited, and none after the day is copied in again', () => {
    const copies = new PlannerWorkingCopies(new PlorimetDrafts());
    expect(unsavedParts(copies.loadedDay, copies.working())).toEqual({ plans: false, diary: false });
    copies.show(today);
    expect(unsavedParts(copies.loadedDay, copies.working())).toEqual({ plans: false, diary: false });
    copies.plans[0].text = 'edited';
    expect(unsavedParts(copies.loadedDay, copies.working())).toEqual({ plans: true, diary: false });
    copies.diary.text = 'a note';
    expect(unsavedParts(copies.loadedDay, copies.working())).toEqual({ plans: true, diary: true });
    // The service answers the save of both parts with what was sent.
    const saved = { ...today, plans: [plan('aaaaaaaaaaaa', 'edited')], diary: { ...today.diary, text: 'a note' } };
    copies.show(saved);
    expect(unsavedParts(copies.loadedDay, copies.working())).toEqual({ plans: false, diary: false });
    copies.plans.push(plan('bbbbbbbbbbbb', ''));
    expect(unsavedParts(copies.loadedDay, copies.working()).plans).toBe(true);
  });

  it('a ticked plan answered back with its members in another order is no unsaved edit', () => {
    const copies = new PlannerWorkingCopies(new PlorimetDrafts());
    copies.show(today);
    copies.diary = withTick(copies.diary, 'aaaaaaaaaaaa', true);
    expect(unsavedParts(copies.loadedDay, copies.working()).diary).toBe(true);
    copies.show({ ...today, diary: { text: '', planState: { aaaaaaaaaaaa: { checked: true, status: 'done' } }, mood: today.diary.mood } });
    expect(unsavedParts(copies.loadedDay, { plans: copies.plans, diary: withTick(copies.diary, 'aaaaaaaaaaaa', true) })).toEqual({ plans: false, diary: false });
  });

  it.each([
    ['The planner is resting.', false, false, 'Needs attention'],
    ['The planner is resting.', true, false, 'Needs attention'],
    [null, true, false, 'Unsaved changes'],
    [null, false, true, 'Unsaved changes'],
    [null, false, false, 'Synced'],
  ] as const)('error %s with plans edited %s and diary edited %s reads %s', (error, plans, diary, label) => {
    expect(saveStateLabel(error, { plans, diary })).toBe(label);
  });

  it.each([
    ['plans', false, true, 'Plans saved.'],
    ['plans', true, false, ''],
    ['diary', true, false, 'Diary saved.'],
    ['diary', false, true, ''],
    ['day', false, false, 'Day saved.'],
    ['day', false, true, ''],
    [null, false, false, ''],
  ] as const)('a save of %s with plans edited %s and diary edited %s confirms %j', (part, plans, diary, sentence) => {
    expect(savedSentence(part, { plans, diary })).toBe(sentence);
  });
});

describe('working copies', () => {
  it('an edit survives a visit to the Diary (the same day shown again)', () => {
    const copies = new PlannerWorkingCopies(new PlorimetDrafts());
    const today = dayWith('2026-03-01', 'saved');
    copies.show(today);
    copies.plans[0].text = 'edited';
    expect(copies.show(today)).toBe(false);
    expect(copies.plans[0].text).toBe('edited');
  });

  it('an edit survives a Calendar visit to another day and back', () => {
    const drafts = new PlorimetDrafts();
    const copies = new PlannerWorkingCopies(drafts);
    const today = dayWith('2026-03-01', 'saved');
    copies.show(today);
    copies.plans[0].text = 'edited';
    copies.forceNext('2026-02-20');
    copies.show(dayWith('2026-02-20', 'other'));
    expect(copies.plans[0].text).toBe('other');
    copies.show(today);
    expect(copies.plans[0].text).toBe('edited');
  });

  it('a save answer for the day replaces its kept copy', () => {
    const drafts = new PlorimetDrafts();
    const copies = new PlannerWorkingCopies(drafts);
    copies.show(dayWith('2026-03-01', 'saved'));
    copies.plans[0].text = 'edited';
    copies.show(dayWith('2026-02-20', 'other'));
    drafts.forget('2026-03-01');
    copies.show(dayWith('2026-03-01', 'from service'));
    expect(copies.plans[0].text).toBe('from service');
  });

  it('an unchanged day leaves nothing kept, and a picked day is copied even when unchanged', () => {
    const drafts = new PlorimetDrafts();
    const copies = new PlannerWorkingCopies(drafts);
    const a = dayWith('2026-03-01', 'a');
    copies.show(a);
    copies.show(dayWith('2026-03-02', 'b'));
    expect(drafts.has('2026-03-01')).toBe(false);
    copies.plans[0].text = 'changed';
    copies.forceNext('2026-03-02');
    expect(copies.show(dayWith('2026-03-02', 'b'))).toBe(true);
    expect(copies.plans[0].text).toBe('b');
  });

  it('the kept copies go with the store data at reset', () => {
    const drafts = new PlorimetDrafts();
    const copies = new PlannerWorkingCopies(drafts);
    copies.show(dayWith('2026-03-01', 'a'));
    copies.plans[0].text = 'x';
    copies.leave();
    drafts.clear();
    const again = new PlannerWorkingCopies(drafts);
    again.show(dayWith('2026-03-01', 'a'));
    expect(again.plans[0].text).toBe('a');
  });
});

describe('a newer copy of the day shown', () => {
  const saved = dayWith('2026-03-01', 'saved');
  const withDiary = (d: ReturnType<typeof dayWith>, text: string) => ({ ...d, diary: { ...d.diary, text } });
  it.each([
    // what the user edited, what came back, the plan text and diary text shown afterwards
    ['Save plans keeps the unsaved diary', 'both', dayWith('2026-03-01', 'new plan'), 'new plan', 'unsaved note'],
    ['Save diary keeps the unsaved plans', 'both', withDiary(saved, 'unsaved note'), 'new plan', 'unsaved note'],
    ['Refresh keeps both unsaved parts', 'both', withDiary(dayWith('2026-03-01', 'elsewhere'), 'elsewhere'), 'new plan', 'unsaved note'],
    ['an unedited part takes the newer copy', 'plans', withDiary(dayWith('2026-03-01', 'elsewhere'), 'from service'), 'new plan', 'from service'],
    ['nothing edited: the newer copy is shown', 'none', withDiary(dayWith('2026-03-01', 'elsewhere'), 'from service'), 'elsewhere', 'from service'],
  ])('%s', (_name, edited, answer, planText, diaryText) => {
    const copies = new PlannerWorkingCopies(new PlorimetDrafts());
    copies.show(saved);
    if (edited !== 'none') copies.plans[0].text = 'new plan';
    if (edited === 'both') copies.diary.text = 'unsaved note';
    expect(copies.show(answer)).toBe(true);
    expect(copies.plans[0].text).toBe(planText);
    expect(copies.diary.text).toBe(diaryText);
  });

  it('an emptied plan list is an edit that stays', () => {
    const copies = new PlannerWorkingCopies(new PlorimetDrafts());
    copies.show(saved);
    copies.plans = [];
    copies.show(withDiary(saved, 'from service'));
    expect(copies.plans).toEqual([]);
    expect(copies.diary.text).toBe('from service');
  });

  it('a picked day is copied in whole', () => {
    const copies = new PlannerWorkingCopies(new PlorimetDrafts());
    copies.show(saved);
    copies.plans[0].text = 'new plan';
    copies.forceNext('2026-03-01');
    copies.show(withDiary(saved, 'x'));
    expect(copies.plans[0].text).toBe('saved');
  });
});

describe('the date a save writes into', () => {
  it.each([
    ['the shown date once its day is held', '2026-03-02', '2026-03-02', '2026-03-02'],
    ['nothing while another date is picked and loading (or failed)', '2026-03-02', '2026-03-01', null],
    ['nothing before any day is held', '2026-03-02', '', null],
    ['nothing without a date', '', '', null],
  ])('%s', (_name, shown, loaded, expected) => {
    expect(saveDateOf(shown, loaded)).toBe(expected);
  });
});

describe('plan states', () => {
  const diary = day('2026-03-01').diary;
  it.each([
    ['ticking gives done', () => withTick(diary, 'p1', true), { status: 'done', checked: true }],
    ['clearing the tick gives pending', () => withTick(withTick(diary, 'p1', true), 'p1', false), { status: 'pending', checked: false }],
    ['Skipped clears the tick', () => withStatus(withTick(diary, 'p1', true), 'p1', 'skipped'), { status: 'skipped', checked: false }],
    ['Done ticks', () => withStatus(diary, 'p1', 'done'), { status: 'done', checked: true }],
  ])('%s', (_name, apply, entry) => {
    const next = apply();
    expect(next.planState).toEqual({ p1: entry });
  });

  it('an untouched plan sends no entry', () => {
    expect(withTick(diary, 'p1', true).planState).not.toHaveProperty('p2');
  });
});

describe('moods and identifiers', () => {
  it.each([
    ['🤓', '🙂'],
    ['🙂', '😐'],
    ['x', '🙂'],
  ])('the Calendar steps %s to %s', (from, to) => expect(nextMood(from)).toBe(to));

  it('a plan id is 12 lower-case hex digits', () => {
    expect(newPlanId()).toMatch(/^[0-9a-f]{12}$/);
    expect(newPlanId((b) => b.fill(0xff))).toBe('ffffffffffff');
  });
});

describe('the event form', () => {
  it.each([
    ['a 45-minute reminder from the service survives editing', { remindOffsetMin: 45, reminderEnabled: true }, '45', { remindOffsetMin: 45, reminderEnabled: true }],
    ['No reminder sends null and false', { remindOffsetMin: null, reminderEnabled: false }, '', { remindOffsetMin: null, reminderEnabled: false }],
    ['1 day before sends 1440 and true', { remindOffsetMin: null, reminderEnabled: false }, '1440', { remindOffsetMin: 1440, reminderEnabled: true }],
  ])('%s', (_name, patch, choice, sent) => {
    const form = eventFormOf({ ...event('ee11ee11', 1_800_000_000), ...patch, title: ' Dentist ' });
    if (choice !== form.reminder) form.reminder = choice;
    expect(eventInputOf(form)).toMatchObject({ ...sent, title: 'Dentist' });
  });

  it.each([
    ['an empty title', { title: '  ', moment: '2026-03-01T10:00' }],
    ['an empty moment', { title: 'x', moment: '' }],
    ['a day without a time', { title: 'x', moment: '2026-03-01T' }],
    ['a time without a day', { title: 'x', moment: 'T10:00' }],
    ['a time half typed', { title: 'x', moment: '2026-03-01T10:0' }],
    ['an hour past the day', { title: 'x', moment: '2026-03-01T24:00' }],
    ['a minute past the hour', { title: 'x', moment: '2026-03-01T10:60' }],
  ])('sends nothing with %s', (_name, patch) => {
    expect(eventInputOf({ editingId: null, description: '', reminder: '', exactTime: false, ...patch })).toBeNull();
  });

  it.each([
    [90, 'in 1m'],
    [59, 'in 1m'],
    [3 * 86_400 + 2 * 3_600, 'in 3d 2h'],
    [4 * 3_600 + 5 * 60, 'in 4h 5m'],
    [-1, 'Past'],
  ])('%s s remaining reads %s', (s, text) => expect(remainingText(s)).toBe(text));
});

describe('local time to UTC across a daylight-saving change', () => {
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'Europe/Berlin';
  });
  afterAll(() => {
    process.env.TZ = zone;
  });

  it.each([
    ['before the change', '2026-03-28T12:00', '2026-03-28T11:00:00.000Z'],
    ['after the change', '2026-03-29T12:00', '2026-03-29T10:00:00.000Z'],
    ['in winter', '2026-12-01T08:30', '2026-12-01T07:30:00.000Z'],
  ])('%s', (_name, local, iso) => {
    expect(localInputToIso(local)).toBe(iso);
    expect(isoToLocalInput(iso)).toBe(local);
  });

  it('refuses text that is not a local date-time', () => {
    expect(localInputToIso('2026-03-28 12:00')).toBeNull();
    expect(isoToLocalInput('soon')).toBe('');
  });
});

describe('the day and the time of an event, picked and typed apart', () => {
  it.each([
    ['a whole moment', '2030-05-04T09:30', '2030-05-04', '09:30'],
    ['a day picked first', '2030-05-04T', '2030-05-04', ''],
    ['a time typed first', 'T09:3', '', '09:3'],
    ['nothing', '', '', ''],
  ])('%s splits into its day and its time', (_name, moment, day, time) => {
    expect([momentDay(moment), momentTime(moment)]).toEqual([day, time]);
    expect(momentOf(day, time)).toBe(moment);
  });

  it.each([
    ['09:30', true],
    ['23:59', true],
    ['24:00', false],
    ['10:60', false],
    ['9:30', false],
    ['', false],
  ])('%s is a clock time: %s', (text, whole) => expect(isClockTime(text)).toBe(whole));
});
