// The planner's unsaved working copies, kept by date while the user moves between days, so that a
// day loaded in the Calendar never silently replaces edits made to another. Memory only: they go
// with the user's session data at sign-out or a change of user.
import type { PlorimetDiary, PlorimetPlan } from './types';

export interface PlorimetWorkingCopy {
  plans: PlorimetPlan[];
  diary: PlorimetDiary;
}

function copyOf(copy: PlorimetWorkingCopy): PlorimetWorkingCopy {
  return JSON.parse(JSON.stringify(copy)) as PlorimetWorkingCopy;
}

export class PlorimetDrafts {
  readonly #byDate = new Map<string, PlorimetWorkingCopy>();

  /** Keeps the copies under their date when they differ from that day as it was loaded; else drops any kept one. */
  keep(date: string, working: PlorimetWorkingCopy, loaded: PlorimetWorkingCopy): void {
    if (!date) return;
    if (JSON.stringify(working) === JSON.stringify(loaded)) this.#byDate.delete(date);
    else this.#byDate.set(date, copyOf(working));
  }

  /** The copies kept for the date, as a fresh copy, or null. */
  take(date: string): PlorimetWorkingCopy | null {
    const kept = this.#byDate.get(date);
    return kept ? copyOf(kept) : null;
  }

  has(date: string): boolean {
    return this.#byDate.has(date);
  }

  forget(date: string): void {
    this.#byDate.delete(date);
  }

  clear(): void {
    this.#byDate.clear();
  }
}
