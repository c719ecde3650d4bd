// The planner's view logic apart from drawing: the working copies of one day, plan states, moods,
// the event form and the event texts.
import type { PlorimetDrafts } from '../state';
import { DEFAULT_MOOD, emptyPlorimetDay, type PlorimetDay, type PlorimetDiary, type PlorimetEvent, type PlorimetEventInput, type PlorimetPlan, type PlorimetPlanState } from '../state';

export const PLORIMET_TABS = [
  { id: 'plans', label: 'Plans', icon: '☷' },
  { id: 'diary', label: 'Diary', icon: '▤' },
  { id: 'calendar', label: 'Calendar', icon: '□' },
  { id: 'events', label: 'Events', icon: '◷' },
] as const;
export type PlorimetTab = (typeof PLORIMET_TABS)[number]['id'];

export const PLORIMET_MOODS = [
  '🙂', '😐', '😞', '😡', '😴', '🤩', '😌', '😰', '🥳', '🤒', '😁', '😂', '😊', '😉', '😍', '😎', '🤔', '😭', '😤', '🥶', '🤯', '😇', '🤗', '🤓',
] as const;

export const REMINDER_CHOICES = [
  { value: '', label: 'No reminder' },
  { value: '10', label: '10 minutes before' },
  { value: '30', label: '30 minutes before' },
  { value: '60', label: '1 hour before' },
  { value: '180', label: '3 hours before' },
  { value: '1440', label: '1 day before' },
] as const;

/** The device's date in its own time zone, as YYYY-MM-DD. */
export function localDate(at: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

/** A plan identifier: a random version 4 UUID without hyphens, cut to 12 lower-case hex digits. */
export function newPlanId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const bytes = random(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('').slice(0, 12);
}

export function nextMood(mood: string): string {
  const at = (PLORIMET_MOODS as readonly string[]).indexOf(mood);
  return PLORIMET_MOODS[at < 0 ? 0 : (at + 1) % PLORIMET_MOODS.length];
}

export function planStateOf(diary: PlorimetDiary, planId: string): PlorimetPlanState {
  return diary.planState[planId] ?? { status: 'pending', checked: false };
}

export function withTick(diary: PlorimetDiary, planId: string, checked: boolean): PlorimetDiary {
  const entry = { ...planStateOf(diary, planId), checked, status: checked ? ('done' as const) : ('pending' as const) };
  return { ...diary, planState: { ...diary.planState, [planId]: entry } };
}

export function withStatus(diary: PlorimetDiary, planId: string, status: PlorimetPlanState['status']): PlorimetDiary {
  const entry = { ...planStateOf(diary, planId), status, checked: status === 'done' };
  return { ...diary, planState: { ...diary.planState, [planId]: entry } };
}

export interface WorkingCopy {
  plans: PlorimetPlan[];
  diary: PlorimetDiary;
}

function copyOfDay(day: PlorimetDay): WorkingCopy {
  const planState: Record<string, PlorimetPlanState> = {};
  for (const [id, entry] of Object.entries(day.diary?.planState ?? {})) planState[id] = { ...entry };
  return {
    plans: (day.plans ?? []).map((plan) => ({ ...plan })),
    diary: { mood: day.diary?.mood || DEFAULT_MOOD, planState, text: day.diary?.text ?? '' },
  };
}

/**
 * The day being edited. A shown day replaces the working copies when it changed; the copies of
 * the day left behind are kept under its date when they hold unsaved edits, and coming back to
 * that date restores them instead of the saved copy.
 */
export class PlannerWorkingCopies {
  plans: PlorimetPlan[] = [];
  diary: PlorimetDiary = emptyPlorimetDay('').diary;
  #loadedKey = '';
  #loaded: PlorimetDay | null = null;
  #forceDate: string | null = null;

  constructor(private readonly drafts: PlorimetDrafts) {}

  get loadedDate(): string {
    return this.#loaded?.date ?? '';
  }

  /** The day the working copies were last copied from, or null before the first. */
  get loadedDay(): PlorimetDay | null {
    return this.#loaded;
  }

  /** The next shown day of that date is copied in even when it did not change (a picked day). */
  forceNext(date: string): void {
    this.#forceDate = date;
  }

  /** True when the working copies were replaced. */
  show(day: PlorimetDay): boolean {
    if (!day.date) return false;
    const key = JSON.stringify(day);
    const forced = this.#forceDate === day.date;
    if (key === this.#loadedKey && !forced) return false;
    if (forced) this.#forceDate = null;
    const left = this.#loaded;
    if (left && left.date !== day.date) this.drafts.keep(left.date, this.working(), copyOfDay(left));
    const kept = left?.date !== day.date ? this.drafts.take(day.date) : null;
    const next = kept ?? copyOfDay(day);
    if (left && left.date === day.date && !forced) {
      // A newer copy of the same day (a save of one part, a refresh): a part edited since the
      // last copy keeps its edits, the other part takes the newer copy.
      const was = copyOfDay(left);
      const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
      if (!same(this.plans, was.plans)) next.plans = this.working().plans;
      if (!same(this.diary, was.diary)) next.diary = this.working().diary;
    }
    this.plans = next.plans;
    this.diary = next.diary;
    this.#loadedKey = key;
    this.#loaded = day;
    return true;
  }

  /** The planner closes: its unsaved copies stay for the next time it opens. */
  leave(): void {
    if (this.#loaded) this.drafts.keep(this.#loaded.date, this.working(), copyOfDay(this.#loaded));
  }

  working(): WorkingCopy {
    return { plans: this.plans.map((p) => ({ ...p })), diary: { ...this.diary, planState: { ...this.diary.planState } } };
  }
}

/** Which parts of the working copies differ from the day they were copied from. */
export function unsavedParts(loaded: PlorimetDay | null, working: WorkingCopy): { plans: boolean; diary: boolean } {
  if (!loaded) return { plans: false, diary: false };
  const was = copyOfDay(loaded);
  return { plans: !sameValue(working.plans, was.plans), diary: !sameValue(working.diary, was.diary) };
}

// Equal as data, whatever order the members were written in (the service's order and the
// screen's need not match).
function sameValue(a: unknown, b: unknown): boolean {
  const canonical = (v: unknown): unknown => {
    if (Array.isArray(v)) return v.map(canonical);
    if (v && typeof v === 'object') return Object.fromEntries(Object.keys(v).sort().map((k) => [k, canonical((v as Record<string, unknown>)[k])]));
    return v;
  };
  return JSON.stringify(canonical(a)) === JSON.stringify(canonical(b));
}

export type SaveStateLabel = 'Needs attention' | 'Unsaved changes' | 'Synced';

/** The header's save state: a failure first, then edits not yet saved. */
export function saveStateLabel(error: string | null, unsaved: { plans: boolean; diary: boolean }): SaveStateLabel {
  if (error) return 'Needs attention';
  return unsaved.plans || unsaved.diary ? 'Unsaved changes' : 'Synced';
}

export type SavedPart = 'plans' | 'diary' | 'day';

export const SAVED_SENTENCES: Record<SavedPart, string> = {
  plans: 'Plans saved.',
  diary: 'Diary saved.',
  day: 'Day saved.',
};

/** The confirmation of a save stands while what it saved is still what the screen holds. */
export function savedSentence(part: SavedPart | null, unsaved: { plans: boolean; diary: boolean }): string {
  if (part === null) return '';
  const stale = part === 'plans' ? unsaved.plans : part === 'diary' ? unsaved.diary : unsaved.plans || unsaved.diary;
  return stale ? '' : SAVED_SENTENCES[part];
}

/**
 * The date a save of the working copies writes into: the date the user sees, and only once that
 * date's day is what the working copies hold (not while it loads, nor after its load failed).
 */
export function saveDateOf(shownDate: string, loadedDate: string): string | null {
  return shownDate !== '' && shownDate === loadedDate ? shownDate : null;
}

/** A moment written as ISO 8601 text, as the local date-time text of a datetime-local field. */
export function isoToLocalInput(iso: string): string {
  const at = new Date(iso);
  if (!iso || Number.isNaN(at.getTime())) return '';
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${localDate(at)}T${pad(at.getHours())}:${pad(at.getMinutes())}`;
}

/** A local date-time text YYYY-MM-DDTHH:mm read as local time, in UTC with milliseconds; null when it does not parse. */
export function localInputToIso(text: string): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(text.trim());
  if (!match) return null;
  const [, y, mo, d, h, mi] = match.map(Number);
  // A typed 25:00 or 10:75 is no time, not one rolled into the next day.
  if (h > 23 || mi > 59) return null;
  const at = new Date(y, mo - 1, d, h, mi, 0, 0);
  return Number.isNaN(at.getTime()) ? null : at.toISOString();
}

/** The day part (YYYY-MM-DD) of a local date-time text, or '' when it has none. */
export function momentDay(moment: string): string {
  const day = moment.split('T')[0] ?? '';
  return /^\d{4}-\d{2}-\d{2}$/.test(day) ? day : '';
}

/** The time part (as typed) of a local date-time text. */
export function momentTime(moment: string): string {
  const at = moment.indexOf('T');
  return at < 0 ? '' : moment.slice(at + 1);
}

/** Whether a typed time is a clock time HH:MM of a day. */
export function isClockTime(text: string): boolean {
  const match = /^(\d{2}):(\d{2})$/.exec(text);
  return !!match && Number(match[1]) < 24 && Number(match[2]) < 60;
}

/** The local date-time text of a day and a typed time; it parses only once both are whole. */
export function momentOf(day: string, time: string): string {
  return day || time ? `${day}T${time.trim()}` : '';
}

export interface EventForm {
  editingId: string | null;
  title: string;
  moment: string;
  description: string;
  reminder: string;
  exactTime: boolean;
}

export function emptyEventForm(): EventForm {
  return { editingId: null, title: '', moment: '', description: '', reminder: '', exactTime: false };
}

export function eventFormOf(event: PlorimetEvent): EventForm {
  return {
    editingId: event.id,
    title: event.title,
    moment: isoToLocalInput(event.eventIso),
    description: event.description,
    reminder: event.remindOffsetMin !== null && event.remindOffsetMin !== undefined && event.remindOffsetMin !== 0 ? String(event.remindOffsetMin) : '',
    exactTime: Boolean(event.notifyAtEventTime),
  };
}

/** The input a submit sends, or null when the title or the moment is missing. */
export function eventInputOf(form: EventForm): PlorimetEventInput | null {
  const title = form.title.trim();
  const eventAt = form.moment ? localInputToIso(form.moment) : null;
  if (!title || !eventAt) return null;
  const reminder = form.reminder.trim();
  return {
    description: form.description.trim(),
    eventAt,
    notifyAtEventTime: form.exactTime,
    remindOffsetMin: reminder ? Number(reminder) : null,
    reminderEnabled: reminder !== '',
    title,
  };
}

export function remainingText(remainingSeconds: number): string {
  if (remainingSeconds < 0) return 'Past';
  const d = Math.floor(remainingSeconds / 86_400);
  const h = Math.floor((remainingSeconds % 86_400) / 3_600);
  const m = Math.floor((remainingSeconds % 3_600) / 60);
  if (d > 0) return `in ${d}d ${h}h`;
  if (h > 0) return `in ${h}h ${m}m`;
  return `in ${Math.max(1, m)}m`;
}

export function whenLine(event: PlorimetEvent): string {
  const at = new Date(event.eventIso);
  const date = Number.isNaN(at.getTime()) ? event.eventIso : at.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
  return `${date} · ${remainingText(event.remainingSeconds)}`;
}

export function reminderLine(event: PlorimetEvent): string {
  const base = event.reminderEnabled ? `Reminder: ${event.remindOffsetMin} min before` : 'No reminder';
  return event.notifyAtEventTime ? `${base} · Exact time` : base;
}
